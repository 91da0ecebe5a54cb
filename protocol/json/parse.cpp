#include "protocol/json/parse.hpp"

#include <simdjson.h>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

// simdjson's On-Demand interface reads the text; every number is converted from its own token by
// read_number (std::from_chars for floats), so whole numbers beyond 64 bits read as floats and every decimal
// reads as its nearest double. A text simdjson refuses is read again by RapidJSON's reader (strict UTF-8,
// numbers handed over as text to the same conversion), which names the fault and its position.

namespace nuv::json {

namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view DEPTH_MESSAGE = "recursion limit exceeded";
constexpr std::string_view SURROGATE_MESSAGE = "The surrogate pair in string is invalid";
constexpr std::string_view TOO_LARGE_MESSAGE = "The text is too large";
constexpr std::string_view NUMBER_RANGE_MESSAGE = "Number too big to be stored in double";

// Buffers and parsers kept per thread: their capacity is what makes repeated reads cheap. Above this size a
// read gives its buffers back afterwards rather than keeping them for the rest of the thread's life.
constexpr std::size_t KEEP_CAPACITY = std::size_t{64} << 20;

struct Failure {
    std::string message;
    std::uint32_t offset = NO_OFFSET;
};

bool is_white(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The words of a reader's message without its closing full stop.
std::string words(std::string_view message) {
    if (!message.empty() && message.back() == '.') message.remove_suffix(1);
    return std::string(message);
}

// Keeps one member for each name: a repeated name keeps the place of its first member and the value of its last.
void keep_last(Object& members) {
    const std::size_t count = members.size();
    if (count < 2) return;
    std::size_t kept = 0;
    if (count <= 16) {
        for (std::size_t i = 0; i < count; ++i) {
            Member& m = members[i];
            auto same = std::find_if(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(kept),
                                     [&](const Member& k) { return k.key == m.key; });
            if (same != members.begin() + static_cast<std::ptrdiff_t>(kept)) {
                same->value = std::move(m.value);
            } else {
                if (kept != i) members[kept] = std::move(m);
                ++kept;
            }
        }
    } else {
        // The members before `kept` stay where they are, so the names the index points at do too.
        std::unordered_map<std::string_view, std::size_t> index;
        index.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto found = index.find(members[i].key);
            if (found != index.end()) {
                members[found->second].value = std::move(members[i].value);
            } else {
                if (kept != i) members[kept] = std::move(members[i]);
                index.emplace(members[kept].key, kept);
                ++kept;
            }
        }
    }
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
}

// ---------------------------------------------------------------------------------------------------------
// Numbers, from the text of their token.

enum class NumberFault : std::uint8_t { None, Syntax, Range };

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// True when the decimal text [digits, end) (digits, an optional fraction, an optional exponent) stands for a
// magnitude of 1 or more: the conversion's range error then means overflow, not underflow.
bool is_large(const char* digits, const char* int_end, const char* end) noexcept {
    // The power of ten of the first significant digit, plus one.
    std::int64_t magnitude = 0;
    const char* p = digits;
    while (p != int_end && *p == '0') ++p;
    if (p != int_end) {
        magnitude = int_end - p;
    } else {
        p = int_end;
        if (p != end && *p == '.') ++p;
        while (p != end && *p == '0') {
            --magnitude;
            ++p;
        }
        if (p == end || !is_digit(*p)) return false;  // all zeros
    }
    p = std::find_if(p, end, [](char c) { return c == 'e' || c == 'E'; });
    if (p == end) return magnitude > 0;
    ++p;
    const bool minus = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    std::int64_t exponent = 0;
    for (; p != end && exponent < (std::int64_t{1} << 40); ++p) exponent = exponent * 10 + (*p - '0');
    return magnitude + (minus ? -exponent : exponent) > 0;
}

// Reads the JSON number that is all of `token` into `out`: a whole number as UInt or Int where it fits 64 bits
// ("-0" as the float -0.0), everything else as the nearest double. A number too large for a double is
// refused; one too small for it reads as zero.
NumberFault read_number(std::string_view token, Value& out) noexcept {
    const char* p = token.data();
    const char* const end = p + token.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    if (p == end) return NumberFault::Syntax;
    if (*p == '0') ++p;
    else if (*p >= '1' && *p <= '9') while (p != end && is_digit(*p)) ++p;
    else return NumberFault::Syntax;
    const char* const int_end = p;
    bool whole = true;
    if (p != end && *p == '.') {
        const char* first = ++p;
        while (p != end && is_digit(*p)) ++p;
        if (p == first) return NumberFault::Syntax;
        whole = false;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        const char* first = p;
        while (p != end && is_digit(*p)) ++p;
        if (p == first) return NumberFault::Syntax;
        whole = false;
    }
    if (p != end) return NumberFault::Syntax;

    if (whole) {
        const std::size_t count = static_cast<std::size_t>(int_end - digits);
        std::uint64_t n = 0;
        bool fits = true;
        if (count <= 19) {
            for (const char* d = digits; d != int_end; ++d) n = n * 10 + static_cast<std::uint64_t>(*d - '0');
        } else {
            fits = std::from_chars(digits, int_end, n).ec == std::errc{};
        }
        if (fits) {
            if (!negative) {
                out = Value(n);
                return NumberFault::None;
            }
            if (n == 0) {
                out = Value(-0.0);
                return NumberFault::None;
            }
            if (n <= std::uint64_t{1} << 63) {
                out = Value(static_cast<std::int64_t>(0 - n));
                return NumberFault::None;
            }
        }
    }
    double d = 0;
    const auto [stop, error] = std::from_chars(token.data(), end, d);
    if (error == std::errc::result_out_of_range) {
        if (is_large(digits, int_end, end)) return NumberFault::Range;
        d = negative ? -0.0 : 0.0;
    } else if (error != std::errc{} || stop != end) {
        return NumberFault::Syntax;
    }
    if (!std::isfinite(d)) return NumberFault::Range;
    out = Value(d);
    return NumberFault::None;
}

// ---------------------------------------------------------------------------------------------------------
// Fast path: simdjson On-Demand.

// How many elements (members) the last array (object) read at each depth had: siblings in a document tend
// to be alike, so that is how much room the next one gets before it is read.
struct Expected {
    std::size_t elements[MAX_DEPTH + 1];
    std::size_t members[MAX_DEPTH + 1];
};

struct FastState {
    od::parser parser;
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    Expected expected;
};

// Gives back room that the expectation reserved and the container did not use, when that is much.
template <class Items>
void trim(Items& items) {
    if (items.capacity() - items.size() > items.size() / 2 + 4) items.shrink_to_fit();
}

class FastReader {
public:
    FastReader(const char* base, std::size_t size, ParseOptions options, Expected& expected) noexcept
        : base_(base), end_(base + size), options_(options), expected_(expected) {}

