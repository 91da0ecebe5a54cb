#include "protocol/json/write.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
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

// ---- the string scans, one form for each width of vectors ----
//
// put_*: writes the bytes of [p, end) escaped at `o` (room for six bytes a byte, though what they write never
// reaches past the escaped text's own end) and returns the end; sets `non_ascii` when a byte is 0x80 or above.
// first_*: the first byte of [p, end) that needs an escape, or `end`. count_*: how many bytes of [p, end) do.
// The wider forms are leaves compiled for their instructions alone and called only where the processor has
// them: nothing of theirs is inlined into, or shared with, the code for every processor.

// Sixteen bytes at a time (SSE2, on every x86-64), then eight, then one. Always inlined, so that the wider
// forms finish a string's last bytes in their own encoding (VEX): a call into code for every processor from
// one that has used 256-bit registers would pay the switch between the two on some processors at every
// string, and GCC puts no vzeroupper before such a tail call.
[[gnu::always_inline]] inline char* put_baseline(char* o, const char* p, const char* const end, bool& non_ascii) noexcept {
    std::uint64_t highs = 0;
#if defined(__SSE2__)
    // Copy sixteen bytes, then keep those before the first that needs an escape.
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
    non_ascii = non_ascii || (highs & HIGHS) != 0;
    return o;
}

[[gnu::always_inline]] inline const char* first_baseline(const char* p, const char* const end) noexcept {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16)
        if (const unsigned mask = escape_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))))
            return p + __builtin_ctz(mask);
#endif
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (const std::uint64_t mask = escape_mask(w)) return p + __builtin_ctzll(mask) / 8;
    }
    for (; p < end; ++p)
        if (ESCAPES[static_cast<unsigned char>(*p)] != 0) return p;
    return end;
}

[[gnu::always_inline]] inline std::size_t count_baseline(const char* p, const char* const end) noexcept {
    std::size_t n = 0;
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16)
        n += static_cast<std::size_t>(__builtin_popcount(escape_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))));
#endif
    for (; p < end; ++p) n += ESCAPES[static_cast<unsigned char>(*p)] != 0;
    return n;
}

#if defined(__x86_64__)
#define NUV_AVX2_ISA "avx2,bmi,bmi2,popcnt"
#define NUV_AVX512_ISA "avx512f,avx512bw,avx2,bmi,bmi2,popcnt"
#define NUV_AVX2 __attribute__((target(NUV_AVX2_ISA), noinline))
#define NUV_AVX512 __attribute__((target(NUV_AVX512_ISA), noinline))
// Helpers of the leaves, inlined into them alone.
#define NUV_AVX2_PART __attribute__((target(NUV_AVX2_ISA), always_inline))
#define NUV_AVX512_PART __attribute__((target(NUV_AVX512_ISA), always_inline))

// The bytes of 32 that need an escape.
NUV_AVX2_PART inline unsigned escape_bits_avx2(__m256i v) noexcept {
    const __m256i quote = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('"'));
    const __m256i slash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'));
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(quote, slash), control)));
}

NUV_AVX2 char* put_avx2(char* o, const char* p, const char* const end, bool& non_ascii) noexcept {
    unsigned high_bits = 0;
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
        high_bits |= static_cast<unsigned>(_mm256_movemask_epi8(v));
        const unsigned mask = escape_bits_avx2(v);
        if (mask == 0) {
            o += 32;
            p += 32;
            continue;
        }
        const int first = __builtin_ctz(mask);
        o = put_byte(o + first, static_cast<unsigned char>(p[first]));
        p += first + 1;
    }
    non_ascii = non_ascii || high_bits != 0;
    return put_baseline(o, p, end, non_ascii);
}

NUV_AVX2 const char* first_avx2(const char* p, const char* const end) noexcept {
    for (; end - p >= 32; p += 32)
        if (const unsigned mask = escape_bits_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))))
            return p + __builtin_ctz(mask);
    return first_baseline(p, end);
}

NUV_AVX2 std::size_t count_avx2(const char* p, const char* const end) noexcept {
    std::size_t n = 0;
    for (; end - p >= 32; p += 32)
        n += static_cast<std::size_t>(__builtin_popcount(escape_bits_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)))));
    return n + count_baseline(p, end);
}

