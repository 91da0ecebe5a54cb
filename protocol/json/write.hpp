#pragma once
// The compact JSON writer: appends straight into a std::string, no white space anywhere.
//
// Strings escape the quotation mark, the backslash and the controls below U+0020 (\b \t \n \f \r by name,
// the others as \u00xx in lowercase hexadecimal); every other character, U+007F and all non-ASCII included,
// is written as its own UTF-8 bytes. Floats take the shortest text that reads back to the same value, in the
// layout of the service's writer: 1.0, 0.1, 12.34, 1e16, 1.5e-7.
//
// Text that is not UTF-8 would make JSON that no reader takes, so a string or member name whose text is not
// UTF-8 fails the write: the writer throws WriteError and takes back what it appended to `out` (the string,
// or the whole value or record). try_to_text gives the failure as a value.

#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/json/value.hpp"

namespace nuv::json {

// A value holds text that JSON cannot carry (a string or member name that is not UTF-8).
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The offset of the first byte of `text` that is no part of well-formed UTF-8 (surrogates, overlong forms and
// code points above U+10FFFF included), or its size when it is all UTF-8.
std::size_t first_invalid_utf8(std::string_view text) noexcept;
// The offset of the first byte of `text` that a JSON string must escape (a quotation mark, a backslash or a
// control below U+0020), or its size when there is none.
std::size_t first_to_escape(std::string_view text) noexcept;
// Writes the bytes of `text` escaped as inside a JSON string, without quotes and without a check of its
// UTF-8, at `o`, which has room for six bytes a byte; returns the end.
char* put_escaped(char* o, std::string_view text) noexcept;
// Writes `text` as a JSON string, with its quotes.
void write_string(std::string& out, std::string_view text);
void write_uint(std::string& out, std::uint64_t n);
void write_int(std::string& out, std::int64_t n);
// A value that is not finite is written as null.
void write_double(std::string& out, double d);
// From the float's own shortest form (0.1f is written 0.1); a value that is not finite is written as null.
void write_float(std::string& out, float f);
// Writes the value; object members in the order held.
void write_value(std::string& out, const Value& v);
std::string to_text(const Value& v);
std::expected<std::string, WriteError> try_to_text(const Value& v);

namespace detail {

// Around a whole write (a value, a record): a string written inside that is not UTF-8 throws WriteError where
// it is written, and everything written since the start is taken back. finish() marks the write complete.
class CheckedWrite {
public:
    explicit CheckedWrite(std::string& out) noexcept;
    CheckedWrite(const CheckedWrite&) = delete;
    CheckedWrite& operator=(const CheckedWrite&) = delete;
    void finish();
    ~CheckedWrite();

private:
    std::string& out_;
    std::size_t start_;
    bool finished_ = false;
};

}  // namespace detail

}  // namespace nuv::json
