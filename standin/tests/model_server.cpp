// A loopback OpenAI-compatible model service for the tests: chat completions (streamed as server-sent
// events, or whole), the model list, and the faults a real one shows, chosen by the model asked for:
//   "missing" 404 · "busy" 429 with Retry-After 7 · "slow" silent for 5 s · "cutoff" breaks off after two
//   pieces · "endless" a piece every 100 ms for a minute · "no-effort" 400 while "reasoning_effort" is sent ·
//   "leaky" 500 whose message repeats the key · "judge" answers "[2, 1]" · any other a short answer citing [1]
//   (and [2] when the prompt has a second passage), with a piece of reasoning first.
// Every key but "good-key" is refused with 401; a request without one is taken (as a service without keys does). A request in absolute form (sent to a proxy) is answered as
// well and marked "proxied". Each request is one JSON line in the log: method, path, proxied, model, the
// whole request body, and when its reply ended, whether the client went away first.
//
//   nuv_test_model_server --port-file FILE --log FILE
// It serves on 127.0.0.1 until it is killed.

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string log_file;
std::mutex log_mutex;

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

void log_line(const std::string& line) {
    std::lock_guard lock(log_mutex);
    std::ofstream(log_file, std::ios::app) << line << "\n";
}

// The value of a string member of a flat JSON text ("model": "x"), enough for the requests the service sends.
std::string member(const std::string& body, const std::string& key) {
    const std::string k = "\"" + key + "\"";
    auto at = body.find(k);
    if (at == std::string::npos) return {};
    at = body.find(':', at + k.size());
    if (at == std::string::npos) return {};
    at = body.find('"', at);
    if (at == std::string::npos) return {};
    std::string out;
    for (std::size_t i = at + 1; i < body.size() && body[i] != '"'; ++i) {
        if (body[i] == '\\' && i + 1 < body.size()) ++i;
        out += body[i];
    }
    return out;
}

std::string sse(const std::string& json) { return "data: " + json + "\n\n"; }
std::string piece(const std::string& content, const std::string& reasoning = "") {
    std::string delta = reasoning.empty() ? "{\"content\":" + json_string(content) + "}"
                                          : "{\"reasoning_content\":" + json_string(reasoning) + "}";
    return sse("{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":" + delta +
               ",\"finish_reason\":null}]}");
}

struct Request {
    std::string body;
    std::string path;
    bool proxied = false;
};

// A streamed reply: its pieces, each after a pause, and how it ends.
struct Stream {
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
    bool break_off = false;  // end with a broken connection instead of the last chunk
    std::size_t next = 0;
    std::string pending;
    std::string model;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

ssize_t read_stream(void* cls, uint64_t, char* buf, size_t max) {
    auto* s = static_cast<Stream*>(cls);
    if (s->pending.empty()) {
        if (s->next == s->pieces.size()) return s->break_off ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
        if (s->next > 0 && s->pause.count() > 0) std::this_thread::sleep_for(s->pause);
        s->pending = s->pieces[s->next++];
    }
    const std::size_t n = std::min(max, s->pending.size());
    std::memcpy(buf, s->pending.data(), n);
    s->pending.erase(0, n);
    return static_cast<ssize_t>(n);
}

void free_stream(void* cls) {
    auto* s = static_cast<Stream*>(cls);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s->started).count();
    log_line("{\"ended\":" + json_string(s->model) + ",\"sent\":" + std::to_string(s->next) + ",\"of\":" +
             std::to_string(s->pieces.size()) + ",\"ms\":" + std::to_string(ms) + "}");
    delete s;
}

