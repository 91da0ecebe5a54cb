// Long-running requests on the scriptable peer: a question whose progress and tool-approval events reach the
// windows while it waits, answered after the approval; a question and a fold stopped by "cancel_query" under
// the page's id; and the service's own failure text handed back unchanged.

#include <future>

#include "protocol/events.hpp"
#include "protocol/fold.hpp"
#include "protocol/output.hpp"
#include "protocol/query_output.hpp"
#include "src/ask/tests/peer_app.hpp"

namespace nuv::conversations::testing {
namespace {

using namespace std::chrono_literals;

// Reads a string from the operation's top-level arguments, where fold_document and cancel_query
// carry their id. Absent arguments, a missing key and a value that is no string give an empty
// string, but the frame itself must have an "operation".
std::string arg(const PeerRequest& request, const char* key) {
    const json::Value* args = request.frame.find("operation")->find("args");
    const json::Value* v = args ? args->find(key) : nullptr;
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}
// A question's id sits one level deeper, under args.query. Nothing is checked on the way down, so
// this may be called for run_query requests alone.
std::string query_id(const PeerRequest& request) {
    const json::Value* q = request.frame.find("operation")->find("args")->find("query");
    return std::string(q->find("id")->as_string());
}
// Progress, ToolApproval and FoldProgress convert to the parameter type, so a script passes
// whichever it has built.
std::string event(protocol::ServiceEvent e) { return json::to_text(e); }
std::string output(protocol::Output o) {
    std::string out;
    protocol::write_output(out, o);
    return out;
}

// The payloads of the service events of one name that the event bridge gave the windows.
std::vector<std::string> payloads(Harness& h, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : h.desktop.events())
        if (e.name == name) out.push_back(e.payload);
    return out;
}

// A plain substring search over the payload text: a part that spans several fields must match the
// order and spacing in which the JSON was written.
bool has_payload_with(Harness& h, const std::string& name, const std::string& part) {
    for (const auto& p : payloads(h, name))
        if (p.find(part) != std::string::npos) return true;
    return false;
}

// Two ids are in play: the page's id, inside the query and the event payloads, and the wire id
// r.id, which says which request a reply belongs to. The script holds run_query open until
// resolve_tool_approval arrives, then answers both.
TEST(LongRequests, QuestionWaitsForItsToolApprovalWhileItsEventsReachTheWindows) {
    PeerApp app("approval");
    // Guards pending and allowed, which the script writes and the steps on the driver thread read
    // or depend on.
    std::mutex m;
    std::string pending;  // the wire id of the waiting question
    bool allowed = false;
    app.script([&](const PeerRequest& r, PeerConnection& c) -> std::optional<Reply> {
        if (r.operation == "run_query") {
            protocol::Progress p;
            p.id = query_id(r);
            p.stage = "answering";
            p.delta = "第一段";
            c.send_event(event(p), r.id);
            protocol::ToolApproval a{"approval-1", query_id(r), "files", "read_file",
                                     json::Value(json::Object{json::Member{"path", json::Value("/k/a.md")}})};
            c.send_event(event(a), r.id);
            std::lock_guard lock(m);
            pending = r.id;
            // Nothing is answered yet, so run_query stays blocked in the application until the
            // approval branch replies to its wire id.
            return Reply::none();
        }
        if (r.operation == "resolve_tool_approval") {
            const json::Value* allow = r.frame.find("operation")->find("args")->find("allow");
            std::string question;
            {
                std::lock_guard lock(m);
                allowed = allow->as_bool();
                // Taking the id out empties pending, and the local copy lets both replies go out
                // after the lock is released.
                question = std::exchange(pending, {});
            }
            c.send_ok(r.id, client::fixture::UNIT_OUTPUT);
            protocol::QueryOutput out;
            out.terms = {"工具"};
            out.elapsed_ms = 12;
            // This reply carries the stored wire id, not r.id, so it completes run_query although
            // a different request triggered it.
            c.send_ok(question, output(protocol::Output(out)));
            return Reply::none();
        }
        return std::nullopt;
    });
    app.run([&](Harness& h) {
        // The script sends its events once. Were the bridge not yet forwarding, they would be lost
        // and the wait for "tool-approval" below would run out.
        ASSERT_TRUE(app.wait_for_bridge());
        const std::string id = "4f9a1c2e-8b7d-4e3f-9a61-0c5d2e7b8a90";
        // invoke comes back when the command has its reply, so the question needs a thread of its
        // own: on the driver thread it would block the very approval that releases it.
        auto asked = std::async(std::launch::async, [&] {
            return h.invoke("run_query", R"({"query":{"id":")" + id +
                                             R"(","kind":"ask","question":"读文件","scope":[],"references":[],"model":"m"}})");
        });
        ASSERT_TRUE(h.eventually([&] { return has_payload_with(h, "tool-approval", id); }));
        // The events go to the windows as the service sent them, named by the page's own id.
        EXPECT_EQ(payloads(h, "tool-approval").back(),
                  R"({"id":"approval-1","query_id":")" + id +
                      R"(","server_name":"files","tool_name":"read_file","arguments":{"path":"/k/a.md"}})");
        // The script sent the progress ahead of the approval, so once the approval has been seen
        // this is checked without another wait.
        EXPECT_TRUE(has_payload_with(h, "query-progress", R"("id":")" + id + R"(","stage":"answering","delta":"第一段")"));
        // The question still waits; the approval travels beside it.
        EXPECT_EQ(asked.wait_for(0s), std::future_status::timeout);
        // "approval-1" names the approval, not the question. The script reads just "allow" and
        // releases whichever question is pending.
        auto approved = h.invoke("resolve_tool_approval", R"({"id":"approval-1","allow":true})");
        EXPECT_TRUE(approved.ok) << approved.text;
        EXPECT_EQ(approved.text, "null");
        auto answer = asked.get();
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text,
                  R"({"terms":["工具"],"elapsed_ms":12,"results":[],"trace":[],"conversation":null,"pagination":null})");
        std::lock_guard lock(m);
        EXPECT_TRUE(allowed);
    });
}

