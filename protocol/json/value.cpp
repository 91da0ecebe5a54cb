#include "protocol/json/value.hpp"

namespace nuv::json {

const Value* Value::find(std::string_view key) const noexcept {
    if (!is_object()) return nullptr;
    for (const Member& m : std::get<Object>(data_))
        if (m.key == key) return &m.value;
    return nullptr;
}

Value* Value::find(std::string_view key) noexcept {
    return const_cast<Value*>(std::as_const(*this).find(key));
}

Value& Value::push(std::string key, Value value) {
    if (is_null()) data_ = Object{};
    Object& o = std::get<Object>(data_);
    o.push_back(Member{std::move(key), std::move(value)});
    return o.back().value;
}

Value& Value::push(Value value) {
    if (is_null()) data_ = Array{};
    Array& a = std::get<Array>(data_);
    a.push_back(std::move(value));
    return a.back();
}

bool operator==(const Value& a, const Value& b) noexcept { return a.data_ == b.data_; }

}  // namespace nuv::json