MHD_Result send_text(MHD_Connection* c, unsigned status, const std::string& type, const std::string& body,
                     const char* retry_after = nullptr) {
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", type.c_str());
    if (retry_after) MHD_add_response_header(r, "Retry-After", retry_after);
    MHD_Result ok = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result send_error(MHD_Connection* c, unsigned status, const std::string& message, const char* retry_after = nullptr) {
    return send_text(c, status, "application/json", "{\"error\":{\"message\":" + json_string(message) + ",\"type\":\"test\"}}",
                     retry_after);
}

MHD_Result answer(MHD_Connection* c, const Request& q, const char* method) {
    const char* auth = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Authorization");
    const std::string key = auth && std::strncmp(auth, "Bearer ", 7) == 0 ? auth + 7 : "";
    const std::string model = member(q.body, "model");
    log_line("{\"method\":" + json_string(method) + ",\"path\":" + json_string(q.path) + ",\"proxied\":" +
             (q.proxied ? "true" : "false") + ",\"model\":" + json_string(model) + ",\"body\":" + json_string(q.body) +
             ",\"key\":" + json_string(key.empty() ? "" : "given") + "}");
    if (auth && key != "good-key") return send_error(c, 401, "Incorrect API key provided: " + key);
    if (q.path == "/v1/models")
        return send_text(c, 200, "application/json",
                         "{\"object\":\"list\",\"data\":[{\"id\":\"zeta-large\"},{\"id\":\"alpha-small\"},{\"id\":\"judge\"}]}");
    if (q.path != "/v1/chat/completions") return send_error(c, 404, "no route " + q.path);
    if (model == "missing") return send_error(c, 404, "The model `missing` does not exist");
    if (model == "busy") return send_error(c, 429, "Rate limit reached", "7");
    if (model == "leaky") return send_error(c, 500, "internal trouble with key " + key);
    if (model == "no-effort" && q.body.find("reasoning_effort") != std::string::npos)
        return send_error(c, 400, "Unrecognized request argument supplied: reasoning_effort");
    if (model == "slow") std::this_thread::sleep_for(std::chrono::seconds(5));
    const bool streamed = q.body.find("\"stream\":true") != std::string::npos;
    if (!streamed) {
        const std::string content = model == "judge" ? "[2, 1]" : "pong";
        return send_text(c, 200, "application/json",
                         "{\"id\":\"c1\",\"object\":\"chat.completion\",\"choices\":[{\"index\":0,\"message\":{\"role\":"
                         "\"assistant\",\"content\":" + json_string(content) + "},\"finish_reason\":\"stop\"}],"
                         "\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":1}}");
    }
    auto* s = new Stream;
    s->model = model;
    if (model == "judge") {
        s->pieces = {piece("[2, "), piece("1]")};
    } else if (model == "cutoff") {
        s->pieces = {piece("The first part "), piece("and the second [1]")};
        s->break_off = true;
    } else if (model == "endless") {
        for (int i = 0; i < 600; ++i) s->pieces.push_back(piece("more "));
        s->pause = std::chrono::milliseconds(100);
    } else {
        const bool two = q.body.find("[2] ") != std::string::npos;
        s->pieces = {piece("", "Looking at the passages."), piece("The answer "), piece("rests on [1]"),
                     piece(two ? " and [2]." : "."),
                     sse("{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
                         "\"finish_reason\":\"stop\"}]}"),
                     sse("{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[],\"usage\":{\"prompt_tokens\":"
                         "321,\"completion_tokens\":9}}"),
                     "data: [DONE]\n\n"};
        s->pause = std::chrono::milliseconds(20);
    }
    MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &read_stream, s, &free_stream);
    MHD_add_response_header(r, "Content-Type", "text/event-stream");
    MHD_add_response_header(r, "Cache-Control", "no-cache");
    MHD_Result ok = MHD_queue_response(c, 200, r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result on_request(void*, MHD_Connection* c, const char* url, const char* method, const char*, const char* data,
                      size_t* size, void** state) {
    auto* q = static_cast<Request*>(*state);
    if (!q) {
        q = new Request;
        std::string path = url;
        // A request sent to a proxy names the whole address.
        if (path.starts_with("http://") || path.starts_with("https://")) {
            q->proxied = true;
            auto slash = path.find('/', path.find("://") + 3);
            path = slash == std::string::npos ? "/" : path.substr(slash);
        }
        q->path = path;
        *state = q;
        return MHD_YES;
    }
    if (*size) {
        q->body.append(data, *size);
        *size = 0;
        return MHD_YES;
    }
    return answer(c, *q, method);
}

void on_completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Request*>(*state);
    *state = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::string port_file;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port-file") == 0) port_file = argv[i + 1];
        else if (std::strcmp(argv[i], "--log") == 0) log_file = argv[i + 1];
    }
    if (port_file.empty() || log_file.empty()) {
        std::fprintf(stderr, "usage: nuv_test_model_server --port-file FILE --log FILE\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    MHD_Daemon* d = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr, nullptr,
                                     &on_request, nullptr, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&where),
                                     MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr, MHD_OPTION_END);
    if (!d) {
        std::fprintf(stderr, "nuv_test_model_server: cannot listen\n");
        return 1;
    }
    const auto* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
    {
        const std::string tmp = port_file + ".tmp";
        std::ofstream(tmp) << info->port << "\n";
        std::rename(tmp.c_str(), port_file.c_str());
    }
    while (true) ::pause();
}
