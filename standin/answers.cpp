// What the configured models do: answers written from the passages found, the help assistant's answers from
// the help documents, search summaries, the qip model's judgement of passages in a deep search, the
// connection test and the model list of the settings dialog.

#include "standin/answer_context.hpp"
#include "standin/log.hpp"
#include "standin/service_impl.hpp"

#include <mutex>

namespace nuv::standin {

namespace op = protocol::operation;

namespace {

// Refusals of model_endpoint, returned before any request is made.
constexpr const char* NO_ANSWER_KEY = "请在设置中填写问答模型 API 密钥";
constexpr const char* NO_QIP_KEY = "请在设置中填写 Qip 模型 API 密钥";
constexpr const char* NO_MODEL = "请在设置中填写模型名称";
// A format string with one placeholder for the model name. test_model passes it through
// fmt::runtime, so a mismatched placeholder would show up only when a test succeeds.
constexpr const char* CONNECTED = "连接成功：模型 {} 已回复";

// The stages of a question as the interface shows them.
constexpr const char* STAGE_SEARCHING = "正在检索原文";
// These stage texts are sent as they are in Progress::stage.
constexpr const char* STAGE_JUDGING = "Qip 正在判断相关原文";
constexpr const char* STAGE_ANSWERING = "正在生成回答";
constexpr const char* STAGE_SUMMARIZING = "正在总结";

// What the models read (raw literals with a delimiter: they are no messages the interface shows).
constexpr const char* ANSWER_PROMPT = R"P(你是 NUV Davo 的知识库问答助手。请只根据用户给出的编号资料回答问题。每用到一条资料，就在相应的句子后用方括号标出它的编号，例如 [1]；用到多条时写作 [1][2]。资料中找不到答案时，直接说明没有找到相关内容，不要编造。请使用与问题相同的语言回答，可以使用 Markdown。)P";
// Also asks for bracketed numbers, which are the positions that passage_block writes. Unlike the
// answer prompt, it is not replaced by a model profile's own prompt.
constexpr const char* HELP_PROMPT = R"P(你是 NUV Davo 的帮助助手，只根据用户给出的编号帮助文档回答关于如何使用 NUV Davo 的问题。每用到一条文档，就在相应的句子后用方括号标出它的编号，例如 [1]。帮助文档中没有的内容，请直接说明不知道。请使用与问题相同的语言回答。)P";
constexpr const char* SUMMARY_PROMPT = R"P(你为一次搜索的结果写简短的总结。请只根据用户给出的编号搜索结果，用几句话概括它们与搜索内容相关的要点，每个要点后用方括号标出来源编号，例如 [1]。请使用与搜索内容相同的语言，可以使用 Markdown。)P";
// The form asked for here must match what judge_with_qip reads: the text from the first "[" to the
// next "]".
constexpr const char* JUDGE_PROMPT = R"P(你判断搜索得到的原文是否与问题相关。用户会给出问题和编号的原文。请只回答一个 JSON 数组，按相关程度从高到低列出相关原文的编号，例如 [3, 1]；都不相关时回答 []。不要写其他文字。)P";

// The passages the qip model is asked about in one deep search.
constexpr std::size_t JUDGED = 20;

// Gives "[2] 《Title》 · Heading", then the content and a blank line; the heading part is left out
// when empty. The number is what the model cites, so callers pass the passage's position in the
// evidence plus one.
std::string passage_block(std::size_t number, const protocol::Candidate& c) {
    std::string head = fmt::format(R"P([{}] 《{}》)P", number, c.title);
    if (!c.heading.empty()) head += " · " + c.heading;
    return head + "\n" + c.content + "\n\n";
}

// Streamed pieces go to the interface together, a few times a second: a model sends a piece a token.
class DeltaSink {
public:
    DeltaSink(Service::Impl& s, std::string id, std::string stage, std::string request_id)
        : s_(s), id_(std::move(id)), stage_(std::move(stage)), request_id_(std::move(request_id)) {}
    // Sends what has gathered once 60 ms have passed since the last flush or more than 2048 bytes
    // wait. No timer runs, so a late piece stays in the buffer until the next add or the final
    // flush.
    void add(const model::Delta& d) {
        std::lock_guard lock(m_);
        text_ += d.content;
        reasoning_ += d.reasoning;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ >= std::chrono::milliseconds(60) || text_.size() + reasoning_.size() > 2048) flush_locked(now);
    }
    // Must be called once the model call has returned; the destructor sends nothing, and the last
    // pieces would be lost to the interface.
    void flush() {
        std::lock_guard lock(m_);
        flush_locked(std::chrono::steady_clock::now());
    }

private:
    // Expects m_ to be held. Emitting under the lock keeps the pieces in order when add is called
    // from several threads.
    void flush_locked(std::chrono::steady_clock::time_point now) {
        last_ = now;
        if (text_.empty() && reasoning_.empty()) return;
        protocol::Progress p;
        p.id = id_;
        p.stage = stage_;
        // std::exchange hands the text over and leaves the buffer empty, so no piece is sent
        // twice.
        if (!text_.empty()) p.delta = std::exchange(text_, {});
        if (!reasoning_.empty()) p.reasoning_delta = std::exchange(reasoning_, {});
        s_.emit(std::move(p), request_id_);
    }
    // A reference, so a sink must not outlive the service; here each one is local to a single
    // call.
    Service::Impl& s_;
    std::string id_, stage_, request_id_;
    std::mutex m_;
    std::string text_, reasoning_;
    std::chrono::steady_clock::time_point last_{};
};

// The context of a model call: the budget, the estimate of what was sent and what the model reported.
protocol::AnswerContext model_context(std::uint64_t limit, std::uint64_t reserved, std::uint64_t input,
                                      std::uint64_t omitted_sources, std::uint64_t omitted_history,
                                      const model::ChatReply& reply, std::uint64_t elapsed) {
    // Estimates and the model's own counts are kept side by side: estimated_input comes from this
    // program, while the token counts and generation time are copied from the reply. elapsed
    // covers the caller's whole work, not just the generation.
    protocol::AnswerContext c;
    c.limit = limit;
    c.reserved_output = reserved;
    c.estimated_input = input;
    c.omitted_sources = omitted_sources;
    c.omitted_history = omitted_history;
    c.input_tokens = reply.input_tokens;
    c.output_tokens = reply.output_tokens;
    c.elapsed_ms = elapsed;
    c.generation_ms = reply.generation_ms;
    return c;
}

}  // namespace