    simdjson::error_code read(od::document& doc, std::size_t root_offset, Value& out) {
        od::json_type type;
        if (auto e = doc.type().get(type)) return e;
        const char* at = base_ + root_offset;
        switch (type) {
        case od::json_type::array: {
            od::array array;
            if (auto e = doc.get_array().get(array)) return e;
            if (auto e = read_array(array, at, 1, out)) return e;
            break;
        }
        case od::json_type::object: {
            od::object object;
            if (auto e = doc.get_object().get(object)) return e;
            if (auto e = read_object(object, at, 1, out)) return e;
            break;
        }
        case od::json_type::number:
        case od::json_type::boolean:
        case od::json_type::null: {
            // A number or literal at the root is the whole text but for white space around it. (simdjson's
            // own check of a literal at the root refuses white space after it.)
            std::string_view token(at, static_cast<std::size_t>(end_ - at));
            while (!token.empty() && is_white(token.back())) token.remove_suffix(1);
            if (type != od::json_type::number) {
                if (token == "null") out = Value();
                else if (token == "true" || token == "false") out = Value(token == "true");
                else return type == od::json_type::null ? simdjson::N_ATOM_ERROR : simdjson::T_ATOM_ERROR;
                place(out, at);
                return simdjson::SUCCESS;
            }
            switch (read_number(token, out)) {
            case NumberFault::None: break;
            case NumberFault::Syntax: return simdjson::NUMBER_ERROR;
            case NumberFault::Range: return simdjson::NUMBER_OUT_OF_RANGE;
            }
            place(out, at);
            return simdjson::SUCCESS;
        }
        default:
            if (auto e = read_scalar(doc, type, at, out)) return e;
            break;
        }
        // Nothing but white space may follow the value.
        const char* rest = nullptr;
        if (doc.current_location().get(rest) == simdjson::SUCCESS) return simdjson::TRAILING_CONTENT;
        place(out, at);
        return simdjson::SUCCESS;
    }

