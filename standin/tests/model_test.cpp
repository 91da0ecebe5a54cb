// The configured models at work, against the loopback OpenAI-compatible test service: answers streamed with
// citations of the passages sent, a stop that ends the model's request, each failure's sentence, the
// connection test and the model list, the proxy, the help assistant, summaries and the qip model's judgement.
// The key never reaches the log.

#include "protocol/json/parse.hpp"
#include "protocol/query_output.hpp"
#include "protocol/conversation_args.hpp"
#include "protocol/settings.hpp"
#include "protocol/settings_args.hpp"
#include "standin/tests/harness.hpp"

#include <fmt/format.h>

#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;

// One run of the test model service, on a port of its own.
class ModelServer {
public:
    // Forks and execs the test service, then waits for its port file. The paths are built before
    // the fork, so the child has nothing left to do but exec; if exec fails it leaves by _exit
    // with 127 and runs none of the test process's cleanup.
    ModelServer() {
        const std::string port_file = (dir_.path() / "port").string(), log = (dir_.path() / "log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(NUV_TEST_MODEL_SERVER, NUV_TEST_MODEL_SERVER, "--port-file", port_file.c_str(), "--log", log.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits at most 400 × 10 ms = 4 s. The service writes the port under a temporary name and
        // renames it, so once the file exists it holds the whole number.
        for (int i = 0; i < 400 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(10ms);
        port_ = std::stoi(read_file(port_file));
    }
    // The service serves until killed, so it has to be ended here; waitpid then reaps it. Members
    // are destroyed after this body, so the process is gone before dir_ is.
    ~ModelServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    int port() const { return port_; }
    // The requests it took and the replies it ended, one JSON object each.
    std::vector<json::Value> log() const {
        // The file is read afresh on each call, so a caller can poll it. A line that does not
        // parse, such as one still being written, is left out and shows up whole on a later call.
        std::vector<json::Value> out;
        std::istringstream in(read_file(dir_.path() / "log"));
        for (std::string line; std::getline(in, line);)
            if (auto v = json::parse(line)) out.push_back(std::move(*v));
        return out;
    }
    // Keeps the lines that have a "method"; the line for an ended stream has "ended" instead. The
    // service logs a request before it replies, so after a reply has come back() is the latest
    // request taken.
    std::vector<json::Value> requests() const {
        std::vector<json::Value> out;
        for (auto& v : log())
            if (v.find("method")) out.push_back(std::move(v));
        return out;
    }

private:
    TempDir dir_;
    pid_t pid_ = 0;
    int port_ = 0;
};

// A missing member and one that is not a string both give "", the same as an empty string.
std::string text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : std::string();
}

// Takes what is already queued and does not wait for more. Received items that are not an event
// envelope are dropped. Tests also call it before an action, to throw away the events of earlier
// steps.
std::vector<protocol::EventEnvelope> drain(client::Broadcast<protocol::EventEnvelope>::Receiver& rx) {
    std::vector<protocol::EventEnvelope> out;
    while (auto r = rx.try_receive())
        if (auto* e = std::get_if<protocol::EventEnvelope>(&*r)) out.push_back(*e);
    return out;
}

protocol::Query question(std::string id, std::string text, std::string kind = "ask") {
    protocol::Query q;
    q.id = std::move(id);
    q.kind = std::move(kind);
    q.question = std::move(text);
    return q;
}

// The base Served is built first and destroyed last, so dir is ready when kb is set, and the model
// service stops before the base is torn down.
struct Modelled : Served {
    ModelServer server;
    fs::path kb = dir.path() / "kb";

    // Two of the three files speak of shade and the third does not; the deep search test counts on
    // exactly two hits for "shade".
    Modelled() {
        write_file(kb / "ferns.md", "# Ferns\n\nFerns grow in shade and keep their spores under the fronds.\n");
        write_file(kb / "moss.md", "# Moss\n\nMoss grows in shade on stones and keeps water like a sponge.\n");
        write_file(kb / "other.md", "# Cars\n\nCars run on roads.\n");
        EXPECT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
    }