// Goes by the configuration alone and does not open the key store, so model_endpoint can still
// fail for a missing key afterwards.
bool usable(const protocol::ModelConfig& config) {
    return config.model.find_first_not_of(" \t\r\n") != std::string::npos &&
           (config.auth_mode == protocol::AuthMode::None || config.has_key);
}

// Gathers what a model call needs from the settings, the stored secrets and whatever the dialog
// passes in. Callers outside the dialog pass an empty key and no proxy, which selects the stored
// ones.
Result<model::Endpoint> Service::Impl::model_endpoint(const protocol::Settings& s, std::string_view kind,
                                                      const protocol::ModelConfig& config, const std::string& typed_key,
                                                      const std::optional<protocol::ModelProxy>& proxy) {
    model::Endpoint e;
    e.url = config.url;
    e.model = config.model;
    while (!e.model.empty() && std::isspace(static_cast<unsigned char>(e.model.back()))) e.model.pop_back();
    while (!e.model.empty() && std::isspace(static_cast<unsigned char>(e.model.front()))) e.model.erase(0, 1);
    // Checked after trimming, so a name of blanks is refused too.
    if (e.model.empty()) return fail(NO_MODEL);
    const bool qip = kind == "qip";
    // Other authentication modes leave the key unset, and a missing key is then no error.
    if (config.auth_mode == protocol::AuthMode::Bearer) {
        // A key typed in the dialog wins over the stored one, so a new key can be tested before it
        // is saved.
        if (!typed_key.empty()) e.key = typed_key;
        else e.key = stored_secret(data_directory, qip ? "qip" : "answer");
        if (!e.key || e.key->empty()) return fail(qip ? NO_QIP_KEY : NO_ANSWER_KEY);
    }
    if (config.headers) e.headers = *config.headers;
    e.reasoning_effort = config.reasoning_effort;
    // Looked up by the trimmed name. A profile's reasoning effort replaces the connection's only
    // when it has one.
    if (auto it = s.model_profiles.find(e.model); it != s.model_profiles.end() && it->second.reasoning_effort)
        e.reasoning_effort = it->second.reasoning_effort;
    // Between one second and one hour: a setting of 0 becomes 1, and 5000 becomes 3600.
    e.timeout = std::chrono::seconds(std::clamp<std::uint64_t>(s.timeout_secs, 1, 3600));
    e.max_tokens = std::max<std::uint64_t>(1, s.answer_output_tokens);
    // The proxy as the settings dialog shows it, or as stored; its password typed anew or kept in the key file.
    const protocol::ModelProxy& p = proxy ? *proxy : s.model_proxy;
    client::ProxyInput input;
    input.mode = p.mode;
    input.url = p.url;
    input.username = p.username;
    input.bypass = p.bypass;
    input.password = p.password;
    // Passed beside the typed password, and has_password tells whether a stored one exists;
    // build_network_proxy makes the choice.
    input.stored_password = stored_secret(data_directory, "proxy");
    input.has_password = input.stored_password.has_value();
    auto built = NUV_TRY(client::build_network_proxy(input));
    e.proxy = std::move(built);
    return e;
}

