#pragma once
// File-system paths as JSON strings.
//
// A path is written as its text. A path that is not valid Unicode (on Linux: bytes that are not UTF-8) has no
// JSON form: writing it throws WriteError "path contains invalid UTF-8 characters", and the writer takes back
// what it had appended, so `try_to_text` gives the refusal as a value and nothing of the request is produced.

#include <filesystem>
#include <string>

#include "protocol/json/record.hpp"

namespace nuv::json {

inline constexpr std::string_view INVALID_PATH_TEXT = "path contains invalid UTF-8 characters";

template <>
struct Codec<std::filesystem::path> {
    template <class N>
    static bool read(N v, std::filesystem::path& out, Reader& r) {
        if (v.kind() != Kind::String) return r.invalid_type(v, expecting());
        std::string text;
        v.take_string(text);
        out = std::filesystem::path(std::move(text));
        return true;
    }
    static void write(std::string& out, const std::filesystem::path& p) { write_string(out, checked(p)); }
    static std::size_t size_estimate(const std::filesystem::path& p) noexcept { return p.native().size() + 2; }
    static Value to_value(const std::filesystem::path& p) { return Value(checked(p)); }
    static std::string expecting() { return "path string"; }

private:
    static const std::string& checked(const std::filesystem::path& p) {
        if (first_invalid_utf8(p.native()) != p.native().size()) throw WriteError(std::string(INVALID_PATH_TEXT));
        return p.native();
    }
};

}  // namespace nuv::json