// The bytes of the first `left` (at most 64) at `p`, read without touching memory beyond them, and those that
// need an escape among them.
struct Block512 {
    __m512i v;
    __mmask64 live;
    __mmask64 escapes;
};
NUV_AVX512_PART inline Block512 load_512(const char* p, std::size_t left) noexcept {
    const __mmask64 live = left >= 64 ? ~__mmask64{0} : _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(left));
    const __m512i v = _mm512_maskz_loadu_epi8(live, p);
    const __mmask64 escapes = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')) |
                              _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\')) |
                              _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20));
    return Block512{v, live, escapes & live};
}

NUV_AVX512 char* put_avx512(char* o, const char* p, const char* const end, bool& non_ascii) noexcept {
    // Whole blocks with plain loads and stores; masked ones only for the last part block (masked stores are
    // slow on some processors).
    __mmask64 highs = 0;
    const __m512i quote = _mm512_set1_epi8('"');
    const __m512i slash = _mm512_set1_epi8('\\');
    const __m512i space = _mm512_set1_epi8(0x20);
    while (end - p >= 64) {
        const __m512i v = _mm512_loadu_si512(p);
        _mm512_storeu_si512(o, v);
        highs |= _mm512_movepi8_mask(v);
        const __mmask64 escapes = _mm512_cmpeq_epi8_mask(v, quote) | _mm512_cmpeq_epi8_mask(v, slash) |
                                  _mm512_cmplt_epu8_mask(v, space);
        if (escapes == 0) {
            o += 64;
            p += 64;
            continue;
        }
        const auto first = static_cast<std::size_t>(_tzcnt_u64(escapes));
        o = put_byte(o + first, static_cast<unsigned char>(p[first]));
        p += first + 1;
    }
    while (p < end) {
        const auto left = static_cast<std::size_t>(end - p);
        const Block512 b = load_512(p, left);
        _mm512_mask_storeu_epi8(o, b.live, b.v);
        highs |= _mm512_movepi8_mask(b.v);
        if (b.escapes == 0) {
            o += left;
            break;
        }
        const auto first = static_cast<std::size_t>(_tzcnt_u64(b.escapes));
        o = put_byte(o + first, static_cast<unsigned char>(p[first]));
        p += first + 1;
    }
    non_ascii = non_ascii || highs != 0;
    return o;
}

NUV_AVX512 const char* first_avx512(const char* p, const char* const end) noexcept {
    const auto size = static_cast<std::size_t>(end - p);
    for (std::size_t at = 0; at < size; at += 64) {
        const Block512 b = load_512(p + at, size - at);
        if (b.escapes != 0) return p + at + _tzcnt_u64(b.escapes);
    }
    return end;
}

NUV_AVX512 std::size_t count_avx512(const char* p, const char* const end) noexcept {
    const auto size = static_cast<std::size_t>(end - p);
    std::size_t n = 0;
    for (std::size_t at = 0; at < size; at += 64)
        n += static_cast<std::size_t>(_mm_popcnt_u64(load_512(p + at, size - at).escapes));
    return n;
}

#undef NUV_AVX2_ISA
#undef NUV_AVX512_ISA
#undef NUV_AVX2
#undef NUV_AVX512
#undef NUV_AVX2_PART
#undef NUV_AVX512_PART
#endif

detail::Vectors widest_vectors() noexcept {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2"))
        return detail::Vectors::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) return detail::Vectors::Avx2;
#endif
    return detail::Vectors::Baseline;
}

// The scans' width: unknown (-1) until first asked.
std::atomic<int> chosen_vectors{-1};

inline detail::Vectors vectors_in_use() noexcept {
    int v = chosen_vectors.load(std::memory_order_relaxed);
    if (v < 0) {
        v = static_cast<int>(widest_vectors());
        chosen_vectors.store(v, std::memory_order_relaxed);
    }
    return static_cast<detail::Vectors>(v);
}

inline char* put_text(char* o, std::string_view text, bool& non_ascii) noexcept {
    const char* const p = text.data();
    const char* const end = p + text.size();
#if defined(__x86_64__)
    switch (vectors_in_use()) {
        case detail::Vectors::Avx512: return put_avx512(o, p, end, non_ascii);
        case detail::Vectors::Avx2: return put_avx2(o, p, end, non_ascii);
        case detail::Vectors::Baseline: break;
    }
#endif
    return put_baseline(o, p, end, non_ascii);
}