Result<protocol::Output> Service::Impl::test_model(const op::TestModel& a, RequestContext& context) {
    auto s = NUV_TRY(reading([&](Database& d) { return settings(d); }));
    // Takes the connection as the dialog shows it, not as stored, so unsaved changes are what is
    // tested.
    auto e = NUV_TRY(model_endpoint(s, a.kind, a.config, a.key, a.model_proxy));
    auto answered = model::probe(e, context.cancelled.get());
    if (!answered) {
        log_line(fmt::format("a model test of {} ({}) failed: {}", e.url, e.model, error_to_string(answered.error())));
        return fail(answered.error());
    }
    log_line(fmt::format("a model test of {} ({}) succeeded", e.url, e.model));
    return reply(fmt::format(fmt::runtime(CONNECTED), e.model));
}

Result<protocol::Output> Service::Impl::list_answer_models(const op::ListAnswerModels& a, RequestContext& context) {
    auto s = NUV_TRY(reading([&](Database& d) { return settings(d); }));
    protocol::ModelConfig config = a.config;
    // model_endpoint refuses an empty name, so a placeholder gets the request past that check.
    if (config.model.empty()) config.model = "-";  // the list needs no model
    auto e = NUV_TRY(model_endpoint(s, "answer", config, a.key, a.model_proxy));
    auto ids = NUV_TRY(model::list_models(e, context.cancelled.get()));
    return reply(std::move(ids));
}

