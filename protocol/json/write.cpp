#include "protocol/json/write.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// simdjson's result types set off GCC's uninitialised-use analysis where they are inlined; the code is sound.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <simdjson.h>
#pragma GCC diagnostic pop

namespace nuv::json {

namespace {

// For each byte: 0 when it stands for itself, else the letter of its short escape, or 'u' for \u00xx.
constexpr std::array<char, 256> ESCAPES = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

// The block-wise scan below reads eight bytes as one word, the first byte lowest.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// For each of the eight bytes of `w` that needs an escape (below 0x20, a quotation mark or a backslash),
// its high bit. Bits above the lowest one may be set in error; the lowest one is always right.
inline std::uint64_t escape_mask(std::uint64_t w) noexcept {
    const std::uint64_t below = (w - ONES * 0x20) & ~w;
    const std::uint64_t quote = w ^ (ONES * '"');
    const std::uint64_t slash = w ^ (ONES * '\\');
    return (below | ((quote - ONES) & ~quote) | ((slash - ONES) & ~slash)) & HIGHS;
}

#if defined(__SSE2__)
// For each of the sixteen bytes of `v` that needs an escape, its bit.
inline unsigned escape_bits(__m128i v) noexcept {
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), control)));
}
#endif

// Writes one byte of a string at `o`, escaped where it must be; returns the end of what was written.
inline char* put_byte(char* o, unsigned char c) noexcept {
    const char e = ESCAPES[c];
    if (e == 0) {
        *o++ = static_cast<char>(c);
    } else if (e != 'u') {
        *o++ = '\\';
        *o++ = e;
    } else {
        static constexpr char HEX[] = "0123456789abcdef";
        std::memcpy(o, "\\u00", 4);
        o[4] = HEX[c >> 4];
        o[5] = HEX[c & 0xF];
        o += 6;
    }
    return o;
}

// Writes `text` as a JSON string at `o`, which has room for 6 bytes a byte and 2 more; returns the end.
// `non_ascii` is set when a byte of the text is 0x80 or above: the text's UTF-8 is then to be checked.
inline char* put_string(char* o, std::string_view text, bool& non_ascii) noexcept {
    *o++ = '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    std::uint64_t highs = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: copy them all, then keep those before the first that needs an escape.
    unsigned high_bits = 0;
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        high_bits |= static_cast<unsigned>(_mm_movemask_epi8(v));
        const unsigned mask = escape_bits(v);
        if (mask == 0) {
            o += 16;
            p += 16;
            continue;
        }
        const int first = __builtin_ctz(mask);
        o = put_byte(o + first, static_cast<unsigned char>(p[first]));
        p += first + 1;
    }
    if (high_bits) highs = HIGHS;
#endif
    // Eight bytes at a time, likewise.
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::memcpy(o, &w, 8);
        highs |= w;
        const std::uint64_t mask = escape_mask(w);
        if (mask == 0) {
            o += 8;
            p += 8;
            continue;
        }
        const int first = __builtin_ctzll(mask) / 8;
        o = put_byte(o + first, static_cast<unsigned char>(p[first]));
        p += first + 1;
    }
    for (; p < end; ++p) {
        highs |= static_cast<unsigned char>(*p);
        o = put_byte(o, static_cast<unsigned char>(*p));
    }
    *o++ = '"';
    non_ascii = non_ascii || (highs & HIGHS) != 0;
    return o;
}

}  // namespace

std::size_t first_to_escape(std::string_view text) noexcept {
    const char* const begin = text.data();
    const char* p = begin;
    const char* const end = p + text.size();
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16)
        if (const unsigned mask = escape_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))))
            return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(__builtin_ctz(mask));
#endif
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (const std::uint64_t mask = escape_mask(w)) return static_cast<std::size_t>(p - begin) + __builtin_ctzll(mask) / 8;
    }
    for (; p < end; ++p)
        if (ESCAPES[static_cast<unsigned char>(*p)] != 0) return static_cast<std::size_t>(p - begin);
    return text.size();
}

char* put_escaped(char* o, std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t plain = first_to_escape(text);
        std::memcpy(o, text.data(), plain);
        o += plain;
        if (plain == text.size()) break;
        o = put_byte(o, static_cast<unsigned char>(text[plain]));
        text.remove_prefix(plain + 1);
    }
    return o;
}

std::size_t first_invalid_utf8(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = s[i];
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF;  // the range of the second byte
        if (c < 0x80) length = 1;
        else if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        if (i + length > n) return i;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned b = s[i + k];
            if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return i;
        }
        i += length;
    }
    return n;
}

