#include "protocol/json/parse.hpp"

#include <simdjson.h>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

// Two readers fill the same tree. simdjson's On-Demand interface reads nearly every text; it refuses whole
// numbers beyond 64 bits, which this toolkit reads as floats, so a text it refuses goes to RapidJSON's
// reader (full-precision numbers, strict UTF-8). RapidJSON's verdict then stands: its tree when simdjson
// stumbled over a number, its message and position when the text is wrong.

namespace nuv::json {

namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view DEPTH_MESSAGE = "recursion limit exceeded";
constexpr std::string_view SURROGATE_MESSAGE = "The surrogate pair in string is invalid";
constexpr std::string_view TOO_LARGE_MESSAGE = "The text is too large";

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
    FastReader(const char* base, ParseOptions options, Expected& expected) noexcept
        : base_(base), options_(options), expected_(expected) {}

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

    static Value number_value(od::number& number, const char* at) noexcept {
        switch (number.get_number_type()) {
        case od::number_type::floating_point_number: return Value(number.get_double());
        case od::number_type::unsigned_integer: return Value(number.get_uint64());
        case od::number_type::signed_integer: break;
        }
        const std::int64_t n = number.get_int64();
        if (n == 0 && *at == '-') return Value(-0.0);
        return Value(n);
    }

    // Reads a string, number, boolean or null into `out`, from a value or from a document whose root it is.
    template <class V>
    simdjson::error_code read_scalar(V& v, od::json_type type, const char* at, Value& out) {
        switch (type) {
        case od::json_type::number: {
            od::number number;
            if (auto e = v.get_number().get(number)) return e;
            out = number_value(number, at);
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
        FastReader reader(base, options, state.expected);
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
// Exact path: RapidJSON's reader with full-precision numbers, driving a handler that builds the tree.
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
    TreeHandler(const rapidjson::StringStream& stream, ParseOptions options, Stacks& stacks) noexcept
        : stream_(stream), options_(options), stacks_(stacks) {}

    bool Null() { return put(Value(), here() - 4); }
    bool Bool(bool b) { return put(Value(b), here() - (b ? 4 : 5)); }
    bool Int(int n) {
        // The reader reports "-0" as the integer 0 through this call alone.
        if (n == 0) return put(Value(-0.0), here());
        return put(Value(n), here());
    }
    bool Uint(unsigned n) { return put(Value(n), here()); }
    bool Int64(std::int64_t n) { return put(Value(n), here()); }
    bool Uint64(std::uint64_t n) { return put(Value(n), here()); }
    bool Double(double d) { return put(Value(d), here()); }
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

    const rapidjson::StringStream& stream_;
    ParseOptions options_;
    Stacks& stacks_;
    std::vector<Frame> frames_;
    std::string key_;
    Value root_;
    std::optional<Failure> failure_;
};

std::expected<Value, Failure> parse_exact(std::string_view text, ParseOptions options) {
    // The reader needs a terminating NUL; a NUL inside the text must still count as a character of it.
    std::string copy(text);
    // The encoding check takes all the continuation bytes a lead byte announces before it looks at them, so a
    // sequence cut off at the very end reads up to three bytes past the text: they must be there (NULs).
    copy.append(3, '\0');
    rapidjson::StringStream stream(copy.c_str());
    Stacks stacks;
    TreeHandler handler(stream, options, stacks);
    rapidjson::Reader reader;
    constexpr unsigned FLAGS = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;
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
