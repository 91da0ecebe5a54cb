// Calls of an OpenAI-compatible model service (see model.hpp).
#include "standin/model.hpp"

#include "client/http/client.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"
#include "standin/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace nuv::standin::model {

namespace {

// The sentences are filled in by position through fmt::runtime, so the compiler does not check
// them: a placeholder without a matching argument throws fmt::format_error when that failure is
// reported.
constexpr const char* KEY_REFUSED = "模型服务拒绝了 API 密钥（HTTP {}），请在设置中检查密钥";
constexpr const char* MODEL_NOT_FOUND = "模型服务找不到模型 {}（HTTP 404），请在设置中检查模型名称与接口地址";
constexpr const char* NO_MODEL_LIST = "模型服务不提供模型列表（HTTP 404），请检查接口地址";
constexpr const char* RATE_LIMITED_WAIT = "模型服务请求过于频繁（HTTP 429），请在 {} 秒后重试";
constexpr const char* RATE_LIMITED = "模型服务请求过于频繁（HTTP 429），请稍后重试";
constexpr const char* SERVICE_ERROR = "模型服务返回错误（HTTP {}）：{}";
constexpr const char* SERVICE_ERROR_BARE = "模型服务返回错误（HTTP {}）";
constexpr const char* OPTIONS_REFUSED = "模型服务不接受请求的参数（HTTP 400）";
constexpr const char* EMPTY_REPLY = "模型服务的回复是空的";
constexpr const char* NO_ANSWER_IN_TIME = "模型服务在 {} 秒内没有回应，已停止等待";
constexpr const char* UNREACHABLE = "无法连接模型服务 {}：{}";
constexpr const char* BAD_ADDRESS = "模型接口地址无效：{}";
constexpr const char* UNREADABLE_REPLY = "模型服务的回复无法读取：{}";
constexpr const char* CUT_OFF = "模型的回答在中途中断，已保留收到的部分";
constexpr const char* AT_LENGTH_LIMIT = "回答达到输出长度上限（{} tokens），已保留收到的部分";

// The most of an error reply that is read, and of the service's own words that are shown.
constexpr std::size_t ERROR_BODY = 64 * 1024;
constexpr std::size_t DETAIL = 300;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Headers a connection's own list may not set: the request itself sets them, and the key goes by its mode.
bool reserved_header(const std::string& name) {
    static const std::set<std::string> names{"authorization", "host", "content-length", "transfer-encoding",
                                             "connection", "content-type"};
    return names.count(lower(name)) > 0;
}

std::string effort_name(protocol::ReasoningEffort e) {
    switch (e) {
        case protocol::ReasoningEffort::None: return "none";
        case protocol::ReasoningEffort::Low: return "low";
        case protocol::ReasoningEffort::Medium: return "medium";
        // "max" is the highest effort the settings offer; the OpenAI form's highest is "high".
        default: return "high";
    }
}

// Null for a missing member and for a value that is not an object; text_of and count_of accept
// that null and give back an empty result.
const json::Value* member(const json::Value& v, std::string_view key) {
    return v.is_object() ? v.find(key) : nullptr;
}
std::string text_of(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); }
std::optional<std::uint64_t> count_of(const json::Value* v) {
    if (v && v->is_uint()) return v->as_uint();
    return std::nullopt;
}

// A character-safe cut of a text the service sent.
std::string shortened(std::string text) {
    if (text.size() <= DETAIL) return text;
    // Bytes of the form 10xxxxxx continue a character in UTF-8, so the cut steps back to where one
    // starts: if a three-byte character fills bytes 299 to 301, `end` goes from 300 to 299 and the
    // whole character is dropped.
    std::size_t end = DETAIL;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    text.resize(end);
    return text + "…";
}

// What the service said in its error reply ({"error": {"message"}}, {"error": "…"}, {"message"}), else its body.
std::string service_words(const std::string& body) {
    if (auto v = json::parse(body); v && v->is_object()) {
        const json::Value* e = member(*v, "error");
        if (e && e->is_string()) return e->as_string();
        if (e && e->is_object()) {
            if (auto m = text_of(member(*e, "message")); !m.empty()) return m;
        }
        if (auto m = text_of(member(*v, "message")); !m.empty()) return m;
        if (auto m = text_of(member(*v, "detail")); !m.empty()) return m;
    }
    // Reached for a body that is not JSON, such as a proxy's HTML page, and for an object without
    // usable words in these members; line feeds become spaces so that the words fit in one
    // sentence.
    std::string t = body;
    std::replace(t.begin(), t.end(), '\n', ' ');
    return t;
}

