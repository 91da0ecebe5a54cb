// Which work answers each request kind, and the replies of the kinds the stand-in declines or answers with
// an honest empty result.

#include "protocol/chat_import.hpp"
#include "protocol/docling.hpp"
#include "protocol/explore.hpp"
#include "protocol/fold.hpp"
#include "protocol/note.hpp"
#include "protocol/snapshot.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"
#include "platform/paths.hpp"
#include "src/imports/photos.hpp"
#include "standin/answer_context.hpp"
#include "standin/files.hpp"
#include "standin/help.hpp"
#include "standin/images.hpp"
#include "standin/log.hpp"
#include "standin/scenario.hpp"
#include "standin/service_impl.hpp"

#include <sodium.h>

#include <fcntl.h>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace nuv::standin {

namespace op = protocol::operation;

namespace {

// The passages a deep search answers with when no page is asked for.
constexpr std::size_t DEEP_RESULTS = 500;

// The reply of a result's value, or its error.
template <class T>
Result<protocol::Output> as_reply(Result<T> r) {
    // The value is moved out of the result, so the same helper serves every handler whose work
    // ends in one value: a failure passes through with its message and cause unchanged, and a
    // success becomes the reply of the value's own type.
    if (!r) return fail(std::move(r.error()));
    return reply(std::move(*r));
}
// The unit reply once the step succeeded, or its error.
template <class T>
Result<protocol::Output> as_unit(Result<T> r) {
    if (!r) return fail(std::move(r.error()));
    return unit_reply();
}

// The text reply of a path that the desktop goes on to open: a path that is not UTF-8 cannot be handed over
// (shown with U+FFFD it would name another file), so it is refused.
Result<protocol::Output> as_path(Result<fs::path> r) {
    if (!r) return fail(std::move(r.error()));
    // The two strings differ exactly when showing the path had to alter it. A name holding the
    // lone byte 0xff, for example, is shown with a replacement character, no longer equals the
    // native bytes and is refused; a valid name compares equal and goes out as it is.
    if (shown(*r) != r->native()) return fail(fmt::format(fmt::runtime(TEXT_NAME_NOT_UTF8), shown(*r)));
    return reply(r->string());
}

// Inherits the call operator of each lambda and brings them all into one overload set, so
// std::visit picks a handler by the type of the operation. An exact match that is not a template
// is preferred to a generic lambda, which is what lets `handle` end with a catch-all.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Deduces the base classes from the lambdas written between the braces, whose types have no name
// that could be spelled out.
template <class... F>
Overload(F...) -> Overload<F...>;

// The entry name of the MinerU key of a provider, as the configuration export looks it up.
std::string mineru_entry(protocol::MineruProvider provider) {
    // Both saving and clearing a key go through this function, so they agree on the entry. There
    // is one entry per provider: saving a key for one leaves the keys of the others in the file. A
    // provider value without a case of its own shares the last entry.
    switch (provider) {
        case protocol::MineruProvider::Official: return "mineru:official";
        case protocol::MineruProvider::Local: return "mineru:local";
        default: return "mineru:302";
    }
}

// Replaces the value in place when the entry exists and appends it otherwise, so adding a key
// twice leaves one entry. `secrets` has to be an object, which `read_secrets` guarantees even when
// there is no usable file.
void put_secret(json::Value& secrets, std::string_view key, std::string value) {
    for (auto& m : secrets.as_object())
        if (m.key == key) {
            m.value = json::Value(std::move(value));
            return;
        }
    secrets.push(std::string(key), json::Value(std::move(value)));
}

// A cleared key leaves the secrets file, not only the settings' flag.
Result<void> forget_secret(const fs::path& data_directory, std::string_view key) {
    // The file is read, changed in memory and written back whole, with no lock taken here: the
    // handlers that call this hold the service's mutex, and a caller without it could lose an
    // entry written in between.
    fs::path file = data_directory / SECRETS_FILE;
    json::Value secrets = read_secrets(file);
    // `o` refers into `secrets`, so erasing from it changes the value that is written below. An
    // entry that is not there erases nothing, and the call still succeeds once the file is
    // written.
    json::Object& o = secrets.as_object();
    std::erase_if(o, [&](const json::Member& m) { return m.key == key; });
    return replace_file(file, json::to_text(secrets), 0600, "无法保存密钥");
}

// Keys and credentials live in a file that only the owner may read; the settings carry "is stored" flags.
// An empty key keeps the stored one; credentials given for a server replace that server's.
Result<void> store_secrets(const fs::path& data_directory, const op::SaveSettings& s) {
    // Every change is made on one value in memory and written once at the end, so the keys of one
    // save reach the file together. As in `forget_secret`, the caller holds the service's mutex.
    fs::path file = data_directory / SECRETS_FILE;
    json::Value secrets = read_secrets(file);
    if (!s.answer_key.empty()) put_secret(secrets, "answer", s.answer_key);
    if (!s.qip_key.empty()) put_secret(secrets, "qip", s.qip_key);
    // The entry is chosen by the provider in the settings being saved, not by the one stored
    // before. Changing the provider and typing a key in one save therefore files the key under the
    // new provider.
    if (!s.mineru_key.empty()) put_secret(secrets, mineru_entry(s.settings.mineru.provider), s.mineru_key);
    // A proxy password typed anew (empty: the stored one stays), where the desktop's own client reads it.
    if (s.settings.model_proxy.password && !s.settings.model_proxy.password->empty())
        put_secret(secrets, "proxy", *s.settings.model_proxy.password);
    // Each server has its own entry, "mcp:" and its id, and servers that the map does not name
    // keep theirs. The credentials are stored as JSON text inside a string, because
    // `stored_secret` returns string entries only.
    if (s.mcp_credentials)
        for (const auto& [id, credentials] : *s.mcp_credentials) put_secret(secrets, "mcp:" + id, json::to_text(credentials));
    return replace_file(file, json::to_text(secrets), 0600, "无法保存密钥");
}

// Some requests get a fixed, empty answer; the log says so, once per kind.
void log_once(std::string_view kind, std::string_view why) {
    // The set lives as long as the process, so "once" means once per run. Requests can arrive on
    // several threads, and the mutex covers both the insertion and the log line; `insert` reports
    // true only for the first occurrence of a kind.
    static std::mutex mutex;
    static std::set<std::string, std::less<>> said;
    std::lock_guard lock(mutex);
    if (said.insert(std::string(kind)).second) log_line(fmt::format("{}: {}", kind, why));
}

// The title is the first line of the question, or the whole of it when there is no line break, as
// `find` then returns npos. A question that starts with a line break has an empty first line and
// gets the default title.
std::string title_of(const std::string& question) {
    std::string t = question.substr(0, question.find('\n'));
    if (t.size() > 80) {
        // The limit is in bytes, and the cut moves back while it stands on a UTF-8 continuation
        // byte, so no character is split. With 30 characters of three bytes each (90 bytes), byte
        // 80 is inside the 27th character; the cut goes to 79, then 78, and 26 whole characters
        // remain.
        std::size_t cut = 80;
        while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xc0) == 0x80) --cut;
        t = t.substr(0, cut);
    }
    return t.empty() ? std::string("新对话") : t;
}

std::string new_id() {
    // Sixteen random bytes from libsodium, written as a version 4 UUID. No check against the
    // stored conversations is made: uniqueness rests on the random bits.
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // These two lines set the fixed bits of a version 4 UUID: a byte 0xff becomes 0x4f here and
    // 0xbf on the next line. The third group of the text therefore starts with 4 and the fourth
    // with 8, 9, a or b.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

}  // namespace

// Gives an object in every case: a file that is missing, does not parse or holds something other
// than an object reads as an empty one. Callers rely on this when they take `as_object` without a
// check.
json::Value read_secrets(const fs::path& file) {
    if (auto text = read_file(file))
        if (auto v = json::parse(*text); v && v->is_object()) return std::move(*v);
    return json::Value(json::Object{});
}

