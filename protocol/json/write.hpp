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
// The most bytes that `text` takes written as a JSON string, its quotes included: its size, two, and five more
// for each byte it must escape.
std::size_t string_size_bound(std::string_view text) noexcept;
// About the bytes that writing `v` takes (as written_size_estimate in codec.hpp; levels below 128 only).
std::size_t value_size_estimate(const Value& v) noexcept;

// The sum of size(i) over [0, n), estimated from ESTIMATE_SAMPLES of them spread evenly when n is larger: the
// estimate looks at a few elements of each list rather than walking the whole value once more.
inline constexpr std::size_t ESTIMATE_SAMPLES = 8;
template <class F>
std::size_t sampled_size(std::size_t n, F&& size) {
    std::size_t sum = 0;
    if (n <= ESTIMATE_SAMPLES) {
        for (std::size_t i = 0; i < n; ++i) sum += size(i);
        return sum;
    }
    for (std::size_t k = 0; k < ESTIMATE_SAMPLES; ++k) sum += size(k * n / ESTIMATE_SAMPLES);
    return sum / ESTIMATE_SAMPLES * n + sum % ESTIMATE_SAMPLES * n / ESTIMATE_SAMPLES;
}

// Reserves room for `estimate` bytes more than `out` holds, with an eighth more for escapes and lists whose
// elements differ from those looked at.
inline void reserve_for_write(std::string& out, std::size_t estimate) {
    out.reserve(out.size() + estimate + estimate / 8 + 64);
}

// Writes `text` as a JSON string, with its quotes.
void write_string(std::string& out, std::string_view text);
// The bytes that a whole number takes written, and the most that a double or float takes.
std::size_t uint_size(std::uint64_t n) noexcept;
std::size_t int_size(std::int64_t n) noexcept;
inline constexpr std::size_t DOUBLE_SIZE_BOUND = 25;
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

// The widest vectors that the string scans use: the widest this processor has unless a test chose narrower ones.
enum class Vectors : std::uint8_t { Baseline, Avx2, Avx512 };
Vectors vectors() noexcept;
// Makes the scans use `v` (tests compare the forms); false, with nothing changed, when the processor lacks it.
bool use_vectors(Vectors v) noexcept;

// Around a whole write (a value, a record): a string written inside that is not UTF-8 throws WriteError, and
// everything written since the start is taken back. The strings with bytes above 0x7F are checked together a
// stretch of the written text at a time, so the throw comes at the end of the string's stretch or from
// finish(), which checks what is left and marks the write complete.
class CheckedWrite {
public:
    explicit CheckedWrite(std::string& out) noexcept;
    CheckedWrite(const CheckedWrite&) = delete;
    CheckedWrite& operator=(const CheckedWrite&) = delete;
    void finish();
    ~CheckedWrite();
    // True unless it runs inside another write into the same string: the outermost write reserves the room.
    bool outermost() const noexcept { return outermost_; }

private:
    std::string& out_;
    std::size_t start_;
    bool finished_ = false;
    bool outermost_ = false;
};

}  // namespace detail

}  // namespace nuv::json
