#pragma once
// The compact JSON writer: everything appends straight into a std::string.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json/value.hpp"

namespace nuv::json {

void write_string(std::string& out, std::string_view text);
void write_uint(std::string& out, std::uint64_t n);
void write_int(std::string& out, std::int64_t n);
// The shortest text that reads back to the same value, with a point or an exponent; not finite: null.
void write_double(std::string& out, double d);
// From the float's own shortest form (0.1f is written 0.1).
void write_float(std::string& out, float f);
// Members in the order held.
void write_value(std::string& out, const Value& v);
std::string to_text(const Value& v);

}  // namespace nuv::json