// Writes `text` as a JSON string at `o`, which has room for the string's size bound; returns the end.
inline char* put_string(char* o, std::string_view text, bool& non_ascii) noexcept {
    *o++ = '"';
    o = put_text(o, text, non_ascii);
    *o++ = '"';
    return o;
}

}  // namespace

namespace detail {

Vectors vectors() noexcept { return vectors_in_use(); }

bool use_vectors(Vectors v) noexcept {
    if (static_cast<int>(v) > static_cast<int>(widest_vectors())) return false;
    chosen_vectors.store(static_cast<int>(v), std::memory_order_relaxed);
    return true;
}

}  // namespace detail

std::size_t first_to_escape(std::string_view text) noexcept {
    const char* const p = text.data();
    const char* const end = p + text.size();
    const char* at = nullptr;
#if defined(__x86_64__)
    switch (vectors_in_use()) {
        case detail::Vectors::Avx512: at = first_avx512(p, end); break;
        case detail::Vectors::Avx2: at = first_avx2(p, end); break;
        case detail::Vectors::Baseline: at = first_baseline(p, end); break;
    }
#else
    at = first_baseline(p, end);
#endif
    return static_cast<std::size_t>(at - p);
}

std::size_t string_size_bound(std::string_view text) noexcept {
    const char* const p = text.data();
    const char* const end = p + text.size();
    std::size_t escapes = 0;
#if defined(__x86_64__)
    switch (vectors_in_use()) {
        case detail::Vectors::Avx512: escapes = count_avx512(p, end); break;
        case detail::Vectors::Avx2: escapes = count_avx2(p, end); break;
        case detail::Vectors::Baseline: escapes = count_baseline(p, end); break;
    }
#else
    escapes = count_baseline(p, end);
#endif
    return text.size() + 2 + 5 * escapes;
}