namespace {

// What this thread's writer entry points (write_value, and json::write and to_text of a record) are doing:
// while one runs, a string that is not UTF-8 takes back everything written since the outermost one began.
struct WriteState {
    unsigned depth = 0;            // entry points running
    std::string* out = nullptr;    // where the outermost one writes
    std::size_t start = 0;         // and from where
};
thread_local WriteState write_state;

// Takes back what was written at `start` when it is not UTF-8, and says where it fails.
void check_written(std::string& out, std::size_t start) {
    const std::string_view text = std::string_view(out).substr(start);
    if (simdjson::validate_utf8(text.data(), text.size())) return;
    const std::size_t at = first_invalid_utf8(text);
    const auto byte = static_cast<unsigned char>(text[at]);
    out.resize(start);
    throw WriteError(fmt::format("cannot write JSON: a string is not UTF-8 (byte 0x{:02x} at offset {} of the text)",
                                 byte, at));
}

// After a string or member name `text` was written at `start`: its UTF-8 is checked where it enters, and only
// when it has a byte above 0x7F.
inline void check_utf8(std::string& out, std::size_t start, bool non_ascii, std::string_view text) {
    if (!non_ascii || simdjson::validate_utf8(text.data(), text.size())) return;
    check_written(out, write_state.depth > 0 && write_state.out == &out ? write_state.start : start);
}

// Lays out the shortest digits of a finite number as the service's writer does. `scientific` is the
// shortest scientific text of the number ("-1.234e+05"); numbers whose decimal exponent (value = 0.d × 10^kk)
// is at most `max_kk` are written without exponent, and so are small ones down to `min_kk` exclusive.
void lay_out(std::string& out, const char* scientific, const char* end, int max_kk, int min_kk) {
    const char* p = scientific;
    char buf[64];
    char* o = buf;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[32];
    int n = 0;
    digits[n++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e') digits[n++] = *p++;
    }
    ++p;  // 'e'
    const bool negative_exponent = *p == '-';
    ++p;  // the exponent's sign
    int e = 0;
    std::from_chars(p, end, e);
    if (negative_exponent) e = -e;
    const int kk = e + 1;
    const int k = kk - n;

    if (0 <= k && kk <= max_kk) {
        o = std::copy(digits, digits + n, o);
        o = std::fill_n(o, k, '0');
        *o++ = '.';
        *o++ = '0';
    } else if (0 < kk && kk <= max_kk) {
        o = std::copy(digits, digits + kk, o);
        *o++ = '.';
        o = std::copy(digits + kk, digits + n, o);
    } else if (min_kk < kk && kk <= 0) {
        *o++ = '0';
        *o++ = '.';
        o = std::fill_n(o, -kk, '0');
        o = std::copy(digits, digits + n, o);
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            o = std::copy(digits + 1, digits + n, o);
        }
        *o++ = 'e';
        o = std::to_chars(o, buf + sizeof buf, kk - 1).ptr;
    }
    out.append(buf, static_cast<std::size_t>(o - buf));
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    bool non_ascii = false;
    constexpr std::size_t BLOCK = 4096;
    if (text.size() <= BLOCK) {
        // Room for the worst case, six bytes a byte; what is not used is given back at once.
        out.resize_and_overwrite(start + 6 * text.size() + 2, [&](char* buf, std::size_t) {
            return static_cast<std::size_t>(put_string(buf + start, text, non_ascii) - buf);
        });
        check_utf8(out, start, non_ascii, text);
        return;
    }
    // A long string is escaped a block at a time into room reserved once for its likely size, rather than
    // asking for six times its size.
    out.reserve(start + text.size() + text.size() / 8 + 6 * BLOCK + 2);
    out.push_back('"');
    for (std::size_t at = 0; at < text.size(); at += BLOCK) {
        const std::string_view block = text.substr(at, BLOCK);
        const std::size_t here = out.size();
        out.resize_and_overwrite(here + 6 * block.size(), [&](char* buf, std::size_t) {
            return static_cast<std::size_t>(put_escaped(buf + here, block) - buf);
        });
    }
    out.push_back('"');
    check_utf8(out, start, true, text);
}

void write_uint(std::string& out, std::uint64_t n) {
    char buf[24];
    out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
}

void write_int(std::string& out, std::int64_t n) {
    char buf[24];
    out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
}

void write_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    char buf[48];
    const char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
    lay_out(out, buf, end, 16, -5);
}

void write_float(std::string& out, float f) {
    if (!std::isfinite(f)) {
        out.append("null");
        return;
    }
    char buf[32];
    const char* end = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific).ptr;
    lay_out(out, buf, end, 13, -6);
}