    // Where the value nested too deep starts, when that is why reading stopped.
    const char* too_deep() const noexcept { return too_deep_; }

private:
    void place(Value& v, const char* at) const noexcept {
        if (options_.offsets) v.set_offset(static_cast<std::uint32_t>(at - base_));
    }

    // Reads a string, number, boolean or null into `out`, from a value or from a document whose root it is.
    template <class V>
    simdjson::error_code read_scalar(V& v, od::json_type type, const char* at, Value& out) {
        switch (type) {
        case od::json_type::number: {
            // The token runs up to the next structural character; the white space before it is no part of it.
            // The value is left unconsumed: the iterator skips it.
            std::string_view token = v.raw_json_token();
            while (!token.empty() && is_white(token.back())) token.remove_suffix(1);
            switch (read_number(token, out)) {
            case NumberFault::None: break;
            case NumberFault::Syntax: return simdjson::NUMBER_ERROR;
            case NumberFault::Range: return simdjson::NUMBER_OUT_OF_RANGE;
            }
            break;
        }
        case od::json_type::string: {
            // simdjson's first pass has checked the bytes of every string (UTF-8, no raw controls), so a
            // string without escapes is taken from the text as it stands, up to its closing quote.
            const std::string_view token = v.raw_json_token();
            std::size_t end = token.size() - 1;
            while (end > 0 && token[end] != '"') --end;
            const std::string_view raw = token.substr(1, end > 0 ? end - 1 : 0);
            if (end > 0 && !std::memchr(raw.data(), '\\', raw.size())) {
                od::raw_json_string ignored;
                if (auto e = v.get_raw_json_string().get(ignored)) return e;
                out = Value(std::string(raw));
                break;
            }
            std::string_view s;
            if (auto e = v.get_string().get(s)) return e;
            out = Value(std::string(s));
            break;
        }
        case od::json_type::boolean: {
            bool b;
            if (auto e = v.get_bool().get(b)) return e;
            out = Value(b);
            break;
        }
        case od::json_type::null: {
            bool null;
            if (auto e = v.is_null().get(null)) return e;
            if (!null) return simdjson::N_ATOM_ERROR;
            break;
        }
        case od::json_type::array:
        case od::json_type::object: return simdjson::INCORRECT_TYPE;
        }
        place(out, at);
        return simdjson::SUCCESS;
    }

    // Reads the array or object `v` into `out`.
    simdjson::error_code read_container(od::value& v, od::json_type type, const char* at, std::uint32_t depth,
                                        Value& out) {
        if (type == od::json_type::array) {
            od::array array;
            if (auto e = v.get_array().get(array)) return e;
            return read_array(array, at, depth + 1, out);
        }
        od::object object;
        if (auto e = v.get_object().get(object)) return e;
        return read_object(object, at, depth + 1, out);
    }

    static bool is_container(od::json_type type) noexcept {
        return type == od::json_type::array || type == od::json_type::object;
    }

    // The kind of the value whose first character is `c`, as simdjson tells it; the value itself is checked
    // when it is read.
    static od::json_type type_of(char c) noexcept {
        switch (c) {
        case '[': return od::json_type::array;
        case '{': return od::json_type::object;
        case '"': return od::json_type::string;
        case 't':
        case 'f': return od::json_type::boolean;
        case 'n': return od::json_type::null;
        default: return od::json_type::number;
        }
    }

