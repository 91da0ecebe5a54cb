#include "protocol/json/value.hpp"

#include <utility>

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

namespace {

bool is_full_container(const Value& v) noexcept {
    return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

template <class F>
void for_each_child(Value& v, F&& f) {
    if (v.is_array()) {
        for (Value& child : v.as_array()) f(child);
    } else if (v.is_object()) {
        for (Member& m : v.as_object()) f(m.value);
    }
}

}  // namespace

// Copies level by level: each container is sized first and its scalars copied; the containers in it wait in a
// list of their own, so the copy does not recurse.
void Value::copy_nested(const Value& other) {
    struct Pending {
        const Value* from;
        Value* to;
    };
    std::vector<Pending> pending{{&other, this}};
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        p.to->offset_ = p.from->offset_;
        const auto place = [&](const Value& from, Value& to) {
            if (from.data_.index() < FIRST_CONTAINER) {
                to.data_ = from.data_;
                to.offset_ = from.offset_;
            } else {
                pending.push_back({&from, &to});
            }
        };
        if (p.from->is_array()) {
            const Array& from = p.from->as_array();
            Array& to = p.to->data_.emplace<Array>(from.size());
            for (std::size_t i = 0; i < from.size(); ++i) place(from[i], to[i]);
        } else {
            const Object& from = p.from->as_object();
            Object& to = p.to->data_.emplace<Object>(from.size());
            for (std::size_t i = 0; i < from.size(); ++i) {
                to[i].key = from[i].key;
                place(from[i].value, to[i].value);
            }
        }
    }
}

// Destroys the elements (members) by recursion down to a depth that every parsed value stays within; below
// that, level by level: the non-empty containers inside are moved to a list first, so that no destructor finds
// more than scalars and empty containers below it.
void Value::release_nested() noexcept {
    constexpr unsigned RECURSION_LIMIT = 160;
    static thread_local unsigned depth = 0;
    if (depth < RECURSION_LIMIT) {
        ++depth;
        if (is_array()) std::get<Array>(data_).clear();
        else std::get<Object>(data_).clear();
        --depth;
        return;
    }
    bool nested = false;
    for_each_child(*this, [&](Value& child) { nested = nested || is_full_container(child); });
    if (!nested) return;
    std::vector<Value> pending;
    const auto take = [&](Value& child) {
        if (is_full_container(child)) pending.push_back(std::move(child));
    };
    for_each_child(*this, take);
    while (!pending.empty()) {
        Value v = std::move(pending.back());
        pending.pop_back();
        for_each_child(v, take);
    }
}

}  // namespace nuv::json