// Fits the passages and earlier turns into the context budget, streams the model's reply to the
// interface and returns the finished answer with the passages it could cite. A cancelled call is a
// result with the text so far, not an error.
Result<Service::Impl::ModelAnswer> Service::Impl::answer_with_model(const protocol::Settings& s, const protocol::Query& query,
                                                                    const std::vector<protocol::Message>& earlier,
                                                                    const std::vector<protocol::Candidate>& found,
                                                                    const std::string& request_id,
                                                                    const std::atomic<bool>& cancelled) {
    const auto started = std::chrono::steady_clock::now();
    const bool help = query.kind == "ask_help";
    // A copy, so the choice made for this question does not change the settings.
    protocol::ModelConfig config = s.answer;
    // The model chosen beside the question box, when it is one of the connection's.
    if (!query.model.empty()) config.model = query.model;
    auto e = model_endpoint(s, "answer", config, "", std::nullopt);
    if (!e) return fail(e.error());

    std::string system = help ? HELP_PROMPT : ANSWER_PROMPT;
    // Only answers to ordinary questions take the profile's prompt; help answers keep the built-in
    // one.
    if (auto it = s.model_profiles.find(e->model); !help && it != s.model_profiles.end() && !it->second.system_prompt.empty())
        system = it->second.system_prompt;
    // The passages, best first, as many as the context budget holds beside the output it keeps free; then the
    // earlier turns, latest first, in what is left.
    const std::uint64_t limit = std::max<std::uint64_t>(s.answer_context_tokens, 1024);
    // At most half the budget is kept for output, so a large output setting cannot crowd out the
    // input: with a limit of 8000 and an output of 6000, 4000 are reserved and 4000 remain as
    // room.
    const std::uint64_t reserved = std::min<std::uint64_t>(s.answer_output_tokens, limit / 2);
    const std::uint64_t room = limit - reserved;
    // The system prompt and the question are charged first and are sent even when they exceed the
    // room. The tests below add before comparing, since room - used could wrap round in that case.
    std::uint64_t used = estimated_tokens(system) + estimated_tokens(query.question) + 32;
    ModelAnswer out;
    std::string sources;
    std::uint64_t omitted_sources = 0;
    for (const auto& c : found) {
        // Numbered by its place in out.evidence, so a citation [n] in the answer refers to
        // evidence[n - 1].
        const std::string block = passage_block(out.evidence.size() + 1, c);
        const std::uint64_t cost = estimated_tokens(block);
        // After the first passage that does not fit, the rest are omitted as well, even shorter
        // ones; a weaker passage does not take the place of a better one.
        if (omitted_sources || used + cost > room) {
            ++omitted_sources;
            continue;
        }
        used += cost;
        sources += block;
        out.evidence.push_back(c);
    }
    std::vector<model::ChatMessage> history;
    std::uint64_t omitted_history = 0;
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
        // A turn without an answer is passed over and does not count as omitted.
        if (it->answer.empty()) continue;
        const std::uint64_t cost = estimated_tokens(it->question) + estimated_tokens(it->answer) + 8;
        // Stops at the first turn that does not fit, so the history kept has no gap caused by the
        // budget.
        if (omitted_history || used + cost > room) {
            ++omitted_history;
            continue;
        }
        used += cost;
        // The loop runs from the latest turn back, so inserting at the front restores the order of
        // the conversation, question before answer.
        history.insert(history.begin(), {{"user", it->question}, {"assistant", it->answer}});
    }
    std::vector<model::ChatMessage> messages{{"system", system}};
    messages.insert(messages.end(), history.begin(), history.end());
    // With no passage the model is told so explicitly, instead of receiving an empty list it might
    // fill from its own knowledge.
    std::string ask = sources.empty() ? std::string(help ? R"P(（没有找到相关的帮助文档）)P" : R"P(（没有找到相关资料）)P") + "\n\n"
                                      : std::string(help ? R"P(帮助文档：)P" : R"P(资料：)P") + "\n\n" + sources;
    messages.push_back({"user", ask + R"P(问题：)P" + query.question});

    {
        // Announces the stage before the call, as the first piece of text may take a while.
        protocol::Progress p;
        p.id = query.id;
        p.stage = STAGE_ANSWERING;
        emit(std::move(p), request_id);
    }
    DeltaSink sink(*this, query.id, STAGE_ANSWERING, request_id);
    auto answered = model::chat(*e, messages, [&](const model::Delta& d) { sink.add(d); }, &cancelled);
    // Comes before the error check, so that text received before a failure is still shown.
    sink.flush();
    if (!answered) {
        log_line(fmt::format("an answer from {} ({}) failed: {}", e->url, e->model, error_to_string(answered.error())));
        return fail(answered.error());
    }
    out.text = std::move(answered->text);
    out.reasoning = std::move(answered->reasoning);
    out.model = e->model;
    // Cancelling takes precedence over a reply that was cut off. The reason for a cut is also
    // stored as the error.
    out.status = answered->cancelled ? "stopped" : answered->cut_off ? "incomplete" : "complete";
    out.error = answered->cut_off;
    // Counted afresh from the messages as sent, so it includes the lead-in texts and leaves out
    // the fixed additions used while budgeting.
    std::uint64_t input = 0;
    for (const auto& m : messages) input += estimated_tokens(m.content);
    out.context = model_context(limit, reserved, input, omitted_sources, omitted_history, *answered,
                                elapsed_ms_since(started));
    return out;
}