    // Every element (member) is read straight into its place: an array or object read below builds vectors
    // of its own, so the place stays where it is.
    simdjson::error_code read_array(od::array& array, const char* at, std::uint32_t depth, Value& out) {
        if (depth > MAX_DEPTH) {
            too_deep_ = at;
            return simdjson::DEPTH_ERROR;
        }
        Array items;
        items.reserve(expected_.elements[depth]);
        for (auto element : array) {
            od::value v;
            if (auto e = element.get(v)) return e;
            const char* item_at = v.raw_json_token().data();
            const od::json_type type = type_of(*item_at);
            Value& item = items.emplace_back();
            if (auto e = is_container(type) ? read_container(v, type, item_at, depth, item)
                                            : read_scalar(v, type, item_at, item))
                return e;
        }
        expected_.elements[depth] = items.size();
        trim(items);
        out = Value(std::move(items));
        place(out, at);
        return simdjson::SUCCESS;
    }

    simdjson::error_code read_object(od::object& object, const char* at, std::uint32_t depth, Value& out) {
        if (depth > MAX_DEPTH) {
            too_deep_ = at;
            return simdjson::DEPTH_ERROR;
        }
        Object items;
        items.reserve(expected_.members[depth]);
        for (auto found : object) {
            od::field field;
            if (auto e = std::move(found).get(field)) return e;
            od::value& v = field.value();
            const char* item_at = v.raw_json_token().data();
            const od::json_type type = type_of(*item_at);
            Member& m = items.emplace_back();
            // simdjson has checked the name's bytes and the colon after it. A name without escapes (nearly
            // all) is taken from the text: it ends at the last quotation mark before the colon.
            const char* name = reinterpret_cast<const char*>(field.key().raw());
            const char* end = item_at - 1;
            while (*end != ':') --end;
            while (*--end != '"') {}
            if (std::memchr(name, '\\', static_cast<std::size_t>(end - name))) {
                std::string_view key;
                if (auto e = field.unescaped_key().get(key)) return e;
                m.key.assign(key);
            } else {
                m.key.assign(name, static_cast<std::size_t>(end - name));
            }
            if (auto e = is_container(type) ? read_container(v, type, item_at, depth, m.value)
                                            : read_scalar(v, type, item_at, m.value))
                return e;
        }
        expected_.members[depth] = items.size();
        if (options_.duplicates == Duplicates::LastWins) keep_last(items);
        trim(items);
        out = Value(std::move(items));
        place(out, at);
        return simdjson::SUCCESS;
    }