namespace {

// Nesting deeper than this is written with a stack of its own, so that no value can exhaust the call stack.
constexpr unsigned RECURSION_LIMIT = 128;

void write_deep(std::string& out, const Value& root);

inline void write_scalar(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Kind::Null: out.append("null", 4); break;
    case Kind::Bool:
        if (v.as_bool()) out.append("true", 4);
        else out.append("false", 5);
        break;
    case Kind::UInt: write_uint(out, v.as_uint()); break;
    case Kind::Int: write_int(out, v.as_int()); break;
    case Kind::Float: write_double(out, v.as_float()); break;
    case Kind::String: write_string(out, v.as_string()); break;
    case Kind::Array:
    case Kind::Object: break;
    }
}

// Writes a member's name and its colon, after a comma unless it is the first member.
inline void write_key(std::string& out, std::string_view key, bool comma) {
    const std::size_t start = out.size();
    bool non_ascii = false;
    out.resize_and_overwrite(start + 6 * key.size() + 4, [&](char* buf, std::size_t) {
        char* o = buf + start;
        if (comma) *o++ = ',';
        o = put_string(o, key, non_ascii);
        *o++ = ':';
        return static_cast<std::size_t>(o - buf);
    });
    check_utf8(out, start, non_ascii, key);
}

// Asks for the memory a value's text, elements or members live in, ahead of writing it.
inline void prefetch(const Value& v) noexcept {
    switch (v.kind()) {
    case Kind::String: __builtin_prefetch(v.as_string().data()); break;
    case Kind::Array: __builtin_prefetch(v.as_array().data()); break;
    case Kind::Object: __builtin_prefetch(v.as_object().data()); break;
    default: break;
    }
}

void write_nested(std::string& out, const Value& v, unsigned depth) {
    if (depth >= RECURSION_LIMIT) {
        write_deep(out, v);
        return;
    }
    if (v.is_array()) {
        const Array& items = v.as_array();
        out.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i + 1 < items.size()) prefetch(items[i + 1]);
            if (i > 0) out.push_back(',');
            write_nested(out, items[i], depth + 1);
        }
        out.push_back(']');
    } else if (v.is_object()) {
        const Object& members = v.as_object();
        out.push_back('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size()) prefetch(members[i + 1].value);
            write_key(out, members[i].key, i > 0);
            write_nested(out, members[i].value, depth + 1);
        }
        out.push_back('}');
    } else {
        write_scalar(out, v);
    }
}

void write_deep(std::string& out, const Value& root) {
    struct Open {
        const Value* container;
        std::size_t next;
    };
    std::vector<Open> open;
    const Value* v = &root;
    for (;;) {
        if (v->is_array()) {
            out.push_back('[');
            open.push_back(Open{v, 0});
        } else if (v->is_object()) {
            out.push_back('{');
            open.push_back(Open{v, 0});
        } else {
            write_scalar(out, *v);
        }
        // Find the next value to write, closing what is done.
        for (;;) {
            if (open.empty()) return;
            Open& top = open.back();
            if (top.container->is_array()) {
                const Array& items = top.container->as_array();
                if (top.next < items.size()) {
                    if (top.next > 0) out.push_back(',');
                    v = &items[top.next++];
                    break;
                }
                out.push_back(']');
            } else {
                const Object& members = top.container->as_object();
                if (top.next < members.size()) {
                    if (top.next > 0) out.push_back(',');
                    const Member& m = members[top.next++];
                    write_key(out, m.key, false);
                    v = &m.value;
                    break;
                }
                out.push_back('}');
            }
            open.pop_back();
        }
    }
}

}  // namespace

void write_value(std::string& out, const Value& v) {
    detail::CheckedWrite check(out);
    write_nested(out, v, 0);
    check.finish();
}

namespace detail {

CheckedWrite::CheckedWrite(std::string& out) noexcept : out_(out), start_(out.size()) {
    if (write_state.depth++ == 0) {
        write_state.out = &out;
        write_state.start = start_;
    }
}

void CheckedWrite::finish() {
    finished_ = true;
    --write_state.depth;
}

CheckedWrite::~CheckedWrite() {
    if (finished_) return;
    // Left by a failure: nothing of the write stays behind.
    --write_state.depth;
    if (out_.size() > start_) out_.resize(start_);
}

}  // namespace detail

std::string to_text(const Value& v) {
    std::string out;
    write_value(out, v);
    return out;
}

std::expected<std::string, WriteError> try_to_text(const Value& v) {
    try {
        return to_text(v);
    } catch (const WriteError& e) {
        return std::unexpected(e);
    }
}

}  // namespace nuv::json