// Asks the model which of the first passages matter and reorders the list by its reply. A failed
// call is an error, but a cancelled one or an unreadable reply returns the passages unchanged.
Result<std::vector<protocol::Candidate>> Service::Impl::judge_with_qip(const protocol::Settings& s,
                                                                       const protocol::Query& query,
                                                                       std::vector<protocol::Candidate> found,
                                                                       const std::string& request_id,
                                                                       const std::atomic<bool>& cancelled) {
    // Nothing to judge, so neither an endpoint nor a request is needed.
    if (found.empty()) return found;
    auto e = model_endpoint(s, "qip", s.qip, "", std::nullopt);
    if (!e) return fail(e.error());
    // The reply is a short list of numbers, so the answer's output setting is not used here.
    e->max_tokens = 256;
    {
        protocol::Progress p;
        p.id = query.id;
        p.stage = STAGE_JUDGING;
        emit(std::move(p), request_id);
    }
    const std::size_t asked = std::min(found.size(), JUDGED);
    std::string list;
    for (std::size_t i = 0; i < asked; ++i) list += passage_block(i + 1, found[i]);
    auto judged = model::chat(*e, {{"system", JUDGE_PROMPT}, {"user", R"P(问题：)P" + query.question + "\n\n" + R"P(原文：)P" + "\n\n" + list}},
                              nullptr, &cancelled);
    if (!judged) return fail(judged.error());
    if (judged->cancelled) return found;
    // The first JSON array of numbers in the reply; a reply without one leaves the order as it was.
    std::vector<std::size_t> chosen;
    const std::string& t = judged->text;
    // Searching for "]" from the opening bracket on ignores a stray one before it.
    const std::size_t open = t.find('['), close = open == std::string::npos ? open : t.find(']', open);
    if (open == std::string::npos || close == std::string::npos) {
        log_line(fmt::format("the qip model's judgement could not be read: {}", t.substr(0, 200)));
        return found;
    }
    std::size_t n = 0;
    bool digits = false;
    // Runs up to and including the closing bracket, since a number is stored when the first
    // character after it is read; stopping earlier would lose the last one.
    for (std::size_t i = open + 1; i <= close; ++i) {
        if (t[i] >= '0' && t[i] <= '9') {
            n = n * 10 + static_cast<std::size_t>(t[i] - '0');
            digits = true;
        } else {
            // Numbers outside the list and repeats are dropped. With 20 passages asked about, "[3,
            // 1, 3, 42]" gives the indexes 2 and 0.
            if (digits && n >= 1 && n <= asked && std::find(chosen.begin(), chosen.end(), n - 1) == chosen.end())
                chosen.push_back(n - 1);
            n = 0;
            digits = false;
        }
    }
    std::vector<protocol::Candidate> out;
    // Judged passages that the reply does not name are left out.
    for (std::size_t i : chosen) out.push_back(found[i]);
    // Passages beyond the judged ones follow in their old order. With 25 found and the reply "[3,
    // 1]", the result is the third, the first and then the last five.
    for (std::size_t i = asked; i < found.size(); ++i) out.push_back(std::move(found[i]));
    // order becomes the new rank from 0; the score itself stays and is also kept as
    // previous_score.
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].previous_score = out[i].score;
        out[i].order = i;
    }
    return out;
}