std::optional<std::string> stored_secret(const fs::path& data_directory, std::string_view key) {
    // The file is read anew on each call, so a key stored a moment ago is seen. `SaveSettings`
    // depends on that when it works out whether a proxy password is kept. An entry that is absent
    // or is not a string gives no value.
    json::Value secrets = read_secrets(data_directory / SECRETS_FILE);
    if (const json::Value* v = secrets.find(key); v && v->is_string()) return v->as_string();
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------------
// Conversations and questions

Result<std::vector<protocol::Conversation>> Service::Impl::conversations(Database& db) {
    // The id breaks ties between conversations updated in the same millisecond, so the list keeps
    // one order from call to call.
    auto st = NUV_TRY(db.prepare("SELECT body FROM conversations ORDER BY updated DESC, id"));
    std::vector<protocol::Conversation> out;
    while (true) {
        auto row = NUV_TRY(st.step());
        if (!row) break;
        auto c = json::read_text<protocol::Conversation>(st.text(0));
        // The deleted flag is inside the JSON body and not in a column, so deleted conversations
        // are left out here and not in the query. A record that cannot be read is left out as
        // well, and the rest of the list is still shown.
        if (c && !c->deleted) out.push_back(std::move(*c));
    }
    return out;
}

Result<std::optional<protocol::Conversation>> Service::Impl::conversation(Database& db, const std::string& id) {
    // Three outcomes are kept apart: no such row is a success with an empty optional, a record
    // that cannot be read is an error, and a conversation marked deleted is returned like any
    // other. The last is what lets `EditConversation` take the mark off again.
    auto st = NUV_TRY(db.prepare("SELECT body FROM conversations WHERE id = ?1"));
    st.bind(1, id);
    auto row = NUV_TRY(st.step());
    if (!row) return std::optional<protocol::Conversation>();
    auto c = json::read_text<protocol::Conversation>(st.text(0));
    if (!c) return fail(Error("对话记录无效", Error(c.error().to_string())));
    return std::optional<protocol::Conversation>(std::move(*c));
}

Result<void> Service::Impl::store_conversation(const protocol::Conversation& c) {
    // Inserts the conversation or replaces the one with the same id. The `updated` column copies
    // the field of that name in the body, as the list is ordered by the column; a caller that
    // changes a conversation sets the field before it comes here. This writes through the
    // service's own connection, so the mutex must be held.
    auto st = NUV_TRY(db.prepare("INSERT INTO conversations(id, updated, body) VALUES(?1, ?2, ?3) "
                                 "ON CONFLICT(id) DO UPDATE SET updated = ?2, body = ?3"));
    st.bind_all(c.id, c.updated, json::to_text(c));
    return st.run();
}

std::shared_ptr<std::atomic<bool>> Service::Impl::begin_work(const std::string& id, const RequestContext& context) {
    // Files the request's own cancel flag under the query's id, where `cancel_work` finds it. The
    // map and the request share one flag, so registering the same request twice, as happens when a
    // question was delayed first, changes nothing. The separate `work_mutex` lets a cancel through
    // while database work holds the main one.
    std::lock_guard lock(work_mutex);
    work[id] = context.cancelled;
    return context.cancelled;
}

void Service::Impl::end_work(const std::string& id) {
    // Removes the map's share of the flag; a holder of the pointer can go on reading it. An id
    // that is not registered is no error.
    std::lock_guard lock(work_mutex);
    work.erase(id);
}

Result<protocol::Output> Service::Impl::run_query(const protocol::Query& query, RequestContext& context) {
    // The work runs in steps: find passages, have them judged for a deep search, load the
    // conversation, answer, then store. The service's mutex is taken here for the last step alone,
    // so a slow model call does not keep other requests from writing.
    auto started = std::chrono::steady_clock::now();
    WorkGuard work(*this, query.id, context);
    // The flag is looked at between steps and between the pieces of an extract. While passages are
    // still being found or judged, a cancel ends the request with an error and stores nothing;
    // once an extract is being sent, it yields a shortened answer that is stored as stopped.
    const auto& cancelled = work.cancelled;
    // Every progress event carries two ids: the query's own, and that of the request it belongs
    // to. `delta` holds only the new piece of text, not the answer so far, so a receiver has to
    // append the pieces in order.
    auto progress = [&](std::string stage, std::optional<std::string> delta, std::vector<protocol::Candidate> evidence,
                        std::uint64_t count) {
        protocol::Progress p;
        p.id = query.id;
        p.stage = std::move(stage);
        p.delta = std::move(delta);
        p.evidence = std::move(evidence);
        p.count = count;
        emit(std::move(p), context.request_id);
    };
    // The settings are read once and used to the end, so a save made while the question runs does
    // not mix two configurations in one answer.
    auto configured = NUV_TRY(reading([&](Database& d) { return settings(d); }));
    const protocol::Settings& s = configured;
    // The help assistant answers from the application's own help documents, never from the user's files.
    const bool help = query.kind == "ask_help";
    const bool deep = query.kind == "deep_search";
    // A question is answered by the answer model when one can be called; otherwise by an extract.
    const bool by_model = !deep && usable(s.answer);
    auto terms = query_terms(query.question);
    progress("正在检索原文", std::nullopt, {}, 0);
    std::uint64_t total = 0;
    // A question's evidence is the best 8 passages (the retrieval's top_k when a model answers). A deep
    // search is ranked as a quick search is, and pages the same way: by 20 from page 1 when a page is asked
    // for; without one (the search view groups and pages the results itself) its reply holds the best
    // DEEP_RESULTS.
    const std::uint64_t page = query.page.value_or(0);
    // A deep search counts its pages from 1 and other queries from 0; `index` counts from 0 for
    // both. Deep page 3 gives index 2 and, at 20 per page, skips 40 passages. Page 0 and page 1 of
    // a deep search both give index 0, where subtracting from 0 would wrap the unsigned number.
    const std::uint64_t index = deep ? (page == 0 ? 0 : page - 1) : page;
    // The configured number is held between 1 and 50, so a stored 0 still finds one passage and
    // 200 finds 50. This limit applies to help questions too when a model answers them.
    const std::size_t limit = deep          ? (query.page ? 20 : DEEP_RESULTS)
                              : by_model    ? std::clamp<std::size_t>(s.retrieval.top_k, 1, 50)
                                            : 8;
    // The help search needs no database connection and does not report a total. The search of the
    // user's files writes the number of matches to `total` through the pointer, which is why
    // `total` is declared before it.
    Result<std::vector<protocol::Candidate>> found =
        help ? Result<std::vector<protocol::Candidate>>(search_help(terms, limit))
             : reading([&](Database& d) { return search_passages(d, terms, query.scope, limit, index * limit, &total); });
    if (!found) return fail(found.error());
    // For help, the total is the number of passages returned, which the limit has already bounded.
    if (help) total = found->size();
    if (*cancelled) return fail("已取消");
    // A deep search asks the qip model, when one can be called, which passages bear on the question.
    if (deep && usable(s.qip) && !found->empty()) {
        // The passages are moved into the call, so `found` must not be read again until the judged
        // list is put back into it. `total` is not recounted: the pagination goes on reporting the
        // count of the search itself.
        auto judged = judge_with_qip(s, query, std::move(*found), context.request_id, *cancelled);
        if (!judged) return fail(judged.error());
        found = std::move(judged);
        if (*cancelled) return fail("已取消");
    }

    // Stays empty for a deep search, which belongs to no conversation: nothing is stored for it,
    // and the steps below test this optional before they use it. For a question it is filled on
    // both branches.
    std::optional<protocol::Conversation> conversation;
    if (!deep) {
        if (query.conversation_id) {
            // A copy taken without holding the mutex for the time the answer takes. It supplies
            // the earlier messages as context; before storing, the record is read again. An id
            // that is unknown is refused here, before a model is called.
            auto existing = NUV_TRY(reading([&](Database& d) { return this->conversation(d, *query.conversation_id); }));
            if (!existing) return fail(fmt::format("对话不存在：{}", *query.conversation_id));
            conversation = std::move(*existing);
        } else {
            // The new conversation exists only in memory until the answer is ready. A question
            // that fails or is cancelled with an error leaves no empty conversation behind.
            conversation.emplace();
            conversation->id = new_id();
            conversation->title = title_of(query.question);
        }
        // Asking again from an earlier point drops the messages from that position on before the
        // answer is made, so the model does not see what is being replaced. With 5 messages and
        // `replace_from` 2, messages 0 and 1 remain and the new one becomes number 2. A position
        // at or past the end drops nothing.
        if (query.replace_from && *query.replace_from < conversation->messages.size())
            conversation->messages.resize(*query.replace_from);
    }

    protocol::Message m;
    m.help = help;
    m.created_at = now_ms();
    m.question = query.question;
    m.scope = query.scope;
    m.references = query.references;
    m.retrieval_question = retrieval_question(terms);
    if (by_model) {
        // `conversation` can be dereferenced without a test because `by_model` excludes deep
        // searches. The evidence is taken from the answer and may be another list than `found`. A
        // status and an error that come with an answer are stored in the message; only a failed
        // call as such ends the request here.
        auto answered = NUV_TRY(answer_with_model(s, query, conversation->messages, *found, context.request_id, *cancelled));
        m.answer = std::move(answered.text);
        m.reasoning = std::move(answered.reasoning);
        m.evidence = std::move(answered.evidence);
        m.model = std::move(answered.model);
        m.status = std::move(answered.status);
        m.error = std::move(answered.error);
        m.context = std::move(answered.context);
    } else {
        // The passages go out before the first piece of text, so the marks such as [1] in the text
        // can be resolved from the start.
        progress("正在生成回答", std::nullopt, *found, found->size());
        // The answer: the best passages as they stand, each with its citation. It is an extract; nothing is
        // generated. The same passage in several files (copies of one file) is one excerpt, citing each file
        // as its own source.
        std::string answer = help ? "（本地服务替身的摘录式回答：以下为帮助文档中与问题最相关的段落，未使用语言模型。）"
                                  : "（本地服务替身的摘录式回答：以下为与问题最相关的原文段落，未使用语言模型。）";
        answer += "\n\n";
        if (found->empty()) answer += help ? "帮助文档中没有找到与问题相关的内容。\n" : "在已添加的文件夹中没有找到与问题相关的内容。\n";
        // Marks the passages already covered by an earlier excerpt. If passages 1 and 3 have the
        // same content and heading, the first excerpt is marked [1][3], passage 3 is skipped when
        // its turn comes, and passage 2 becomes excerpt 2.
        std::vector<bool> cited(found->size(), false);
        std::size_t item = 0;
        for (std::size_t i = 0; i < found->size(); ++i) {
            if (cited[i]) continue;
            const auto& c = (*found)[i];
            std::string marks;
            // The search starts at `i` itself, so the passage that opens the excerpt is cited by
            // the same code as its copies.
            for (std::size_t j = i; j < found->size(); ++j)
                if (!cited[j] && (*found)[j].content == c.content && (*found)[j].heading == c.heading) {
                    cited[j] = true;
                    // The number is the passage's position in `found`, counted from 1, and not the
                    // number of the excerpt. `m.evidence` is a copy of `found` in the same order;
                    // sorting or filtering one without the other would make the citations point to
                    // other sources.
                    marks += fmt::format("[{}]", j + 1);
                }
            answer += fmt::format("{}. {} {}\n\n", ++item, excerpt_line(c.content, 600), marks);
        }
        // Counts the bytes already sent. A deep search sends no text, since its reply is the list
        // of passages.
        std::size_t sent = 0;
        if (!deep)
            while (sent < answer.size()) {
                if (*cancelled) break;
                // A piece is 256 bytes, lengthened until the next byte starts a character, so each
                // event is valid UTF-8 by itself. In text of three-byte characters, byte 256 is
                // inside the 86th character, and the piece grows to 258 bytes. Here the cut moves
                // forward, where `title_of` moves back, because nothing may be left out.
                std::size_t n = std::min<std::size_t>(256, answer.size() - sent);
                while (sent + n < answer.size() && (static_cast<unsigned char>(answer[sent + n]) & 0xc0) == 0x80) ++n;
                progress("正在生成回答", answer.substr(sent, n), {}, 0);
                sent += n;
            }
        // The flag is read once, so the text and the status agree even if a cancel arrives between
        // the next lines. A stopped answer keeps exactly the text that was sent; a cancel after
        // the last piece leaves the text whole but still marks it as stopped.
        const bool stopped = cancelled->load();
        m.answer = stopped ? answer.substr(0, sent) : answer;
        m.evidence = *found;
        m.model = "stand-in (extractive)";
        m.status = stopped ? "stopped" : "complete";
        // The stand-in's report of the input the extract was made from.
        if (conversation)
            m.context = extract_answer_context(s.answer_context_tokens, conversation->messages, query.question, m.evidence,
                                               elapsed_ms_since(started));
    }

    protocol::QueryOutput out;
    out.terms = terms;
    // The reply is put together before the message is moved into the conversation, while
    // `m.evidence` can still be read. For a question it holds the evidence stored with the answer,
    // so the results and the citations refer to one list.
    out.results = deep ? *found : m.evidence;
    protocol::Trace trace;
    // One search is one hop, number 0. Its candidates and its evidence are the same ids, as the
    // trace is made from the passages that are returned; each term has the same weight.
    trace.hop = 0;
    for (const auto& c : out.results) {
        trace.candidates.push_back(c.id);
        trace.evidence.push_back(c.id);
    }
    for (const auto& t : terms) trace.terms.push_back({t, 1.0, "keyword"});
    out.trace.push_back(std::move(trace));
    // The page is given back in the counting it was asked in: a deep search with index 2 reports
    // page 3, a question reports the number it was sent. A deep search without a page reports page
    // 1.
    out.pagination = protocol::SearchPagination{total, deep ? index + 1 : page, limit};

    if (conversation) {
        // The record is read, changed and stored under one hold of the mutex. Two questions to the
        // same conversation that finish together therefore each add their message to what the
        // other has stored.
        std::lock_guard lock(mutex);
        // The conversation as stored now: another question may have been added to it meanwhile.
        if (query.conversation_id) {
            auto current = NUV_TRY(this->conversation(db, conversation->id));
            // Without `replace_from`, whatever was added meanwhile stays: if 3 messages were there
            // at the start and 4 now, this answer becomes the fifth. With it, the cut is made
            // again on the fresh copy, since that one still has the messages being replaced. If
            // the record is gone by now, the earlier copy is stored.
            if (current) {
                std::size_t keep = conversation->messages.size();
                conversation = std::move(*current);
                if (query.replace_from && *query.replace_from < conversation->messages.size())
                    conversation->messages.resize(std::min<std::size_t>(keep, *query.replace_from));
            }
        }
        conversation->messages.push_back(std::move(m));
        // Set before storing, as the column that orders the list is taken from this field. The
        // conversation is moved into the reply only afterwards, so the client gets what was
        // stored, with the other question's message in it.
        conversation->updated = now_ms();
        NUV_TRY(store_conversation(*conversation));
        out.conversation = std::move(*conversation);
    }
    out.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // Sent after the mutex is released and the message is stored, so a client that reloads its
    // history on these events finds the new message.
    progress("done", std::nullopt, {}, 0);
    emit(protocol::service_event::HistoryChanged{});
    return reply(out);
}

// ---------------------------------------------------------------------------------------------------------------
// Drafts and history

Result<std::vector<protocol::Draft>> Service::Impl::drafts(Database& db) {
    auto st = NUV_TRY(db.prepare("SELECT body FROM drafts ORDER BY path"));
    std::vector<protocol::Draft> out;
    while (true) {
        auto row = NUV_TRY(st.step());
        if (!row) break;
        // A draft whose text cannot be read as one is left out, so a single bad record does not
        // hide the others. The order by path is stable, whatever order they were saved in.
        if (auto d = json::read_text<protocol::Draft>(st.text(0))) out.push_back(std::move(*d));
    }
    return out;
}

Result<std::vector<protocol::IndexHistory>> Service::Impl::history(Database& db) {
    // The newest 200 passes, by descending id. The log is not selected, since it is fetched for
    // one entry at a time by `GetIndexHistoryLog`.
    auto st = NUV_TRY(db.prepare("SELECT id, path, name, started_at, finished_at, completed, total, checked, updated, failed, "
                                 "status, error FROM history ORDER BY id DESC LIMIT 200"));
    std::vector<protocol::IndexHistory> out;
    while (true) {
        auto row = NUV_TRY(st.step());
        if (!row) break;
        protocol::IndexHistory h;
        h.id = st.integer(0);
        // Paths come from the file system and need not be UTF-8, while a reply has to be, so paths
        // and names are converted for display. They are not meant to be used for opening the file.
        h.path = shown(st.text(1));
        h.name = shown(st.text(2));
        h.started_at = st.integer(3);
        h.finished_at = st.integer(4);
        h.completed = st.integer(5);
        h.total = st.integer(6);
        protocol::IndexSummary summary;
        summary.checked = st.integer(7);
        summary.updated = st.integer(8);
        summary.failed = st.integer(9);
        // The table has no column for files left as they were, so the number is derived: 10
        // checked, 3 updated and 1 failed give 6 reused. This holds as long as every updated or
        // failed file was also counted as checked.
        summary.reused = summary.checked - summary.updated - summary.failed;
        h.summary = summary;
        h.status = st.text(10);
        h.error = st.optional_text(11);
        out.push_back(std::move(h));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// The service

Result<std::unique_ptr<Service>> Service::open(fs::path data_directory, protocol::ServiceInfo info, EventSink events) {
    const fs::path file = data_directory / DATABASE_FILE;
    // A damaged database is checked for at once (a pass would fill it with duplicates): it is put aside and
    // the index built again from the folders, with what can still be read of the rest.
    std::optional<fs::path> aside;
    std::string damage;
    // Two levels are tested: the check has to succeed and has to report damage. A check that
    // itself fails is not taken for damage, so the file is not moved for that reason, and opening
    // it below decides whether the service can start.
    if (auto found = check_database(file); found && *found) {
        damage = **found;
        auto moved = put_aside(file);
        // If the damaged file cannot be moved, the start ends here with the damage as the cause,
        // because opening would go on with the same file.
        if (!moved) return fail(Error(moved.error().message(), Error(damage)));
        aside = *moved;
    }
    // After a damaged file was put aside nothing stands at this path, and a read-write connection
    // creates a new, empty database.
    auto db = NUV_TRY(open_database(file));
    std::unique_ptr<Service> s(new Service());
    s->info_ = std::move(info);
    s->impl_ = std::make_unique<Impl>(std::move(data_directory), std::move(events), std::move(db));
    Impl& impl = *s->impl_;
    // The tables must exist before anything is salvaged into them and before the folders are read
    // below.
    NUV_TRY(impl.create_schema());
    if (aside) {
        const std::size_t kept = salvage_into(impl.db, *aside);
        impl.start_notice = fmt::format("数据库已损坏：{}（{}）。已将它另存为 {}，从中取回 {} 条记录（文件夹、设置、对话、笔记与草稿），并从已添加的文件夹重建索引",
                                        file.string(), damage, aside->string(), kept);
        log_line(*impl.start_notice);
        // The event is also recorded in the index history, with the same time as start and finish
        // and all counts 0. The result is not looked at: failing to write this entry does not keep
        // the service from starting.
        if (auto h = impl.db.prepare("INSERT INTO history(path, name, started_at, finished_at, completed, total, checked, "
                                     "updated, failed, status, error, log) VALUES(?1, ?2, ?3, ?3, 0, 0, 0, 0, 0, 'error', ?4, '')"))
            h->bind_all(file.string(), file.filename().string(), now_ms(), *impl.start_notice).run();
        // The index is empty after a new database was made, so the rebuild is let run whatever
        // pause was set before.
        impl.paused = false;
    }
    // At start every folder is passed: one left "pending" or "indexing" (the service ended during its pass)
    // is indexed to its end, and in the others what changed while the service was not running (a file's time
    // or size) is indexed again.
    auto st = NUV_TRY(impl.db.prepare("SELECT path, status FROM roots ORDER BY added_at, path"));
    while (true) {
        auto row = NUV_TRY(st.step());
        if (!row) break;
        const std::string status = st.text(1);
        // The last flag is true for a folder whose previous pass came to its end. It is false for
        // "pending" and "indexing", and after damage for every folder, as the statuses then say
        // nothing about the new, empty index. The middle flag, for passing failed files only,
        // stays off at start.
        impl.queue.push_back({fs::path(st.text(0)), false, status != "pending" && status != "indexing" && !aside});
    }
    // The delay and the complete queue are in place before the indexer starts, so its first pass
    // already works with both.
    if (auto scenario = load_scenario()) impl.pass_delay = std::chrono::milliseconds(scenario->pass_delay_ms);
    impl.start_indexer();
    // Settings that cannot be read do not stop the start; the service then runs without following
    // them until the next save.
    if (auto configured = impl.settings(impl.db)) impl.follow_settings(*configured);
    impl.opening = false;
    return s;
}

// Defined here, where `Impl` is a complete type, as destroying the member that owns it requires.
Service::~Service() = default;

void Service::cancel_work(const std::string& id) {
    // Takes `work_mutex` alone, so a cancel does not wait for a request that holds the main mutex.
    // It only sets the flag: the running work notices it at its next test and removes its own
    // entry. An id that is unknown or already finished does nothing.
    std::lock_guard lock(impl_->work_mutex);
    if (auto it = impl_->work.find(id); it != impl_->work.end()) *it->second = true;
}

// These two receive the whole operation and not the member that was matched, so several kinds can
// share one function.
Result<protocol::Output> handle_notes(Service::Impl& s, const protocol::Operation& operation);
Result<protocol::Output> handle_explore(Service::Impl& s, const protocol::Operation& operation, RequestContext& context);

Result<protocol::Output> Service::handle(const protocol::Operation& operation, RequestContext& context) {
    Impl& s = *impl_;
    if (context.delay.count() > 0) {
        // A question delayed by a test scenario can already be cancelled by its id while it waits.
        const auto* query = std::get_if<op::RunQuery>(&operation);
        // The entry stays in place after an undisturbed wait, and `run_query` registers the same
        // flag under the same id.
        if (query) s.begin_work(query->query.id, context);
        // The wait is made of short sleeps, so a cancel is noticed within about 10 milliseconds
        // and not at the end of the delay.
        auto until = std::chrono::steady_clock::now() + context.delay;
        while (std::chrono::steady_clock::now() < until && !context.is_cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Only a question ends here when cancelled, and its entry is removed because `run_query`
        // will not be reached. For the other kinds a cancel just shortens the wait, and the
        // request then goes on to its handler.
        if (query && context.is_cancelled()) {
            s.end_work(query->query.id);
            return fail("已取消");
        }
    }
    // Handlers that write use `s.db` and run inside `locked`. Those that only read run inside
    // `reading`, which hands them the connection to use as a parameter. A failure inside returns
    // from the inner function, so the lock is released on every way out.
    auto locked = [&](auto&& f) -> Result<protocol::Output> {
        std::lock_guard lock(s.mutex);
        return f();
    };
    auto reading = [&](auto&& f) -> Result<protocol::Output> { return s.reading(f); };
    auto settings_reply = [&]() -> Result<protocol::Output> {
        return reading([&](Database& d) -> Result<protocol::Output> {
            auto settings = s.settings(d);
            if (!settings) return fail(settings.error());
            return reply(std::move(*settings));
        });
    };
    // The status comes from the indexer's own counts and the failed files: it never waits for a pass.
    auto index_status_reply = [&]() -> Result<protocol::Output> {
        return reading([&](Database& d) { return as_reply(s.index_status(d)); });
    };
    auto roots_reply = [&]() -> Result<protocol::Output> {
        return reading([&](Database& d) { return as_reply(s.roots(d)); });
    };

    // A new folder: recorded, then passed in the background; the reply, at once, is every folder with its
    // status (the new one "pending" or "indexing").
    auto add_and_index = [&](std::string_view path, const protocol::FolderIndexOptions& options) -> Result<protocol::Output> {
        Result<fs::path> added;
        {
            // The lock covers the recording of the folder alone. It is released before the watch,
            // the queue and the reply, so other writers are not held up by them. The order
            // matters: the folder has to be recorded before it is queued and before the list for
            // the reply is read.
            std::lock_guard lock(s.mutex);
            added = s.add_root(path, options);
        }
        if (!added) return fail(added.error());
        s.watch_root(*added, true);
        s.index_later({*added});
        s.emit(protocol::service_event::DataChanged{});
        return roots_reply();
    };

    // Every folder again (a pass indexes the files that changed or failed); the reply is every folder with its
    // status as the passes start.
    auto reindex_every_root = [&]() -> Result<protocol::Output> {
        // If the folders cannot be read, the error is returned and nothing is queued.
        auto paths = NUV_TRY(s.reading([&](Database& d) { return s.root_paths(d); }));
        for (const auto& p : paths) s.index_later({p});
        return roots_reply();
    };

    // Each kind has its lambda, and all must return the same type, as std::visit requires; hence
    // the return types written out where `fail` and `reply` would otherwise give different ones.
    // The cast at the end passes the plain variant on which the operation type is built.
    return std::visit(
        Overload{
            // ---- service
            [&](const op::Info&) -> Result<protocol::Output> { return reply(info_); },
            [&](const op::Snapshot&) {
                // What happened at start (a damaged database put aside) is told to the first client that asks.
                if (auto notice = std::exchange(s.start_notice, std::nullopt))
                    s.emit(protocol::service_event::AppError{*notice});
                return reading([&](Database& d) -> Result<protocol::Output> {
                    // All five parts are read within one call of `reading`, on one connection. If
                    // any of them fails, the whole snapshot fails with that error, so a client
                    // does not take a missing part for an empty one.
                    protocol::Snapshot snap;
                    auto roots = s.roots(d);
                    auto files = s.files(d, false);
                    auto settings = s.settings(d);
                    auto conversations = s.conversations(d);
                    auto drafts = s.drafts(d);
                    if (!roots) return fail(roots.error());
                    if (!files) return fail(files.error());
                    if (!settings) return fail(settings.error());
                    if (!conversations) return fail(conversations.error());
                    if (!drafts) return fail(drafts.error());
                    snap.roots = std::move(*roots);
                    snap.files = std::move(*files);
                    snap.settings = std::move(*settings);
                    snap.conversations = std::move(*conversations);
                    snap.drafts = std::move(*drafts);
                    return reply(std::move(snap));
                });
            },
            [&](const op::Shutdown&) -> Result<protocol::Output> { return unit_reply(); },
            [&](const op::ClearAllData&) {
                // The folders' passes are cancelled before the lock is taken, so clearing does not
                // wait for them to finish. If the list of folders cannot be read, the data is
                // cleared all the same.
                auto paths = s.reading([&](Database& d) { return s.root_paths(d); });
                if (paths)
                    for (const auto& p : *paths) {
                        s.watch_root(p, false);
                        s.cancel_index(p);
                    }
                return locked([&]() -> Result<protocol::Output> {
                    // The first statement is a command of SQLite's FTS5 and not a row: it empties
                    // the full-text index of a table that keeps its content elsewhere. The
                    // passages' own rows are in `passage_rows` and are deleted separately, so the
                    // two have to be cleared together.
                    auto r = s.db.exec("INSERT INTO passages(passages) VALUES('delete-all'); DELETE FROM passage_rows; DELETE FROM documents; DELETE FROM roots; DELETE FROM "
                                       "removed_roots; DELETE FROM conversations; DELETE FROM drafts; DELETE FROM notes; "
                                       "DELETE FROM history; DELETE FROM failed_files; DELETE FROM meta; DELETE FROM preferences WHERE id = 1;");
                    // The stored pause is a row in `meta`, which the statements above empty; the
                    // flag in memory is cleared to match.
                    s.paused = false;
                    if (!r) return fail(r.error());
                    std::error_code ec;
                    // The error code is not looked at, so having no key file is no failure. The
                    // keys are removed only after the tables were cleared.
                    fs::remove(s.data_directory / SECRETS_FILE, ec);
                    // Folders, settings and conversations are all gone, so a client has to be told
                    // to reload each of the three.
                    s.emit(protocol::service_event::DataChanged{});
                    s.emit(protocol::service_event::SettingsChanged{});
                    s.emit(protocol::service_event::HistoryChanged{});
                    return unit_reply();
                });
            },

            // ---- settings
            [&](const op::GetSettings&) { return settings_reply(); },
            [&](const op::SaveSettings& a) {
                return locked([&]() -> Result<protocol::Output> {
                    // The settings stored so far are needed for the "is stored" flags below, so
                    // they are read before anything is replaced.
                    auto old = NUV_TRY(s.settings(s.db));
                    protocol::Settings next = a.settings;
                    // The key file is written before the settings. If that fails, the handler
                    // returns and the settings are not changed, so no flag claims a key that was
                    // never written.
                    NUV_TRY(store_secrets(s.data_directory, a));
                    // The flags sent by the client are overwritten, not trusted. With a key stored
                    // and the field left empty the flag stays true; with none stored and none
                    // typed it becomes false, even if the client sent true.
                    next.answer.has_key = old.answer.has_key || !a.answer_key.empty();
                    next.qip.has_key = old.qip.has_key || !a.qip_key.empty();
                    next.mineru.has_key = old.mineru.has_key || !a.mineru_key.empty();
                    // The proxy password is kept in the key file alone, never in the stored settings.
                    next.model_proxy.has_password = stored_secret(s.data_directory, "proxy").has_value();
                    next.model_proxy.password.reset();
                    for (auto& server : next.mcp_servers) {
                        // Servers are matched by id. A known server keeps its flag, and a new one
                        // gets it only when this request brings credentials for it. Changing a
                        // server's id makes it a new server here.
                        bool had = false;
                        for (const auto& o : old.mcp_servers)
                            if (o.id == server.id) had = o.has_credentials;
                        server.has_credentials = had || (a.mcp_credentials && a.mcp_credentials->count(server.id));
                    }
                    next.credential_error.reset();
                    NUV_TRY(s.store_settings(next));
                    // The service takes over the new settings only after they were stored. The
                    // reply is the same value, with the flags as worked out here and without the
                    // proxy password.
                    s.follow_settings(next);
                    s.emit(protocol::service_event::SettingsChanged{});
                    return reply(std::move(next));
                });
            },
            [&](const op::ClearModelKey& a) {
                return locked([&]() -> Result<protocol::Output> {
                    auto settings = s.settings(s.db);
                    if (!settings) return fail(settings.error());
                    // The kind also serves as the name of the entry to erase, so it is checked
                    // first: "proxy", for example, is an entry of the same file but is refused
                    // here, and the file is not touched.
                    if (a.kind == "answer") settings->answer.has_key = false;
                    else if (a.kind == "qip") settings->qip.has_key = false;
                    else return fail(fmt::format("未知的模型类型：{}", a.kind));
                    NUV_TRY(forget_secret(s.data_directory, a.kind));
                    NUV_TRY(s.store_settings(*settings));
                    s.emit(protocol::service_event::SettingsChanged{});
                    return reply(std::move(*settings));
                });
            },
            [&](const op::ClearMineruKey& a) {
                return locked([&]() -> Result<protocol::Output> {
                    auto settings = s.settings(s.db);
                    if (!settings) return fail(settings.error());
                    settings->mineru.has_key = false;
                    // The erased entry is that of the provider named in the request, under the
                    // same name that saving used.
                    NUV_TRY(forget_secret(s.data_directory, mineru_entry(a.config.provider)));
                    NUV_TRY(s.store_settings(*settings));
                    s.emit(protocol::service_event::SettingsChanged{});
                    return reply(std::move(*settings));
                });
            },

            // ---- access
            [&](const op::GetAccess&) {
                return reading([&](Database& d) -> Result<protocol::Output> {
                    // A value never stored reads as access switched off, and so does anything
                    // other than "1".
                    auto v = NUV_TRY(s.meta(d, "access"));
                    return reply(protocol::Access{v && *v == "1"});
                });
            },
            [&](const op::SetAccess& a) {
                return locked([&]() -> Result<protocol::Output> {
                    NUV_TRY(s.set_meta("access", a.access.enabled ? "1" : "0"));
                    return reply(a.access);
                });
            },

            // ---- folders
            [&](const op::ListRoots&) { return roots_reply(); },
            [&](const op::AddRoot& a) { return add_and_index(a.path, protocol::FolderIndexOptions{}); },
            [&](const op::AddRootWithOptions& a) { return add_and_index(a.path, a.options); },
            [&](const op::GetFolderIndexOptions& a) {
                return reading([&](Database& d) -> Result<protocol::Output> {
                    // The path may be any place inside an added folder: it is resolved first, and
                    // the options returned are those of the folder that contains it.
                    auto root = NUV_TRY(s.inside_roots(d, a.path));
                    auto root_path = NUV_TRY(s.root_of(d, root));
                    auto options = NUV_TRY(s.folder_options(d, root_path));
                    return reply(std::move(options));
                });
            },
            [&](const op::SaveFolderIndexOptions& a) -> Result<protocol::Output> {
                fs::path root;
                {
                    std::lock_guard lock(s.mutex);
                    auto r = NUV_TRY(s.inside_roots(s.db, a.path));
                    auto st = NUV_TRY(s.db.prepare("UPDATE roots SET options = ?2 WHERE path = ?1"));
                    st.bind(1, r.string()).bind(2, json::to_text(a.options));
                    NUV_TRY(st.run());
                    // The update matches a folder's own path only, so a path deeper inside
                    // resolves without error but changes no row. The count of changed rows tells
                    // that case, which is reported as a folder that was not added.
                    if (s.db.changes() == 0) return fail(fmt::format("文件夹未添加：{}", a.path));
                    root = r;
                }
                // Queued after the lock is released. Without `rebuild` the options are stored and
                // no pass is started for them.
                if (a.rebuild) s.index_later({root});
                return unit_reply();
            },
            [&](const op::RemoveRoot& a) {
                std::error_code ec;
                // `weakly_canonical` also accepts a path whose last parts no longer exist, so a
                // folder deleted from the disk can still be taken off the list.
                fs::path resolved = fs::weakly_canonical(on_disk(fs::path(a.path)), ec);
                // A pass of the folder stops first (at its next file), so the removal waits for no pass.
                s.watch_root(resolved, false);
                s.cancel_index(resolved);
                return locked([&]() -> Result<protocol::Output> {
                    auto removed = NUV_TRY(s.forget_root(resolved));
                    if (!removed) return fail(fmt::format("文件夹未添加：{}", a.path));
                    s.emit(protocol::service_event::DataChanged{});
                    auto roots = s.roots(s.db);
                    if (!roots) return fail(roots.error());
                    return reply(*roots);
                });
            },
            [&](const op::RemoveAllRoots&) {
                // The folders are read twice. This first reading serves to stop their passes
                // before waiting for the lock; the second, under the lock, decides what is
                // removed, so a folder added in between is removed too.
                if (auto paths = s.reading([&](Database& d) { return s.root_paths(d); }))
                    for (const auto& p : *paths) {
                        s.watch_root(p, false);
                        s.cancel_index(p);
                    }
                return locked([&]() -> Result<protocol::Output> {
                    auto paths = NUV_TRY(s.root_paths(s.db));
                    for (const auto& p : paths)
                        NUV_TRY(s.forget_root(p));
                    s.emit(protocol::service_event::DataChanged{});
                    return unit_reply();
                });
            },
            [&](const op::RemovedDirectories&) {
                return reading([&](Database& d) -> Result<protocol::Output> {
                    auto st = NUV_TRY(d.prepare("SELECT path FROM removed_roots ORDER BY removed_at DESC"));
                    std::vector<std::string> out;
                    while (true) {
                        auto row = NUV_TRY(st.step());
                        if (!row) break;
                        out.push_back(shown(st.text(0)));
                    }
                    return reply(out);
                });
            },
            [&](const op::RemoveIndexedFile& a) {
                return locked([&]() -> Result<protocol::Output> {
                    auto resolved = NUV_TRY(s.inside_roots(s.db, a.path));
                    auto doc = NUV_TRY(s.document_at(s.db, resolved));
                    if (!doc) return fail(fmt::format("文件未被索引：{}", a.path));
                    // The passages go, but the document's row stays with `removed` set. The list
                    // of removed files and the restoring of one depend on that row. The file on
                    // the disk is not touched.
                    NUV_TRY(s.forget_passages(doc->id));
                    auto up = NUV_TRY(s.db.prepare("UPDATE documents SET removed = 1, hash = '' WHERE id = ?1"));
                    up.bind(1, doc->id).run();
                    s.emit(protocol::service_event::DataChanged{});
                    return unit_reply();
                });
            },
            [&](const op::RemovedFiles&) {
                return reading([&](Database& d) { return as_reply(s.files(d, true)); });
            },
            [&](const op::RestoreRemovedFile& a) {
                return locked([&]() -> Result<protocol::Output> {
                    auto resolved = NUV_TRY(s.inside_roots(s.db, a.path));
                    // No file has the size -1, so the stored size cannot match and the file counts
                    // as changed when it is indexed. The condition on `removed` makes a file that
                    // was not removed change no row, which is reported just below.
                    auto up = NUV_TRY(s.db.prepare("UPDATE documents SET removed = 0, size = -1 WHERE path = ?1 AND removed = 1"));
                    up.bind(1, resolved.string()).run();
                    if (s.db.changes() == 0) return fail(fmt::format("文件未被移除：{}", a.path));
                    auto root = s.root_of(s.db, resolved);
                    if (root)
                        NUV_TRY(s.index_file(*root, resolved));
                    s.emit(protocol::service_event::DataChanged{});
                    return unit_reply();
                });
            },
            [&](const op::RefreshRoot& a) -> Result<protocol::Output> {
                // Any path inside a folder will do; the folder that contains it is queued as a
                // whole. The lock is released before that, and the reply does not wait for the
                // pass.
                fs::path root;
                {
                    std::lock_guard lock(s.mutex);
                    auto r = NUV_TRY(s.inside_roots(s.db, a.path));
                    auto rr = NUV_TRY(s.root_of(s.db, r));
                    root = rr;
                }
                s.index_later({root});
                return unit_reply();
            },
            [&](const op::ReindexAll&) { return reindex_every_root(); },
            // Only the files that failed, folder by folder.
            [&](const op::RetryFailedIndexes&) -> Result<protocol::Output> {
                auto failed = NUV_TRY(s.reading([&](Database& d) -> Result<std::vector<fs::path>> {
                            // The join leaves out failures recorded for folders that are no longer
                            // added, and DISTINCT gives each folder once however many of its files
                            // failed.
                            auto st = NUV_TRY(d.prepare("SELECT DISTINCT f.root FROM failed_files f JOIN roots r ON r.path = f.root ORDER BY f.root"));
                            return paths_of(st);
                        }));
                // The second field limits the pass to the files that failed before.
                for (const auto& root : failed) s.index_later({root, true});
                return roots_reply();
            },
            [&](const op::ReindexFile& a) {
                return locked([&]() -> Result<protocol::Output> {
                    // One file is indexed at once, inside the request and under the lock, and not
                    // through the queue. The reply therefore comes after the work is done, and an
                    // error of that file is the error of the request.
                    auto resolved = NUV_TRY(s.inside_roots(s.db, a.path));
                    auto root = NUV_TRY(s.root_of(s.db, resolved));
                    NUV_TRY(s.index_file(root, resolved));
                    s.emit(protocol::service_event::DataChanged{});
                    return unit_reply();
                });
            },
            [&](const op::ImportFiles& a) -> Result<protocol::Output> {
                fs::path root;
                {
                    auto r = NUV_TRY(s.reading([&](Database& d) { return s.inside_roots(d, a.root); }));
                    root = r;
                }
                std::error_code ec;
                if (!fs::is_directory(root, ec)) return fail(fmt::format("文件夹不存在：{}", a.root));
                std::vector<std::string> copied;
                // Two lists of the same files: the real paths, needed for indexing, and the text
                // for the reply, which may differ from them when a name is not UTF-8.
                std::vector<fs::path> stored;
                for (const auto& p : a.paths) {
                    fs::path from = on_disk(fs::path(p));
                    if (!from.is_absolute() || !fs::is_regular_file(from, ec))
                        return fail(fmt::format("不是可导入的文件：{}", p));
                    // Only the file's name is kept, so files from different folders land side by
                    // side. Two with the same name in one request collide: the second finds the
                    // first one's copy and is refused.
                    fs::path to = root / from.filename();
                    if (fs::exists(to, ec)) return fail(fmt::format("目标文件已存在：{}", shown(to)));
                    // Called without options, `copy_file` refuses a target that exists, so a file
                    // that appears after the check above is not overwritten. Copying is done
                    // without the lock, since large files take time.
                    fs::copy_file(from, to, ec);
                    if (ec) return fail(Error(fmt::format("无法导入文件：{}", p), Error(ec.message())));
                    stored.push_back(to);
                    copied.push_back(shown(to));
                }
                {
                    std::lock_guard lock(s.mutex);
                    // The files are in the folder by now, so an indexing failure is logged and the
                    // import still succeeds.
                    auto rr = s.root_of(s.db, root);
                    if (rr)
                        for (const auto& c : stored)
                            if (auto indexed = s.index_file(*rr, c); !indexed)
                                log_line(fmt::format("an imported file was not indexed: {}: {}", c.string(),
                                                     error_to_string(indexed.error())));
                }
                s.emit(protocol::service_event::DataChanged{});
                return reply(copied);
            },
            [&](const op::GetIndexStatus&) { return index_status_reply(); },
            [&](const op::GetIndexHistory&) {
                return reading([&](Database& d) { return as_reply(s.history(d)); });
            },
            [&](const op::GetIndexHistoryLog& a) {
                return reading([&](Database& d) -> Result<protocol::Output> {
                    auto st = NUV_TRY(d.prepare("SELECT log FROM history WHERE id = ?1"));
                    st.bind(1, a.id);
                    auto row = NUV_TRY(st.step());
                    // An id without a row gives a reply with no log and not an error, which keeps
                    // it apart from an entry whose log is empty.
                    return reply(protocol::IndexHistoryLog{row ? std::optional<std::string>(shown(st.text(0))) : std::nullopt});
                });
            },
            [&](const op::ClearIndexHistory&) {
                return locked([&]() -> Result<protocol::Output> {
                    NUV_TRY(s.db.exec("DELETE FROM history"));
                    s.emit(protocol::service_event::HistoryChanged{});
                    return unit_reply();
                });
            },
            [&](const op::SetIndexPaused& a) -> Result<protocol::Output> {
                {
                    // The pause is stored first, so a failed write leaves the indexer as it was.
                    // The two mutexes are taken one after the other and never together, so this
                    // handler adds no lock order to respect.
                    std::lock_guard lock(s.mutex);
                    NUV_TRY(s.set_meta("paused", a.paused ? "1" : "0"));
                }
                {
                    // The flag changes under the mutex that belongs to the indexer's wake-up.
                    // Without it, a change could fall between the indexer's test of the flag and
                    // its going to sleep, and the wake-up would be missed.
                    std::lock_guard lock(s.index_mutex);
                    s.paused = a.paused;
                }
                s.index_wake.notify_all();
                log_line(a.paused ? "indexing paused" : "indexing resumed");
                return index_status_reply();
            },
            // The stand-in converts no documents; the number is kept in the settings, where the interface
            // reads it.
            [&](const op::SetConversionWorkers& a) {
                return locked([&]() -> Result<protocol::Output> {
                    auto settings = s.settings(s.db);
                    if (!settings) return fail(settings.error());
                    settings->conversion_workers = a.workers;
                    NUV_TRY(s.store_settings(*settings));
                    log_line(fmt::format("conversion workers set to {} (kept in the settings; the stand-in converts no "
                                         "documents)", a.workers));
                    s.emit(protocol::service_event::SettingsChanged{});
                    return unit_reply();
                });
            },
            // The answer is the path the desktop may use from here on: the resolved one.
            [&](const op::AuthorizeIndexHistoryFile& a) {
                return reading([&](Database& d) { return as_path(s.inside_roots(d, a.path)); });
            },
            [&](const op::AuthorizePath& a) {
                return reading([&](Database& d) { return as_path(s.inside_roots(d, a.path)); });
            },

            // ---- documents
            [&](const op::ListFiles&) {
                return reading([&](Database& d) { return as_reply(s.files(d, false)); });
            },
            [&](const op::ListEntries& a) {
                return reading([&](Database& d) { return as_reply(s.list_entries(d, a.path, a.folder_times.value_or(false))); });
            },
            [&](const op::ReadDocument& a) {
                return reading([&](Database& d) { return as_reply(s.read_document(d, a.path, false)); });
            },
            // A file without indexed text is previewed as its text.
            [&](const op::PreviewDocument& a) -> Result<protocol::Output> {
                // The reply of `as_reply` holds a document here, so taking it out by type
                // succeeds; only its body is sent on. The last argument, true here and false for
                // `ReadDocument`, is the one difference between the two reads.
                auto read = NUV_TRY(reading([&](Database& d) { return as_reply(s.read_document(d, a.path, true)); }));
                return reply(std::move(std::get<protocol::Document>(read).body));
            },
            // Images and PDF pages are drawn outside the service's lock: only the path is checked under it.
            // An image is one of the folders' files or a photo attached to a question.
            [&](const op::LoadImage& a) -> Result<protocol::Output> {
                Result<fs::path> file = s.reading([&](Database& d) { return s.inside_roots(d, a.path); });
                if (!file) {
                    std::error_code ec;
                    // Both paths are resolved before they are compared, so links and ".." cannot
                    // make a file outside the photo folder look as if it were inside. If this
                    // second attempt fails, the error returned is still the first one, about the
                    // added folders.
                    fs::path photos = fs::weakly_canonical(s.data_directory / imports::PHOTO_FOLDER, ec);
                    fs::path given = fs::weakly_canonical(on_disk(fs::path(a.path)), ec);
                    // The path is tested for being absolute as it was given, because resolving a
                    // relative one would complete it from the process's working directory.
                    if (ec || !fs::path(a.path).is_absolute() || !platform::path_within(given, photos)) return fail(file.error());
                    file = given;
                }
                return as_reply(image_source(*file));
            },
            [&](const op::PreviewPdfPage& a) -> Result<protocol::Output> {
                Result<fs::path> file = s.reading([&](Database& d) { return s.inside_roots(d, a.path); });
                if (!file) return fail(file.error());
                // The page is drawn after `reading` has returned. The reply carries the number of
                // pages along with the image, so a client can learn from any page how many there
                // are.
                auto page = NUV_TRY(pdf_page(*file, a.index));
                json::Value out(json::Object{});
                out.push("pages", json::Value(page.pages));
                out.push("src", json::Value(std::move(page.src)));
                return reply(std::move(out));
            },
            [&](const op::SaveDocument& a) {
                return locked([&] { return as_reply(s.save_document(a.path, a.body, a.expected_hash)); });
            },
            [&](const op::SearchEntries& a) { return reading([&](Database& d) { return s.search_entries(d, a.query, a.scope, a.page); }); },
            [&](const op::SearchQuick& a) { return reading([&](Database& d) { return s.search_quick(d, a.query, a.scope, a.page); }); },

            // ---- drafts
            [&](const op::PutDraft& a) {
                return locked([&]() -> Result<protocol::Output> {
                    // There is one draft per path: saving again replaces the earlier text.
                    auto st = NUV_TRY(s.db.prepare("INSERT INTO drafts(path, body) VALUES(?1, ?2) ON CONFLICT(path) DO UPDATE SET body = ?2"));
                    st.bind_all(a.draft.path, json::to_text(a.draft));
                    NUV_TRY(st.run());
                    return unit_reply();
                });
            },
            [&](const op::ListDrafts&) {
                return reading([&](Database& d) { return as_reply(s.drafts(d)); });
            },
            [&](const op::DeleteDraft& a) {
                return locked([&]() -> Result<protocol::Output> {
                    // Deleting a draft that does not exist succeeds, so the request can be
                    // repeated without harm.
                    auto st = NUV_TRY(s.db.prepare("DELETE FROM drafts WHERE path = ?1"));
                    st.bind(1, a.path);
                    NUV_TRY(st.run());
                    return unit_reply();
                });
            },

            // ---- conversations and questions
            [&](const op::ListConversations&) {
                return reading([&](Database& d) { return as_reply(s.conversations(d)); });
            },
            [&](const op::ClearConversations&) {
                return locked([&]() -> Result<protocol::Output> {
                    NUV_TRY(s.db.exec("DELETE FROM conversations"));
                    s.emit(protocol::service_event::HistoryChanged{});
                    return unit_reply();
                });
            },
            [&](const op::EditConversation& a) {
                return locked([&]() -> Result<protocol::Output> {
                    auto c = NUV_TRY(s.conversation(s.db, a.id));
                    if (!c) return fail(fmt::format("对话不存在：{}", a.id));
                    // Only the fields that are given change. Deleting sets a mark in the record,
                    // which the list then leaves out, and a later request with false brings the
                    // conversation back. Any edit moves it to the top of the list, as `updated` is
                    // renewed.
                    if (a.title) c->title = *a.title;
                    if (a.deleted) c->deleted = *a.deleted;
                    c->updated = now_ms();
                    NUV_TRY(s.store_conversation(*c));
                    s.emit(protocol::service_event::HistoryChanged{});
                    return reply(*c);
                });
            },
            [&](const op::ReplaceMessages& a) {
                return locked([&]() -> Result<protocol::Output> {
                    auto c = NUV_TRY(s.conversation(s.db, a.id));
                    if (!c) return fail(fmt::format("对话不存在：{}", a.id));
                    // The whole list is exchanged, not merged: messages that the client does not
                    // send are gone.
                    c->messages = a.messages;
                    c->updated = now_ms();
                    NUV_TRY(s.store_conversation(*c));
                    s.emit(protocol::service_event::HistoryChanged{});
                    return reply(*c);
                });
            },
            [&](const op::RunQuery& a) { return s.run_query(a.query, context); },
            [&](const op::TestModel& a) { return s.test_model(a, context); },
            [&](const op::ListAnswerModels& a) { return s.list_answer_models(a, context); },
            [&](const op::ReadHelpDocument& a) -> Result<protocol::Output> {
                if (auto d = help_document(a.path)) return reply(std::move(*d));
                return fail(fmt::format("帮助文档不存在：{}", a.path));
            },
            [&](const op::CancelQuery& a) -> Result<protocol::Output> {
                // The reply says only that the cancel was passed on, and it is the same for an
                // unknown id. The question's own request reports how it ended.
                cancel_work(a.id);
                return unit_reply();
            },
            [&](const op::ResolveToolApproval& a) -> Result<protocol::Output> {
                return fail(fmt::format("没有等待确认的工具调用（本地服务替身不调用外部工具）：{}", a.id));
            },

            // ---- honest empty results
            [&](const op::DoclingStatus&) -> Result<protocol::Output> {
                protocol::DoclingStatus d;
                d.stage = "unavailable";
                d.message = "本地服务替身不提供 Docling";
                return reply(d);
            },
            [&](const op::CancelDoclingInstall&) -> Result<protocol::Output> { return unit_reply(); },
            [&](const op::GetChatImportFolder&) {
                return reading([&](Database& d) -> Result<protocol::Output> {
                    auto settings = s.settings(d);
                    if (!settings) return fail(settings.error());
                    // A folder never chosen is answered as an empty text.
                    return reply(settings->chat_import_folder.value_or(""));
                });
            },
            [&](const op::SetChatImportFolder& a) {
                return locked([&]() -> Result<protocol::Output> {
                    fs::path p = on_disk(fs::path(a.path));
                    std::error_code ec;
                    // A relative path is refused, since it would depend on the process's working
                    // directory. What is stored is the resolved path in its shown form, and the
                    // reply gives that same text, which may differ from what was sent.
                    if (!p.is_absolute() || !fs::is_directory(p, ec)) return fail(fmt::format("文件夹不存在：{}", a.path));
                    auto settings = s.settings(s.db);
                    if (!settings) return fail(settings.error());
                    settings->chat_import_folder = shown(fs::weakly_canonical(p, ec));
                    NUV_TRY(s.store_settings(*settings));
                    s.emit(protocol::service_event::SettingsChanged{});
                    return reply(*settings->chat_import_folder);
                });
            },
            [&](const op::GetChatImportSchedule&) -> Result<protocol::Output> {
                log_once("get_chat_import_schedule", "answered with a schedule that is off and has never run: the "
                                                     "stand-in imports no chat sessions");
                protocol::ChatImportScheduleStatus st;
                st.schedule.time = "03:00";
                return reply(st);
            },
            [&](const op::ListChatSessions& a) -> Result<protocol::Output> {
                log_once("list_chat_sessions", "answered with no sessions: the stand-in reads no assistant's sessions");
                protocol::ChatCatalog c;
                c.source_root = a.source_root.value_or("");
                // The page asked for is echoed with an empty list, so a client that pages through
                // sessions sees a consistent, empty page.
                c.page = a.query.page;
                c.page_size = 50;
                return reply(c);
            },
            [&](const op::Cli& a) -> Result<protocol::Output> {
                // The refusal is an ordinary reply holding text, and not an error, so it reaches
                // the caller as the command's response.
                return reply(protocol::cli::Response(std::in_place_type<std::string>,
                                                     fmt::format(fmt::runtime(NOT_PROVIDED), "CLI 命令（" + a.path.string() + "）")));
            },

            // ---- notes and exploring
            [&](const op::SaveNote&) { return handle_notes(s, operation); },
            [&](const op::ListNotes&) { return handle_notes(s, operation); },
            [&](const op::GetNote&) { return handle_notes(s, operation); },
            [&](const op::VerifyNotes&) { return handle_notes(s, operation); },
            [&](const op::FoldDocument&) { return handle_explore(s, operation, context); },
            [&](const op::SummarizeSearch&) { return handle_explore(s, operation, context); },
            [&](const op::ExploreOverview&) { return handle_explore(s, operation, context); },
            [&](const op::ExploreGraph&) { return handle_explore(s, operation, context); },
            [&](const op::ExploreNeighbors&) { return handle_explore(s, operation, context); },
            [&](const op::ExploreEvidence&) { return handle_explore(s, operation, context); },

            // ---- what a stand-in cannot have
            [&](const auto&) -> Result<protocol::Output> {
                // Reached by the kinds that have no lambda of their own above, since an exact
                // match is preferred to this generic one. A kind newly added to the protocol
                // compiles and ends here, answered with its wire name, until it gets a handler.
                return not_provided(protocol::wire_name(protocol::kind_of(operation)));
            },
        },
        static_cast<const json::variant_base_t<protocol::Operation>&>(operation));
}

}  // namespace nuv::standin