char* put_escaped(char* o, std::string_view text) noexcept {
    bool non_ascii = false;
    return put_text(o, text, non_ascii);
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
//
// Inside one, the strings with bytes above 0x7F are checked together, a stretch of the written text at a time,
// rather than each on its own: between two strings stand a quotation mark and the value's punctuation, so
// the stretch is UTF-8 exactly when each string in it is, and its first fault is the first string's. The
// write fails as before, a little later: at the end of the stretch or of the write.
struct WriteState {
    unsigned depth = 0;            // entry points running
    std::string* out = nullptr;    // where the outermost one writes
    std::size_t start = 0;         // and from where
    // The stretch of `out` written since its last check that holds strings with bytes above 0x7F: from the
    // first such string's start to the last one's end; empty when there is none.
    std::size_t unchecked_from = 0;
    std::size_t unchecked_to = 0;
};
thread_local WriteState write_state;

// A stretch is checked once it holds this many bytes, while they are still in the cache; and a string that
// comes this far behind the last one starts a stretch of its own, leaving the plain text between unread.
constexpr std::size_t CHECK_STRETCH = 16 * 1024;

// True when [p, p + n) is UTF-8: byte by byte below SHORT_UTF8 bytes, where that is faster than simdjson's
// check (BM_Utf8Check*), and by simdjson's (the processor's widest vectors) above.
constexpr std::size_t SHORT_UTF8 = 48;
inline bool is_utf8(const char* p, std::size_t n) noexcept {
    if (n < SHORT_UTF8) return first_invalid_utf8(std::string_view(p, n)) == n;
    return simdjson::validate_utf8(p, n);
}

// Takes back what was written at `start` when it is not UTF-8, and says where it fails.
[[noreturn]] void refuse_written(std::string& out, std::size_t start) {
    const std::string_view text = std::string_view(out).substr(start);
    const std::size_t at = first_invalid_utf8(text);
    const auto byte = at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
    out.resize(start);
    write_state.unchecked_from = write_state.unchecked_to = 0;
    throw WriteError(fmt::format("cannot write JSON: a string is not UTF-8 (byte 0x{:02x} at offset {} of the text)",
                                 byte, at));
}

// Checks the stretch written and not yet checked (see WriteState).
void check_stretch(std::string& out) {
    WriteState& w = write_state;
    const std::size_t to = std::min(w.unchecked_to, out.size());
    const std::size_t from = w.unchecked_from;
    w.unchecked_from = w.unchecked_to = 0;
    if (from < to && !is_utf8(out.data() + from, to - from)) refuse_written(out, w.start);
}

// After a string or member name `text` was written at [start, out.size()): its UTF-8 is checked where it
// enters, and only when it has a byte above 0x7F; inside an entry point, with the stretch it belongs to.
inline void check_utf8(std::string& out, std::size_t start, bool non_ascii, std::string_view text) {
    if (!non_ascii) return;
    WriteState& w = write_state;
    if (w.depth > 0 && w.out == &out) {
        if (w.unchecked_to != 0 && start - w.unchecked_to >= CHECK_STRETCH) check_stretch(out);
        if (w.unchecked_to == 0) w.unchecked_from = start;
        w.unchecked_to = out.size();
        if (w.unchecked_to - w.unchecked_from >= CHECK_STRETCH) check_stretch(out);
        return;
    }
    if (!is_utf8(text.data(), text.size())) refuse_written(out, start);
}

// Lays out a finite number as the service's writer does, from its shortest digits: `significand` without
// trailing zeros (the number is significand × 10^exponent). Numbers whose decimal exponent (value = 0.d × 10^kk)
// is at most `max_kk` are written without exponent, and so are small ones down to `min_kk` exclusive.
char* lay_out(char* o, bool negative, std::uint64_t significand, int exponent, int max_kk, int min_kk) {
    // The digits go straight where they stand in the text (at most 17 of them: the shortest form of a double).
    constexpr int MOST_DIGITS = 17;
    if (negative) *o++ = '-';
    const int n = static_cast<int>(uint_size(significand));
    const int kk = n + exponent;
    if (0 <= exponent && kk <= max_kk) {
        o = std::to_chars(o, o + MOST_DIGITS, significand).ptr;
        o = std::fill_n(o, exponent, '0');
        *o++ = '.';
        *o++ = '0';
    } else if (0 < kk && kk <= max_kk) {
        // Written one place on, then the digits before the point moved back over it.
        char* const end = std::to_chars(o + 1, o + 1 + MOST_DIGITS, significand).ptr;
        for (int i = 0; i < kk; ++i) o[i] = o[i + 1];
        o[kk] = '.';
        o = end;
    } else if (min_kk < kk && kk <= 0) {
        *o++ = '0';
        *o++ = '.';
        o = std::fill_n(o, -kk, '0');
        o = std::to_chars(o, o + MOST_DIGITS, significand).ptr;
    } else {
        char* const end = std::to_chars(o + 1, o + 1 + MOST_DIGITS, significand).ptr;
        o[0] = o[1];
        if (n > 1) {
            o[1] = '.';
            o = end;
        } else {
            o += 1;
        }
        *o++ = 'e';
        o = std::to_chars(o, o + 8, kk - 1).ptr;
    }
    return o;
}

// The shortest digits that read back to `x` (Dragonbox, through fmt: the same digits as std::to_chars's shortest
// form, several times faster), laid out as above; zero is "0.0" or "-0.0".
template <class F>
char* lay_out_shortest(char* o, F x, int max_kk, int min_kk) {
    if (x == 0) {
        if (std::signbit(x)) *o++ = '-';
        std::memcpy(o, "0.0", 3);
        return o + 3;
    }
    const auto decimal = fmt::detail::dragonbox::to_decimal(x);
    return lay_out(o, std::signbit(x), decimal.significand, decimal.exponent, max_kk, min_kk);
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    bool non_ascii = false;
    constexpr std::size_t BLOCK = 4096;
    if (text.size() <= BLOCK) {
        // Room for the worst case, six bytes a byte, where the output has it (as when a whole write reserved
        // its size bound); else room for this string's own bound, so the output grows only by what it needs.
        std::size_t room = 6 * text.size() + 2;
        if (out.capacity() - start < room) room = string_size_bound(text);
        out.resize_and_overwrite(start + room, [&](char* buf, std::size_t) {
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
            return static_cast<std::size_t>(put_text(buf + here, block, non_ascii) - buf);
        });
    }
    out.push_back('"');
    check_utf8(out, start, non_ascii, text);
}

std::size_t uint_size(std::uint64_t n) noexcept {
    static constexpr std::array<std::uint64_t, 20> POWERS = [] {
        std::array<std::uint64_t, 20> p{};
        p[0] = 1;
        for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
        return p;
    }();
    // log10(2) ≈ 1233 / 4096 gives the digits or one fewer; the powers of ten tell which.
    const auto guess = static_cast<std::size_t>(std::bit_width(n) * 1233 >> 12);
    return guess + (guess < POWERS.size() && n >= POWERS[guess] ? 1 : 0) + (n == 0 ? 1 : 0);
}

std::size_t int_size(std::int64_t n) noexcept {
    if (n >= 0) return uint_size(static_cast<std::uint64_t>(n));
    return 1 + uint_size(0 - static_cast<std::uint64_t>(n));
}

namespace {

// Appends at most `most` bytes that `put(o)` writes at `o`, returning their end: straight into the output,
// without a copy through a buffer of its own.
template <class Put>
inline void append_at_most(std::string& out, std::size_t most, Put&& put) {
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + most, [&](char* buf, std::size_t) {
        return static_cast<std::size_t>(put(buf + start) - buf);
    });
}

}  // namespace