std::string header_of(const std::vector<client::Header>& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

// The sentence for a reply of a status other than 200.
Error status_error(const Endpoint& e, long status, const std::vector<client::Header>& headers, const std::string& body,
                   bool listing) {
    if (status == 401 || status == 403) return Error(fmt::format(fmt::runtime(KEY_REFUSED), status));
    if (status == 404) return Error(listing ? std::string(NO_MODEL_LIST) : fmt::format(fmt::runtime(MODEL_NOT_FOUND), e.model));
    if (status == 429) {
        const std::string wait = header_of(headers, "retry-after");
        // Retry-After may also be an HTTP date, which fails the digit test and gets the sentence
        // without a number. Fewer than 7 digits keeps std::stoul from overflowing: "30" becomes 30
        // seconds, "10000000" is not shown.
        if (!wait.empty() && std::all_of(wait.begin(), wait.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            wait.size() < 7)
            return Error(fmt::format(fmt::runtime(RATE_LIMITED_WAIT), std::stoul(wait)));
        return Error(RATE_LIMITED);
    }
    // The key is masked before the cut: cut first, and a key lying across the 300-byte limit would
    // leave a piece that without_key no longer recognises.
    std::string words = shortened(without_key(service_words(body), e.key));
    if (words.find_first_not_of(" \t\r\n") == std::string::npos) return Error(fmt::format(fmt::runtime(SERVICE_ERROR_BARE), status));
    return Error(fmt::format(fmt::runtime(SERVICE_ERROR), status, words));
}

// The sentence for an exchange that failed before a reply: no connection, no answer in time.
Error transfer_error(const Endpoint& e, const client::HttpError& failure) {
    const std::string detail = without_key(failure.detail, e.key);
    switch (failure.kind) {
        case client::HttpFailure::Timeout:
            return Error(fmt::format(fmt::runtime(NO_ANSWER_IN_TIME), e.timeout.count()));
        case client::HttpFailure::BadRequest: return Error(fmt::format(fmt::runtime(BAD_ADDRESS), e.url));
        case client::HttpFailure::Cancelled:
        case client::HttpFailure::BodyStopped: return Error("已取消");
        default: return Error(fmt::format(fmt::runtime(UNREACHABLE), e.url, detail));
    }
}

// The client for one call: the proxy chosen for the address, and no redirects (a key never follows one).
client::HttpClient http_client(const Endpoint& e, bool streamed) {
    client::HttpClientOptions o;
    // The connect wait is the endpoint's timeout capped at 15 seconds: a timeout of 5 gives 5000
    // ms, the default 120 gives 15000.
    o.connect_timeout = std::chrono::milliseconds(std::min<std::int64_t>(15'000, e.timeout.count() * 1000));
    // A streamed answer may rightly run longer than the timeout, so chat bounds the silence
    // between bytes with idle_timeout instead; a plain call must be over within the timeout.
    o.total_timeout = streamed ? std::chrono::milliseconds(0) : std::chrono::milliseconds(e.timeout.count() * 1000);
    o.proxy = e.proxy;
    return client::HttpClient(std::move(o));
}

std::vector<client::Header> request_headers(const Endpoint& e, bool streamed) {
    // Content-Type has to stay the first entry: list_models, which sends no body, removes it by
    // position.
    std::vector<client::Header> h{{"Content-Type", "application/json"},
                                  {"Accept", streamed ? "text/event-stream" : "application/json"}};
    if (e.key) h.emplace_back("Authorization", "Bearer " + *e.key);
    for (const auto& [name, value] : e.headers)
        if (!reserved_header(name)) h.emplace_back(name, value);
    return h;
}

Result<void> check_address(const Endpoint& e) {
    auto url = client::parse_url(address(e.url, "models"));
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty())
        return fail(fmt::format(fmt::runtime(BAD_ADDRESS), e.url));
    return {};
}

// Which optional parts the next request carries. One Body lives through all attempts of a call;
// refuses_option only ever clears flags, so a member the service refused stays out of the later
// attempts.
struct Body {
    bool stream = true;
    bool effort = true;
    bool usage = true;
};

std::string chat_body(const Endpoint& e, const std::vector<ChatMessage>& messages, const Body& b, std::uint64_t max_tokens) {
    json::Value v(json::Object{});
    v.push("model", json::Value(e.model));
    json::Array list;
    for (const auto& m : messages) {
        json::Value one(json::Object{});
        one.push("role", json::Value(m.role));
        one.push("content", json::Value(m.content));
        list.push_back(std::move(one));
    }
    v.push("messages", json::Value(std::move(list)));
    v.push("stream", json::Value(b.stream));
    // OpenAI's API allows stream_options only together with streaming, so probe does not send it
    // although its `usage` flag starts out true.
    if (b.stream && b.usage) {
        json::Value options(json::Object{});
        options.push("include_usage", json::Value(true));
        v.push("stream_options", std::move(options));
    }
    v.push("max_tokens", json::Value(max_tokens));
    if (b.effort && e.reasoning_effort) v.push("reasoning_effort", json::Value(effort_name(*e.reasoning_effort)));
    return json::to_text(v);
}

// A 400 that names one of the optional members: the service does not take it, and the call goes again
// without it.
bool refuses_option(long status, const std::string& body, Body& b) {
    // 422 is treated like 400, as some services report an invalid parameter that way. The test is
    // a plain search of the lowered body: "Unknown field: Reasoning_Effort" clears `effort`. True
    // is returned only if a flag changed, so a second refusal for the same reason ends the
    // retries.
    if (status != 400 && status != 422) return false;
    const std::string l = lower(body);
    bool changed = false;
    if (b.effort && l.find("reasoning") != std::string::npos) b.effort = false, changed = true;
    if (b.usage && l.find("stream_options") != std::string::npos) b.usage = false, changed = true;
    return changed;
}

// Server-sent events, fed as the bytes come: each event's data lines joined.
class EventStream {
public:
    // Pieces may end anywhere, even inside a character, so only lines closed by a line feed are
    // handled and the rest waits in buffer_. Fed `data: {"a"` and then `:1}` with two line feeds,
    // it calls on_event once, with `{"a":1}`. Lines that do not start with "data:", such as
    // comments and event names, are skipped.
    template <class F>
    void feed(std::string_view bytes, F&& on_event) {
        buffer_.append(bytes);
        std::size_t start = 0;
        while (true) {
            std::size_t nl = buffer_.find('\n', start);
            if (nl == std::string::npos) break;
            std::string_view line(buffer_.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            start = nl + 1;
            if (line.empty()) {
                // std::exchange hands the event over and leaves data_ empty for the next one; a
                // blank line with no data before it, such as a second one in a row, raises
                // nothing.
                if (has_data_) on_event(std::exchange(data_, {}));
                has_data_ = false;
            } else if (line.starts_with("data:")) {
                line.remove_prefix(5);
                if (line.starts_with(' ')) line.remove_prefix(1);
                if (has_data_) data_ += '\n';
                data_.append(line);
                has_data_ = true;
            }
        }
        buffer_.erase(0, start);
    }
    // What stands after the last blank line, when the stream ends without one.
    template <class F>
    void finish(F&& on_event) {
        // The first line feed closes a line left unfinished, the second closes its event; with
        // nothing pending both count as blank lines and do nothing.
        feed("\n\n", on_event);
    }

private:
    std::string buffer_, data_;
    // Kept apart from data_.empty() because a bare "data:" line is an event too, with empty text.
    bool has_data_ = false;
};

}  // namespace

// Spaces and slashes at the end go first, then spaces at the start: " host/v1// " with "models"
// gives "host/v1/models".
std::string address(const std::string& base, std::string_view path) {
    std::string b = base;
    while (!b.empty() && (b.back() == '/' || b.back() == ' ')) b.pop_back();
    std::size_t lead = 0;
    while (lead < b.size() && b[lead] == ' ') ++lead;
    return b.substr(lead) + "/" + std::string(path);
}

std::string without_key(std::string text, const std::optional<std::string>& key) {
    // An empty key would match at every position and the loop would never end; a very short one
    // would blank out ordinary words. Keys under four characters are therefore not looked for.
    if (!key || key->size() < 4) return text;
    for (std::size_t at = text.find(*key); at != std::string::npos; at = text.find(*key, at + 3)) text.replace(at, key->size(), "***");
    return text;
}

Result<ChatReply> chat(const Endpoint& e, const std::vector<ChatMessage>& messages,
                       const std::function<void(const Delta&)>& on_delta, const std::atomic<bool>* cancel) {
    NUV_TRY(check_address(e));
    Body shape;
    // Two members can be dropped, so the worst case is three calls: one refused for the reasoning
    // effort, one for stream_options, and a last one with neither. A refusal of that one finds no
    // flag to clear and ends in status_error.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ChatReply reply;
        long status = 0;
        std::vector<client::Header> headers;
        std::string error_body, plain_body;
        bool event_stream = true;
        bool done = false, any = false;
        std::optional<std::string> finish;
        std::optional<std::string> unreadable;
        std::chrono::steady_clock::time_point first{};
        EventStream events;
        auto on_event = [&](std::string data) {
            if (data == "[DONE]") {
                done = true;
                return;
            }
            auto v = json::parse(data);
            if (!v || !v->is_object()) {
                if (!unreadable) unreadable = shortened(data);
                return;
            }
            any = true;
            // With include_usage the counts come in a last event whose "choices" is empty, so they
            // have to be read before the check that returns on empty choices.
            if (const json::Value* usage = member(*v, "usage"); usage && usage->is_object()) {
                if (auto n = count_of(member(*usage, "prompt_tokens"))) reply.input_tokens = n;
                if (auto n = count_of(member(*usage, "completion_tokens"))) reply.output_tokens = n;
            }
            const json::Value* choices = member(*v, "choices");
            if (!choices || !choices->is_array() || choices->as_array().empty()) {
                if (const json::Value* err = member(*v, "error"); err && !unreadable)
                    unreadable = shortened(without_key(service_words(data), e.key));
                return;
            }
            const json::Value& choice = choices->as_array().front();
            // Read before the text: the closing event typically has an empty delta, such as
            // {"delta": {}, "finish_reason": "stop"}, and returns below without reaching on_delta.
            if (auto f = text_of(member(choice, "finish_reason")); !f.empty()) finish = f;
            const json::Value* delta = member(choice, "delta");
            if (!delta) delta = member(choice, "message");
            if (!delta) return;
            Delta d;
            d.content = text_of(member(*delta, "content"));
            d.reasoning = text_of(member(*delta, "reasoning_content"));
            if (d.reasoning.empty()) d.reasoning = text_of(member(*delta, "reasoning"));
            if (d.content.empty() && d.reasoning.empty()) return;
            // A default time_point means no text yet. The clock starts with the first text, so the
            // wait before it is not part of generation_ms.
            if (first == std::chrono::steady_clock::time_point{}) first = std::chrono::steady_clock::now();
            reply.text += d.content;
            reply.reasoning += d.reasoning;
            if (on_delta) on_delta(d);
        };

        client::HttpRequest request;
        request.method = "POST";
        request.url = address(e.url, "chat/completions");
        request.headers = request_headers(e, true);
        request.body = chat_body(e, messages, shape, e.max_tokens);
        request.cancel = cancel;
        request.idle_timeout = std::chrono::milliseconds(e.timeout.count() * 1000);
        request.on_reply = [&](long s, const std::vector<client::Header>& h) {
            status = s;
            headers = h;
            const std::string type = lower(header_of(h, "content-type"));
            // A reply without a type is taken as a stream; searching within the value also accepts
            // "text/event-stream; charset=utf-8".
            event_stream = type.empty() || type.find("text/event-stream") != std::string::npos;
        };
        request.on_body = [&](std::span<const std::uint8_t> bytes) {
            if (cancel && cancel->load()) return false;
            std::string_view piece(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (status != 200) {
                if (error_body.size() < ERROR_BODY) error_body.append(piece.substr(0, ERROR_BODY - error_body.size()));
            } else if (event_stream) {
                events.feed(piece, on_event);
            } else if (plain_body.size() < (64u << 20)) {
                plain_body.append(piece);
            }
            return true;
        };
        auto started = std::chrono::steady_clock::now();
        auto result = http_client(e, true).send(std::move(request));
        if (result && status == 0) status = result->status, headers = result->headers;
        auto end_generation = [&] {
            if (first != std::chrono::steady_clock::time_point{})
                reply.generation_ms = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first).count());
        };
        (void)started;
        // Checked before `result`, because a cancelled exchange can come back as a failure too;
        // the caller gets a successful reply with the text so far, not an error.
        if (cancel && cancel->load()) {
            end_generation();
            reply.cancelled = true;
            return reply;
        }
        if (!result) {
            end_generation();
            // Once a readable event has come, a broken exchange is a shortened reply and not an
            // error; before that there is nothing to keep, and the failure is reported.
            if (status == 200 && (any || !reply.text.empty())) {
                // Cut off midway: what came is kept.
                log_line(fmt::format("a model reply from {} broke off: {}", e.url, without_key(result.error().detail, e.key)));
                reply.cut_off = CUT_OFF;
                return reply;
            }
            return fail(transfer_error(e, result.error()));
        }
        if (status != 200) {
            // A repeat cannot show the user the same text twice: with a status other than 200 the
            // bytes go to error_body, so on_delta has not been called.
            if (refuses_option(status, error_body, shape)) continue;
            return fail(status_error(e, status, headers, error_body, false));
        }
        if (!event_stream) {
            // A service that answers the whole reply at once.
            on_event(plain_body);
            // A whole reply carries no "[DONE]"; without this, one lacking finish_reason would be
            // marked as cut off.
            done = true;
        } else {
            events.finish(on_event);
        }
        end_generation();
        if (!any && unreadable) return fail(fmt::format(fmt::runtime(UNREADABLE_REPLY), *unreadable));
        if (!any) return fail(EMPTY_REPLY);
        // Reaching the token limit is checked first, as such a stream also ends with "[DONE]" and
        // would otherwise look complete. After that either a finish reason or "[DONE]" is enough
        // for a proper end.
        if (finish == std::optional<std::string>("length"))
            reply.cut_off = fmt::format(fmt::runtime(AT_LENGTH_LIMIT), e.max_tokens);
        else if (!done && !finish)
            reply.cut_off = CUT_OFF;
        return reply;
    }
    return fail(OPTIONS_REFUSED);
}

Result<std::string> probe(const Endpoint& e, const std::atomic<bool>* cancel) {
    NUV_TRY(check_address(e));
    Body shape;
    shape.stream = false;
    // With streaming off, stream_options is not sent, so the reasoning effort is the one member
    // left to drop and two calls are enough.
    for (int attempt = 0; attempt < 2; ++attempt) {
        client::HttpRequest request;
        request.method = "POST";
        request.url = address(e.url, "chat/completions");
        request.headers = request_headers(e, false);
        request.body = chat_body(e, {{"user", "ping"}}, shape, 16);
        request.cancel = cancel;
        request.max_body = 1u << 20;
        auto result = http_client(e, false).send(std::move(request));
        if (!result) return fail(transfer_error(e, result.error()));
        if (result->status != 200) {
            if (refuses_option(result->status, result->body, shape)) continue;
            return fail(status_error(e, result->status, result->headers, result->body, false));
        }
        auto v = json::parse(result->body);
        const json::Value* choices = v ? member(*v, "choices") : nullptr;
        if (!choices || !choices->is_array() || choices->as_array().empty())
            return fail(fmt::format(fmt::runtime(UNREADABLE_REPLY), shortened(without_key(result->body, e.key))));
        const json::Value* message = member(choices->as_array().front(), "message");
        // Empty text still counts as success: a missing message or a "content" that is null, as
        // when the 16 tokens went into reasoning, proves the connection as well.
        return message ? text_of(member(*message, "content")) : std::string();
    }
    return fail(OPTIONS_REFUSED);
}

Result<std::vector<std::string>> list_models(const Endpoint& e, const std::atomic<bool>* cancel) {
    NUV_TRY(check_address(e));
    client::HttpRequest request;
    request.url = address(e.url, "models");
    request.headers = request_headers(e, false);
    request.headers.erase(request.headers.begin());  // no body, no type
    request.cancel = cancel;
    request.max_body = 16u << 20;
    auto result = http_client(e, false).send(std::move(request));
    if (!result) return fail(transfer_error(e, result.error()));
    if (result->status != 200) return fail(status_error(e, result->status, result->headers, result->body, true));
    auto v = json::parse(result->body);
    if (!v) return fail(fmt::format(fmt::runtime(UNREADABLE_REPLY), shortened(without_key(result->body, e.key))));
    // Accepts three forms: a bare array, {"data": […]} as OpenAI sends it, and {"models": […]}.
    // `list` points into `v`, which has to outlive it.
    const json::Value* list = v->is_array() ? &*v : member(*v, "data");
    if (!list) list = member(*v, "models");
    if (!list || !list->is_array()) return fail(fmt::format(fmt::runtime(UNREADABLE_REPLY), shortened(result->body)));
    // The set sorts the ids and drops repeats: ["b", {"id": "a"}, {"name": "b"}] gives "a", "b".
    // An entry with neither an id nor a name is left out.
    std::set<std::string> ids;
    for (const auto& m : list->as_array()) {
        if (m.is_string()) ids.insert(m.as_string());
        else if (auto id = text_of(member(m, "id")); !id.empty()) ids.insert(id);
        else if (auto name = text_of(member(m, "name")); !name.empty()) ids.insert(name);
    }
    return std::vector<std::string>(ids.begin(), ids.end());
}

}  // namespace nuv::standin::model