    const char* base_;
    const char* end_;
    ParseOptions options_;
    Expected& expected_;
    const char* too_deep_ = nullptr;
};

struct FastOutcome {
    simdjson::error_code code = simdjson::SUCCESS;
    std::uint32_t offset = NO_OFFSET;  // where simdjson stood when it failed, if known
    bool too_deep = false;
};

FastOutcome parse_fast(std::string_view text, ParseOptions options, Value& out) {
    thread_local FastState state;
    const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
    if (state.capacity < needed) {
        state.buffer.reset(new char[needed]);
        state.capacity = needed;
    }
    std::memcpy(state.buffer.get(), text.data(), text.size());
    std::memset(state.buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    const char* base = state.buffer.get();

    FastOutcome outcome;
    state.expected = Expected{};
    od::document doc;
    outcome.code = state.parser.iterate(base, text.size(), state.capacity).get(doc);
    if (outcome.code == simdjson::SUCCESS) {
        std::size_t root = 0;
        while (root < text.size() && is_white(text[root])) ++root;
        FastReader reader(base, text.size(), options, state.expected);
        outcome.code = reader.read(doc, root, out);
        if (outcome.code != simdjson::SUCCESS) {
            if (const char* deep = reader.too_deep()) {
                outcome.too_deep = true;
                outcome.offset = static_cast<std::uint32_t>(deep - base);
            } else {
                const char* where = nullptr;
                if (doc.current_location().get(where) == simdjson::SUCCESS)
                    outcome.offset = static_cast<std::uint32_t>(where - base);
            }
        }
    }
    if (text.size() > KEEP_CAPACITY) {
        state.parser = od::parser();
        state.buffer.reset();
        state.capacity = 0;
    }
    return outcome;
}

bool is_number_error(simdjson::error_code code) noexcept {
    return code == simdjson::NUMBER_ERROR || code == simdjson::NUMBER_OUT_OF_RANGE;
}

// ---------------------------------------------------------------------------------------------------------
// Second path, for texts simdjson refuses: RapidJSON's reader, driving a handler that builds the tree.
//
// The reader hands numbers and strings to the handler before it moves its own stream past them, so the
// stream's position at those calls is where the value starts; arrays, objects and literals have just been
// read up to their last character when the handler hears of them.

// Moves the members of one object, taken from the end of `members` starting at `base`, into `out`.
void finish_object(std::vector<Member>& members, std::size_t base, Duplicates duplicates, Object& out) {
    auto first = members.begin() + static_cast<std::ptrdiff_t>(base);
    out.reserve(members.size() - base);
    out.assign(std::make_move_iterator(first), std::make_move_iterator(members.end()));
    members.erase(first, members.end());
    if (duplicates == Duplicates::LastWins) keep_last(out);
}

void finish_array(std::vector<Value>& values, std::size_t base, Array& out) {
    auto first = values.begin() + static_cast<std::ptrdiff_t>(base);
    out.reserve(values.size() - base);
    out.assign(std::make_move_iterator(first), std::make_move_iterator(values.end()));
    values.erase(first, values.end());
}

// Elements and members of the arrays and objects still open, in the order read.
struct Stacks {
    std::vector<Value> values;
    std::vector<Member> members;
};

class TreeHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeHandler> {
public:
    TreeHandler(rapidjson::InsituStringStream& stream, ParseOptions options, Stacks& stacks) noexcept
        : stream_(stream), options_(options), stacks_(stacks) {}

    bool Null() { return put(Value(), here() - 4); }
    bool Bool(bool b) { return put(Value(b), here() - (b ? 4 : 5)); }
    // Numbers come as their text (the reader converts none itself) and take the fast path's conversion.
    bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
        const std::uint32_t at = here();
        Value v;
        if (read_number(std::string_view(s, length), v) != NumberFault::None) return fail(NUMBER_RANGE_MESSAGE, at);
        return put(std::move(v), at);
    }
    bool String(const char* s, rapidjson::SizeType length, bool) {
        const std::uint32_t at = here();
        if (!simdjson::validate_utf8(s, length)) return fail(SURROGATE_MESSAGE, at);
        return put(Value(std::string(s, length)), at);
    }
    bool Key(const char* s, rapidjson::SizeType length, bool) {
        if (!simdjson::validate_utf8(s, length)) return fail(SURROGATE_MESSAGE, here());
        key_.assign(s, length);
        return true;
    }
    bool StartArray() { return open(false); }
    bool StartObject() { return open(true); }
    bool EndArray(rapidjson::SizeType) {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        key_ = std::move(frame.key);
        Array items;
        finish_array(stacks_.values, frame.base, items);
        return put(Value(std::move(items)), frame.offset);
    }
    bool EndObject(rapidjson::SizeType) {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        key_ = std::move(frame.key);
        Object items;
        finish_object(stacks_.members, frame.base, options_.duplicates, items);
        return put(Value(std::move(items)), frame.offset);
    }

    Value& root() noexcept { return root_; }
    const std::optional<Failure>& failure() const noexcept { return failure_; }

private:
    struct Frame {
        bool object;
        std::size_t base;
        std::uint32_t offset;
        std::string key;  // the member name the container is the value of, inside an object
    };

    std::uint32_t here() const noexcept { return static_cast<std::uint32_t>(stream_.Tell()); }

    bool fail(std::string_view message, std::uint32_t at) {
        failure_ = Failure{std::string(message), at};
        return false;
    }

    bool open(bool object) {
        const std::uint32_t at = here() - 1;
        if (frames_.size() >= MAX_DEPTH) return fail(DEPTH_MESSAGE, at);
        frames_.push_back(Frame{object, object ? stacks_.members.size() : stacks_.values.size(), at, std::move(key_)});
        return true;
    }

    bool put(Value v, std::uint32_t at) {
        if (options_.offsets) v.set_offset(at);
        if (frames_.empty()) root_ = std::move(v);
        else if (frames_.back().object) stacks_.members.push_back(Member{std::move(key_), std::move(v)});
        else stacks_.values.push_back(std::move(v));
        return true;
    }

    rapidjson::InsituStringStream& stream_;
    ParseOptions options_;
    Stacks& stacks_;
    std::vector<Frame> frames_;
    std::string key_;
    Value root_;
    std::optional<Failure> failure_;
};

std::expected<Value, Failure> parse_exact(std::string_view text, ParseOptions options) {
    // The reader needs a terminating NUL; a NUL inside the text must still count as a character of it. Its
    // UTF-8 check takes the continuation bytes a lead byte announces without looking for the end, so a text
    // that ends in a lead byte must be followed by that many more NULs.
    std::string copy;
    copy.reserve(text.size() + 4);
    copy.append(text);
    copy.append(4, '\0');
    // Read in place (strings and numbers are handed over from the copy): the reader's own stack, which does
    // arithmetic on a null pointer before its first use, then stays unused.
    rapidjson::InsituStringStream stream(copy.data());
    Stacks stacks;
    TreeHandler handler(stream, options, stacks);
    rapidjson::Reader reader;
    constexpr unsigned FLAGS = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseInsituFlag;
    const rapidjson::ParseResult result = reader.Parse<FLAGS>(stream, handler);
    if (!result) {
        if (result.Code() == rapidjson::kParseErrorTermination && handler.failure()) return std::unexpected(*handler.failure());
        return std::unexpected(Failure{words(rapidjson::GetParseError_En(result.Code())),
                                       static_cast<std::uint32_t>(result.Offset())});
    }
    // The reader stops at a NUL byte as if the text ended there.
    if (stream.Tell() < text.size()) {
        return std::unexpected(
            Failure{words(rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular)),
                    static_cast<std::uint32_t>(stream.Tell())});
    }
    return std::move(handler.root());
}