    protocol::Settings settings() { return payload_as<protocol::Settings>(*request(rt, c, op::GetSettings{})); }
    // The answer model at the test service, its key stored.
    void configure(const std::string& model, const std::string& key = "good-key",
                   const std::function<void(protocol::Settings&)>& more = {}) {
        // Starts from the current settings, so whatever an earlier step saved, such as a timeout,
        // stays in force.
        auto s = settings();
        s.answer.url = server.url();
        s.answer.model = model;
        s.answer.models = {model};
        // Runs after the answer fields are set, so a test can override them as well as add to
        // them.
        if (more) more(s);
        auto saved = request(rt, c, op::SaveSettings{s, key, "", "", std::nullopt});
        ASSERT_TRUE(saved) << error_to_string(saved.error());
    }
    // Blocks until the whole answer is there; the pieces arrive meanwhile as Progress events on
    // the receiver. A failed request comes back as the error, not as a turn.
    Result<protocol::QueryOutput> ask(const protocol::Query& q) {
        auto r = request(rt, c, op::RunQuery{q}, 60s);
        if (!r) return fail(r.error());
        return payload_as<protocol::QueryOutput>(*r);
    }
    // Gives the success message or the error's sentence as one string, so both are compared alike.
    // A timeout of 0 leaves the stored one; any other value is saved and holds for the later calls
    // of the same test.
    std::string test(const std::string& model, const std::string& key, std::uint64_t timeout = 0) {
        if (timeout) {
            auto s = settings();
            s.timeout_secs = timeout;
            EXPECT_TRUE(request(rt, c, op::SaveSettings{s, "", "", "", std::nullopt}));
        }
        // This configuration goes with the request and is not saved, so the stored answer model
        // stays as it was.
        protocol::ModelConfig config;
        config.url = server.url();
        config.model = model;
        auto r = request(rt, c, op::TestModel{"answer", config, key, std::nullopt}, 60s);
        if (!r) return error_to_string(r.error());
        return payload_as<std::string>(*r);
    }
};

TEST(StandinModel, AnAnswerStreamsFromTheModelAndCitesThePassagesItWasSent) {
    Modelled m;
    m.configure("alpha-small");
    ASSERT_TRUE(m.events);
    drain(*m.events);
    auto out = m.ask(question("q-1", "Where do ferns and moss grow?"));
    ASSERT_TRUE(out) << error_to_string(out.error());
    ASSERT_TRUE(out->conversation);
    const auto& turn = out->conversation->messages.back();
    // The service ends with " and [2]." only when the prompt contains "[2] "; with a single
    // passage the text would be "The answer rests on [1].". So this also shows that a second
    // passage was sent.
    EXPECT_EQ(turn.answer, "The answer rests on [1] and [2].");
    EXPECT_EQ(turn.reasoning, "Looking at the passages.");
    EXPECT_EQ(turn.status, "complete");
    EXPECT_EQ(turn.model, "alpha-small");
    EXPECT_FALSE(turn.error);
    ASSERT_GE(turn.evidence.size(), 2u);
    ASSERT_TRUE(turn.context);
    // 321 and 9 come from a usage chunk with no choices, which the service sends after the one
    // with finish_reason "stop". Reading must go on past the finish for these to be filled.
    EXPECT_EQ(turn.context->input_tokens, std::optional<std::uint64_t>(321));
    EXPECT_EQ(turn.context->output_tokens, std::optional<std::uint64_t>(9));
    EXPECT_GT(turn.context->estimated_input, 0u);
    EXPECT_EQ(turn.context->limit, 65536u);
    EXPECT_EQ(turn.context->reserved_output, 2048u);

    // The prompt numbered the passages as the evidence holds them: [n] is evidence n - 1.
    auto requests = m.server.requests();
    // A snapshot: the follow-up below is not in it, so requests.back() remains the first
    // question's request to the end of the test.
    ASSERT_FALSE(requests.empty());
    // The log holds the request body as a JSON string, so it is parsed a second time to reach its
    // members.
    const std::string body = text(requests.back(), "body");
    auto prompt = json::parse(body);
    ASSERT_TRUE(prompt);
    const auto& messages = prompt->find("messages")->as_array();
    EXPECT_EQ(text(messages.front(), "role"), "system");
    const std::string user = text(messages.back(), "content");
    for (std::size_t i = 0; i < turn.evidence.size(); ++i) {
        const auto at = user.find(fmt::format("[{}] 《{}》", i + 1, turn.evidence[i].title));
        ASSERT_NE(at, std::string::npos) << user;
        // The passage begins on the line after its heading and must stand there in full; compare
        // gives 0 when that stretch of the prompt equals the evidence.
        EXPECT_EQ(user.compare(user.find('\n', at) + 1, turn.evidence[i].content.size(), turn.evidence[i].content), 0);
    }
    EXPECT_NE(user.find("Where do ferns and moss grow?"), std::string::npos);
    EXPECT_EQ(prompt->find("stream")->as_bool(), true);
    EXPECT_EQ(prompt->find("max_tokens")->as_uint(), 2048u);

    // Streamed: the deltas under the question's id make the answer, after the evidence.
    std::string streamed, reasoning;
    for (const auto& e : drain(*m.events))
        if (const auto* p = std::get_if<protocol::Progress>(&e.event); p && p->id == "q-1") {
            // With replace false each delta is appended, so plain concatenation must give the
            // stored answer with nothing lost or repeated.
            EXPECT_FALSE(p->replace);
            if (p->delta) streamed += *p->delta;
            if (p->reasoning_delta) reasoning += *p->reasoning_delta;
        }
    EXPECT_EQ(streamed, turn.answer);
    EXPECT_EQ(reasoning, turn.reasoning);

    // A follow-up carries the earlier turn to the model.
    auto again = question("q-2", "And ferns?");
    again.conversation_id = out->conversation->id;
    auto follow = m.ask(again);
    ASSERT_TRUE(follow) << error_to_string(follow.error());
    // A stored message is a whole turn, question and answer together, so two turns count as 2 here
    // but become four prompt messages: system, first question, first answer, new question.
    EXPECT_EQ(follow->conversation->messages.size(), 2u);
    auto second = json::parse(text(m.server.requests().back(), "body"));
    const auto& history = second->find("messages")->as_array();
    ASSERT_EQ(history.size(), 4u);
    // The earlier question is sent again bare, without the passages that stood beside it the first
    // time.
    EXPECT_EQ(text(history[1], "content"), "Where do ferns and moss grow?");
    EXPECT_EQ(text(history[2], "content"), "The answer rests on [1] and [2].");

    // The key went to the service, and is nowhere in the log or the stored settings.
    EXPECT_EQ(text(requests.back(), "key"), "given");
    EXPECT_EQ(read_file(m.s.data() / "nuv-standin.log").find("good-key"), std::string::npos);
    EXPECT_EQ(protocol::serialize_settings(m.settings()).find("good-key"), std::string::npos);
    // SQLite in WAL mode keeps recent writes in the -wal file until a checkpoint, so the database
    // file alone could miss them.
    EXPECT_EQ((read_file(m.s.data() / "nuv.sqlite") + read_file(m.s.data() / "nuv.sqlite-wal")).find("good-key"), std::string::npos);
}

TEST(StandinModel, AStopEndsTheModelsRequestAndKeepsWhatCame) {
    Modelled m;
    m.configure("endless");
    drain(*m.events);
    // ask blocks until the reply ends, so it runs on a second thread while this one watches for
    // the first delta and cancels. The future of std::async waits in its destructor, so an early
    // return from a failed assertion still waits for ask to finish.
    auto asked = std::async(std::launch::async, [&] { return m.ask(question("q-stop", "ferns?")); });
    bool started = false;
    // Waits up to 5 s for the first piece; a stop sent before it would leave no part of an answer
    // to check.
    for (int i = 0; i < 500 && !started; ++i) {
        for (const auto& e : drain(*m.events))
            if (const auto* p = std::get_if<protocol::Progress>(&e.event); p && p->id == "q-stop" && p->delta) started = true;
        if (!started) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(started);
    ASSERT_TRUE(request(m.rt, m.c, op::CancelQuery{"q-stop"}));
    auto out = asked.get();
    ASSERT_TRUE(out) << error_to_string(out.error());
    const auto& turn = out->conversation->messages.back();
    EXPECT_EQ(turn.status, "stopped");
    EXPECT_TRUE(turn.answer.starts_with("more ")) << turn.answer;
    // The service saw its client go: the reply ended long before its 600 pieces.
    std::optional<json::Value> ended;
    // The service pauses 100 ms before each further piece and may notice the closed connection
    // only at a later write, so its "ended" line can come after the answer does. This polls for up
    // to 3 s.
    for (int i = 0; i < 300 && !ended; ++i) {
        for (auto& v : m.server.log())
            if (text(v, "ended") == "endless") ended = std::move(v);
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ended);
    // 100 pieces would take about 10 s of the full minute; fewer shows that the request itself was
    // ended and not merely ignored.
    EXPECT_LT(ended->find("sent")->as_uint(), 100u);
}

TEST(StandinModel, EachFailureIsASentenceAndACutOffAnswerKeepsItsPart) {
    Modelled m;
    // The service repeats a refused key in its 401 message, so the sentence shown and the log both
    // have to leave that message's key out.
    const std::string bad_key = "sk-wrong-secret-123";
    // The connection test, as the settings dialog makes it.
    EXPECT_EQ(m.test("alpha-small", "good-key"), "连接成功：模型 alpha-small 已回复");
    EXPECT_EQ(m.test("alpha-small", bad_key), "模型服务拒绝了 API 密钥（HTTP 401），请在设置中检查密钥");
    EXPECT_EQ(m.test("missing", "good-key"), "模型服务找不到模型 missing（HTTP 404），请在设置中检查模型名称与接口地址");
    // The 7 is taken from the reply's Retry-After header.
    EXPECT_EQ(m.test("busy", "good-key"), "模型服务请求过于频繁（HTTP 429），请在 7 秒后重试");
    const std::string leaked = m.test("leaky", "good-key");
    EXPECT_EQ(leaked, "模型服务返回错误（HTTP 500）：internal trouble with key ***");
    // This has to come before configure stores a key; afterwards an empty key stands for the
    // stored one and the same call succeeds.
    EXPECT_EQ(m.test("alpha-small", ""), "请在设置中填写问答模型 API 密钥");
    // The service stays silent for 5 s. The limit of 1 s stays saved, so the questions further
    // down run under it too.
    EXPECT_EQ(m.test("slow", "good-key", 1), "模型服务在 1 秒内没有回应，已停止等待");
    {
        protocol::ModelConfig config;
        config.url = "http://127.0.0.1:1/v1";
        config.model = "alpha-small";
        auto r = request(m.rt, m.c, op::TestModel{"answer", config, "good-key", std::nullopt});
        ASSERT_FALSE(r);
        // Only the start is compared, as the reason after the colon depends on the system.
        EXPECT_TRUE(error_to_string(r.error()).starts_with("无法连接模型服务 http://127.0.0.1:1/v1：")) << error_to_string(r.error());
        config.url = "not an address";
        r = request(m.rt, m.c, op::TestModel{"answer", config, "good-key", std::nullopt});
        ASSERT_FALSE(r);
        EXPECT_EQ(error_to_string(r.error()), "模型接口地址无效：not an address");
    }

    // A question meets the same sentences; a reply cut off midway keeps its part, marked.
    m.configure("cutoff");
    // The stream breaks after two pieces, with neither a finish chunk nor [DONE]. As text had
    // already come, ask succeeds and the fault is put in the turn; the refused key below yields no
    // text, and there ask itself fails.
    auto cut = m.ask(question("q-cut", "ferns?"));
    ASSERT_TRUE(cut) << error_to_string(cut.error());
    const auto& turn = cut->conversation->messages.back();
    EXPECT_EQ(turn.answer, "The first part and the second [1]");
    EXPECT_EQ(turn.status, "incomplete");
    EXPECT_EQ(turn.error, std::optional<std::string>("模型的回答在中途中断，已保留收到的部分"));
    m.configure("alpha-small", bad_key);
    auto refused = m.ask(question("q-key", "ferns?"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_to_string(refused.error()), "模型服务拒绝了 API 密钥（HTTP 401），请在设置中检查密钥");

    // A service that does not take a reasoning effort is asked again without it.
    m.configure("no-effort", "good-key", [](protocol::Settings& s) {
        s.model_profiles["no-effort"].reasoning_effort = protocol::ReasoningEffort::High;
    });
    auto plain = m.ask(question("q-effort", "ferns?"));
    ASSERT_TRUE(plain) << error_to_string(plain.error());
    EXPECT_EQ(plain->conversation->messages.back().status, "complete");
    auto requests = m.server.requests();
    ASSERT_GE(requests.size(), 2u);
    // One question makes two requests: the next to last carries the effort and gets a 400, the
    // last is the same question without it.
    EXPECT_NE(text(requests[requests.size() - 2], "body").find("\"reasoning_effort\":\"high\""), std::string::npos);
    EXPECT_EQ(text(requests.back(), "body").find("reasoning_effort"), std::string::npos);

    const std::string log = read_file(m.s.data() / "nuv-standin.log");
    for (const std::string& key : {std::string("good-key"), bad_key}) EXPECT_EQ(log.find(key), std::string::npos) << key;
}

TEST(StandinModel, TheModelListTheStoredKeyAndTheProxy) {
    Modelled m;
    protocol::ModelConfig config;
    config.url = m.server.url();
    auto listed = request(m.rt, m.c, op::ListAnswerModels{config, "good-key", std::nullopt});
    ASSERT_TRUE(listed) << error_to_string(listed.error());
    // The service lists zeta-large, alpha-small, judge; the result comes sorted by name.
    EXPECT_EQ(payload_as<std::vector<std::string>>(*listed), (std::vector<std::string>{"alpha-small", "judge", "zeta-large"}));
    // An empty key is the stored one.
    m.configure("alpha-small");
    EXPECT_EQ(m.test("alpha-small", ""), "连接成功：模型 alpha-small 已回复");

    // Through a proxy: the address is a name nothing resolves here, which only the proxy can reach.
    ModelServer proxy;
    protocol::ModelProxy through;
    through.mode = protocol::ProxyMode::Custom;
    through.url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // The .invalid domain is reserved and never resolves, so a reply can only have come by way of
    // the proxy.
    config.url = "http://models.invalid/v1";
    config.model = "alpha-small";
    auto tested = request(m.rt, m.c, op::TestModel{"answer", config, "good-key", through});
    ASSERT_TRUE(tested) << error_to_string(tested.error());
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].find("proxied")->as_bool());
    EXPECT_EQ(text(seen[0], "path"), "/v1/chat/completions");
    // The stored proxy settings, with a password kept in the key file and not in the settings.
    auto s = m.settings();
    s.answer.url = "http://models.invalid/v1";
    s.model_proxy = through;
    s.model_proxy.username = "me";
    s.model_proxy.password = "proxy-secret";
    // The empty key keeps the one stored by configure, which the question below still needs.
    ASSERT_TRUE(request(m.rt, m.c, op::SaveSettings{s, "", "", "", std::nullopt}));
    auto stored = m.settings();
    EXPECT_TRUE(stored.model_proxy.has_password);
    EXPECT_FALSE(stored.model_proxy.password);
    auto asked = m.ask(question("q-proxy", "ferns?"));
    ASSERT_TRUE(asked) << error_to_string(asked.error());
    EXPECT_EQ(asked->conversation->messages.back().status, "complete");
    // One request from the connection test and one from the question.
    EXPECT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(read_file(m.s.data() / "nuv-standin.log").find("proxy-secret"), std::string::npos);
}

TEST(StandinModel, HelpSummariesAndTheQipJudgementCallTheirModels) {
    Modelled m;
    m.configure("alpha-small", "good-key", [&](protocol::Settings& s) {
        // The qip model has its own address and no authentication, so the answer model's key must
        // not go along with its requests, as the empty "key" below checks.
        s.qip.url = m.server.url();
        s.qip.model = "judge";
        s.qip.auth_mode = protocol::AuthMode::None;
    });
    // The help assistant: the model reads the help documents, never the user's files.
    auto helped = m.ask(question("q-help", "怎么配置模型？", "ask_help"));
    ASSERT_TRUE(helped) << error_to_string(helped.error());
    const auto& turn = helped->conversation->messages.back();
    EXPECT_TRUE(turn.help);
    EXPECT_EQ(turn.status, "complete");
    ASSERT_FALSE(turn.evidence.empty());
    for (const auto& e : turn.evidence) EXPECT_TRUE(e.path.starts_with("nuv-help/")) << e.path;
    EXPECT_EQ(turn.evidence[0].path, "nuv-help/models.md");
    EXPECT_EQ(text(m.server.requests().back(), "body").find("Ferns"), std::string::npos);

    // A deep search: the qip model (no key) says which passages bear on it, in its order.
    auto deep = question("q-deep", "shade", "deep_search");
    auto searched = m.ask(deep);
    ASSERT_TRUE(searched) << error_to_string(searched.error());
    ASSERT_EQ(searched->results.size(), 2u);
    auto judged = m.server.requests().back();
    EXPECT_EQ(text(judged, "model"), "judge");
    EXPECT_EQ(text(judged, "key"), "");
    const std::string asked = text(judged, "body");
    // The judge replies "[2, 1]", so the passage numbered 2 in the prompt becomes results[0] and
    // number 1 becomes results[1]. The prompt therefore holds results[1] before results[0].
    EXPECT_LT(asked.find(searched->results[1].content), asked.find(searched->results[0].content));

    // A summary of search hits, streamed under its own id.
    drain(*m.events);
    auto summary = request(m.rt, m.c, op::SummarizeSearch{"s-1", "shade", searched->results});
    ASSERT_TRUE(summary) << error_to_string(summary.error());
    const auto& written = payload_as<protocol::SearchSummary>(*summary);
    // Both hits are sent as numbered passages, so the service finds "[2] " and cites the two.
    EXPECT_EQ(written.text, "The answer rests on [1] and [2].");
    EXPECT_EQ(written.evidence.size(), 2u);
    EXPECT_EQ(written.context.output_tokens, std::optional<std::uint64_t>(9));
    std::string streamed;
    for (const auto& e : drain(*m.events))
        if (const auto* p = std::get_if<protocol::Progress>(&e.event); p && p->id == "s-1" && p->delta) streamed += *p->delta;
    EXPECT_EQ(streamed, written.text);
}

TEST(StandinModel, WithoutAModelTheAnswerIsTheLabelledExtract) {
    Modelled m;
    // The default settings name a model service but hold no key.
    auto out = m.ask(question("q-x", "ferns shade"));
    ASSERT_TRUE(out) << error_to_string(out.error());
    const auto& turn = out->conversation->messages.back();
    EXPECT_TRUE(turn.answer.starts_with("（本地服务替身的摘录式回答")) << turn.answer;
    EXPECT_EQ(turn.model, "stand-in (extractive)");
    EXPECT_TRUE(m.server.requests().empty());
}

}  // namespace
}  // namespace nuv::standin::testing