// Writes the summary with the model when summaries are enabled and one is usable, and otherwise
// builds an extract from the results. Both ways set the same evidence, text and context.
Result<protocol::Output> Service::Impl::summarize_search(const op::SummarizeSearch& a, RequestContext& context) {
    const auto started = std::chrono::steady_clock::now();
    auto s = reading([&](Database& d) { return settings(d); });
    if (!s) return fail(s.error());
    protocol::SearchSummary out;
    // A setting of 0 still uses one result.
    const std::size_t sources = std::max<std::uint64_t>(1, s->search_summary_sources);
    for (std::size_t i = 0; i < a.results.size() && i < sources; ++i) out.evidence.push_back(a.results[i]);
    protocol::ModelConfig config = s->answer;
    if (!s->search_summary_model.empty()) config.model = s->search_summary_model;
    if (!s->search_summary_enabled || !usable(config)) {
        // No model to write it: the stand-in's extract, labelled.
        out.text = "（本地服务替身的摘录式摘要，未使用语言模型。）";
        out.text += "\n\n";
        for (std::size_t i = 0; i < out.evidence.size(); ++i) {
            const auto& c = out.evidence[i];
            // Takes the first line of the passage, or the whole passage when it has no line break.
            // The number matches the position in the evidence plus one.
            out.text += fmt::format("- {} [{}]\n", c.content.substr(0, c.content.find('\n')), i + 1);
        }
        if (out.evidence.empty()) out.text += "没有可摘要的搜索结果。\n";
        out.context = extract_answer_context(s->answer_context_tokens, {}, a.question, out.evidence, elapsed_ms_since(started));
        protocol::Progress p;
        p.id = a.id;
        p.stage = "done";
        // The whole extract goes out as one piece, as there is nothing to stream.
        p.delta = out.text;
        emit(std::move(p), context.request_id);
        return reply(out);
    }
    // Holds the cancel flag that the model call below watches, so it must live until that call has
    // returned.
    WorkGuard work(*this, a.id, context);
    auto e = model_endpoint(*s, "answer", config, "", std::nullopt);
    if (!e) return fail(e.error());
    std::string list;
    for (std::size_t i = 0; i < out.evidence.size(); ++i) list += passage_block(i + 1, out.evidence[i]);
    std::vector<model::ChatMessage> messages{{"system", SUMMARY_PROMPT},
                                             {"user", R"P(搜索内容：)P" + a.question + "\n\n" + R"P(搜索结果：)P" + "\n\n" + list}};
    DeltaSink sink(*this, a.id, STAGE_SUMMARIZING, context.request_id);
    auto answered = model::chat(*e, messages, [&](const model::Delta& d) {
        // Reasoning is dropped, and a piece that carries nothing else is not passed on.
        if (!d.content.empty()) sink.add({d.content, {}});
    }, work.cancelled.get());
    sink.flush();
    if (!answered) return fail(answered.error());
    // Unlike an answer, a cancelled summary is an error and its partial text is not returned.
    if (answered->cancelled) return fail("已取消");
    out.text = std::move(answered->text);
    // A summary that was cut off is kept, with the reason added in brackets at its end.
    if (answered->cut_off) out.text += "\n\n（" + *answered->cut_off + "）";
    std::uint64_t input = 0;
    for (const auto& m : messages) input += estimated_tokens(m.content);
    const std::uint64_t limit = std::max<std::uint64_t>(s->answer_context_tokens, 1024);
    // The same floor and half-budget rule as for answers. The two zeros stand for omitted sources
    // and history: results beyond the configured number are not counted, and a summary has no
    // earlier turns.
    out.context = model_context(limit, std::min<std::uint64_t>(s->answer_output_tokens, limit / 2), input, 0, 0, *answered,
                                elapsed_ms_since(started));
    return reply(out);
}

}  // namespace nuv::standin