// One cancel command serves both kinds of request: the script files each under its page id and, on
// a cancel, fails the matching wire id. Both run at once, so the test also shows that cancelling
// one leaves the other waiting.
TEST(LongRequests, CancelStopsAQuestionAndAFoldByThePageId) {
    PeerApp app("cancel");
    std::mutex m;
    std::map<std::string, std::string> running;  // page id → wire id
    app.script([&](const PeerRequest& r, PeerConnection& c) -> std::optional<Reply> {
        if (r.operation == "run_query" || r.operation == "fold_document") {
            // The two requests carry the page id in different places: args.query.id for a
            // question, args.id for a fold.
            std::string id = r.operation == "run_query" ? query_id(r) : arg(r, "id");
            if (r.operation == "fold_document") c.send_event(event(protocol::FoldProgress{id, "preparing", 10}), r.id);
            std::lock_guard lock(m);
            running[id] = r.id;
            return Reply::none();
        }
        if (r.operation == "cancel_query") {
            std::string wire;
            {
                std::lock_guard lock(m);
                auto it = running.find(arg(r, "id"));
                // An id that is not running leaves wire empty, and the cancel then gets its unit
                // reply with no failure sent. Erasing the entry means a repeated cancel cannot
                // fail the same request twice.
                if (it != running.end()) wire = it->second, running.erase(it);
            }
            c.send_ok(r.id, client::fixture::UNIT_OUTPUT);
            if (!wire.empty()) c.send_err(wire, "已取消");
            return Reply::none();
        }
        return std::nullopt;
    });
    app.run([&](Harness& h) {
        ASSERT_TRUE(app.wait_for_bridge());
        auto asked = std::async(std::launch::async, [&] {
            return h.invoke("run_query",
                            R"({"query":{"id":"q-stop","kind":"deep_search","question":"q","scope":[],"references":[],"model":"m"}})");
        });
        auto folding = std::async(std::launch::async, [&] {
            return h.invoke("fold_document", R"({"id":"f-stop","document":{"title":"t","sections":[]}})");
        });
        // Both requests must be in the map before the first cancel: one that came earlier would
        // find no entry, and the question would wait on with nothing to end it.
        ASSERT_TRUE(h.eventually([&] {
            std::lock_guard lock(m);
            return running.size() == 2;
        }));
        ASSERT_TRUE(h.eventually([&] { return !payloads(h, "document-fold-progress").empty(); }));
        EXPECT_EQ(payloads(h, "document-fold-progress").back(), R"({"id":"f-stop","stage":"preparing","percent":10})");

        // "null" is the cancel's own unit reply; the question's failure arrives separately,
        // through its future.
        EXPECT_EQ(h.invoke("cancel_query", R"({"id":"q-stop"})").text, "null");
        auto stopped = asked.get();
        EXPECT_FALSE(stopped.ok);
        EXPECT_EQ(stopped.text, "已取消");
        // The fold runs on until it is cancelled in turn.
        EXPECT_EQ(folding.wait_for(0s), std::future_status::timeout);
        EXPECT_EQ(h.invoke("cancel_query", R"({"id":"f-stop"})").text, "null");
        auto fold = folding.get();
        EXPECT_FALSE(fold.ok);
        EXPECT_EQ(fold.text, "已取消");
        // The recorded operations show that the page's ids went out, not the wire ids, in the
        // order of the calls and with no further arguments.
        EXPECT_EQ(app.operations("cancel_query"),
                  (std::vector<std::string>{R"({"operation":"cancel_query","args":{"id":"q-stop"}})",
                                            R"({"operation":"cancel_query","args":{"id":"f-stop"}})"}));
        // A cancel goes out through "cancel_query", never as a withdrawal of the waiting requests.
        EXPECT_TRUE(app.peer().cancels().empty());
    });
}

