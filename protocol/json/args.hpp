#pragma once
// Reading the interface's command arguments: one JSON object whose keys are the command's parameter names in
// lower camelCase. Each key is read once, by kind or by record; a failure names the key and the command.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "protocol/json/record.hpp"

namespace nuv::json {

class CommandArgs {
public:
    // `args` is the invocation's argument value, read with the last occurrence of a repeated key kept.
    CommandArgs(std::string_view command, Value args) : command_(command), args_(std::move(args)) {}

    const std::string& command() const noexcept { return command_; }

    // The value under `key`, read as a T; the key must be there. The value is consumed.
    template <class T>
    Result<T> get(std::string_view key) {
        Value* v = find(key);
        if (v == nullptr) return fail(missing(key));
        return convert<T>(key, *v);
    }

    // The value under `key` read as a T, or none when the key is absent or null.
    template <class T>
    Result<std::optional<T>> get_optional(std::string_view key) {
        Value* v = find(key);
        if (v == nullptr || v->is_null()) return std::optional<T>{};
        auto value = convert<T>(key, *v);
        if (!value) return fail(std::move(value.error()));
        return std::optional<T>(std::move(*value));
    }

    // "invalid args `{key}` for command `{command}`: {detail}"
    Error invalid(std::string_view key, std::string_view detail) const;

private:
    Value* find(std::string_view key);
    Error missing(std::string_view key) const;

    template <class T>
    Result<T> convert(std::string_view key, Value& v) {
        Reader r(Source::Value);
        T out{};
        if (!Codec<T>::read(ValueNode{&v}, out, r)) return fail(invalid(key, r.error().to_string()));
        return out;
    }

    std::string command_;
    Value args_;
};

// The argument readers of the command frames.
inline Result<std::string> string_command_arg(CommandArgs& args, std::string_view key) {
    return args.get<std::string>(key);
}
inline Result<std::optional<std::string>> optional_string_command_arg(CommandArgs& args, std::string_view key) {
    return args.get_optional<std::string>(key);
}
inline Result<std::vector<std::string>> string_list_command_arg(CommandArgs& args, std::string_view key) {
    return args.get<std::vector<std::string>>(key);
}
inline Result<std::uint64_t> u64_command_arg(CommandArgs& args, std::string_view key) {
    return args.get<std::uint64_t>(key);
}
inline Result<std::int64_t> i64_command_arg(CommandArgs& args, std::string_view key) {
    return args.get<std::int64_t>(key);
}
inline Result<bool> bool_command_arg(CommandArgs& args, std::string_view key) { return args.get<bool>(key); }

}  // namespace nuv::json