void write_uint(std::string& out, std::uint64_t n) {
    append_at_most(out, 20, [n](char* o) { return std::to_chars(o, o + 20, n).ptr; });
}

void write_int(std::string& out, std::int64_t n) {
    append_at_most(out, 20, [n](char* o) { return std::to_chars(o, o + 20, n).ptr; });
}

void write_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    append_at_most(out, DOUBLE_SIZE_BOUND, [d](char* o) { return lay_out_shortest(o, d, 16, -5); });
}

void write_float(std::string& out, float f) {
    if (!std::isfinite(f)) {
        out.append("null");
        return;
    }
    append_at_most(out, DOUBLE_SIZE_BOUND, [f](char* o) { return lay_out_shortest(o, f, 13, -6); });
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
    std::size_t room = 6 * key.size() + 4;
    if (out.capacity() - start < room) room = string_size_bound(key) + 2;
    out.resize_and_overwrite(start + room, [&](char* buf, std::size_t) {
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

std::size_t estimate_nested(const Value& v, unsigned depth) noexcept {
    switch (v.kind()) {
        case Kind::Null: return 4;
        case Kind::Bool: return v.as_bool() ? 4 : 5;
        case Kind::UInt: return uint_size(v.as_uint());
        case Kind::Int: return int_size(v.as_int());
        case Kind::Float: return DOUBLE_SIZE_BOUND;
        case Kind::String: return v.as_string().size() + 2;
        case Kind::Array: {
            if (depth >= RECURSION_LIMIT) return 0;
            const Array& items = v.as_array();
            return 1 + std::max<std::size_t>(items.size(), 1) +
                   sampled_size(items.size(), [&](std::size_t i) { return estimate_nested(items[i], depth + 1); });
        }
        case Kind::Object: {
            if (depth >= RECURSION_LIMIT) return 0;
            const Object& members = v.as_object();
            return 1 + std::max<std::size_t>(members.size(), 1) +
                   sampled_size(members.size(), [&](std::size_t i) {
                       return members[i].key.size() + 3 + estimate_nested(members[i].value, depth + 1);
                   });
        }
    }
    return 0;
}

}  // namespace

std::size_t value_size_estimate(const Value& v) noexcept { return estimate_nested(v, 0); }

void write_value(std::string& out, const Value& v) {
    detail::CheckedWrite check(out);
    if (check.outermost()) reserve_for_write(out, value_size_estimate(v));
    write_nested(out, v, 0);
    check.finish();
}

namespace detail {

CheckedWrite::CheckedWrite(std::string& out) noexcept : out_(out), start_(out.size()) {
    outermost_ = write_state.depth == 0 || write_state.out != &out;
    if (write_state.depth++ == 0) {
        write_state.out = &out;
        write_state.start = start_;
        write_state.unchecked_from = write_state.unchecked_to = 0;
    }
}

void CheckedWrite::finish() {
    // What is not yet checked is checked now, so the write fails here rather than after its end.
    if (write_state.unchecked_to != 0 && write_state.out == &out_) check_stretch(out_);
    finished_ = true;
    --write_state.depth;
}

CheckedWrite::~CheckedWrite() {
    if (finished_) return;
    // Left by a failure: nothing of the write stays behind.
    if (--write_state.depth == 0) write_state.unchecked_from = write_state.unchecked_to = 0;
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