// Covers a result, a list, a failure, a list of another kind and the unit reply, comparing the
// text handed to the page in full.
TEST(LongRequests, AnyReplyIsHandedOnAsItsPayload) {
    PeerApp app("replies");
    app.script([&](const PeerRequest& r, PeerConnection&) -> std::optional<Reply> {
        if (r.operation == "fold_document") {
            protocol::FoldResult f;
            f.warnings = {"部分段落过长"};
            return Reply::ok(output(protocol::Output(f)));
        }
        if (r.operation == "list_conversations") return Reply::ok(R"({"type":"conversations","data":[]})");
        if (r.operation == "edit_conversation") return Reply::err("对话不存在：c9");
        // The reply's type is "notes" although the command asked for drafts; the check below still
        // expects its data, "[]".
        if (r.operation == "list_drafts") return Reply::ok(R"({"type":"notes","data":[]})");
        return std::nullopt;
    });
    app.run([&](Harness& h) {
        EXPECT_EQ(h.invoke("fold_document", R"({"id":"f","document":{"title":"t","sections":[]}})").text,
                  R"({"units":[],"sections":[],"warnings":["部分段落过长"]})");
        EXPECT_EQ(h.invoke("list_conversations").text, "[]");
        auto edit = h.invoke("edit_conversation", R"({"id":"c9","deleted":true})");
        EXPECT_FALSE(edit.ok);
        EXPECT_EQ(edit.text, "对话不存在：c9");
        // No command checks the kind of reply.
        EXPECT_EQ(h.invoke("list_drafts").text, "[]");
        // The script has no branch for this operation and returns nullopt, so PeerApp answers with
        // its default unit reply.
        EXPECT_EQ(h.invoke("clear_conversations").text, "null");
    });
}

}  // namespace
}  // namespace nuv::conversations::testing