ReadError read_error(std::string_view text, Failure failure) {
    ReadError error{std::move(failure.message), std::nullopt};
    if (failure.offset != NO_OFFSET) error.position = position_of(text, failure.offset);
    return error;
}

}  // namespace

TextPosition position_of(std::string_view text, std::uint32_t offset) {
    const std::size_t end = std::min<std::size_t>(offset, text.size());
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(text.data() + end - p))));) {
        ++line;
        ++p;
        line_start = static_cast<std::size_t>(p - text.data());
    }
    return TextPosition{line, static_cast<std::uint32_t>(end - line_start + 1)};
}

std::string ReadError::to_string() const {
    if (!position) return message;
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

std::expected<Value, ReadError> parse(std::string_view text, ParseOptions options) {
    if (text.size() >= NO_OFFSET) return std::unexpected(ReadError{std::string(TOO_LARGE_MESSAGE), std::nullopt});

    Value out;
    const FastOutcome fast = parse_fast(text, options, out);
    if (fast.code == simdjson::SUCCESS) return out;
    if (fast.too_deep) return std::unexpected(read_error(text, Failure{std::string(DEPTH_MESSAGE), fast.offset}));

    std::expected<Value, Failure> exact = parse_exact(text, options);
    if (!exact) return std::unexpected(read_error(text, std::move(exact.error())));
    if (is_number_error(fast.code)) return std::move(*exact);
    // A text the exact reader takes and simdjson refuses for anything but a number: simdjson has the last word.
    return std::unexpected(read_error(text, Failure{words(simdjson::error_message(fast.code)), fast.offset}));
}

}  // namespace nuv::json
