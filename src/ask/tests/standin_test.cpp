// Questions, conversations, notes and drafts against the stand-in service as a process: what the service
// stores and refuses comes back through the commands as the page would see it.

#include <thread>
#include <fstream>
#include <future>

#include "protocol/json/parse.hpp"
#include "src/app/tests/harness.hpp"

namespace nuv::conversations::testing {
namespace {

using app::testing::Folder;
using app::testing::Harness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

json::Value parse(const std::string& text) {
    auto v = json::parse(text, json::ParseOptions{json::Duplicates::Keep, false});
    return v ? std::move(*v) : json::Value("unparsable: " + text);
}

std::string quoted(const std::string& text) {
    std::string out;
    json::write_string(out, text);
    return out;
}

std::string ask(const std::string& id, const std::string& kind, const std::string& question) {
    return R"({"query":{"id":")" + id + R"(","kind":")" + kind + R"(","question":)" + quoted(question) +
           R"(,"scope":[],"references":[],"model":"m"}})";
}

// The query-progress payloads of one question, in the order the windows got them.
std::vector<json::Value> progress_of(Harness& h, const std::string& id) {
    std::vector<json::Value> out;
    for (const auto& e : h.desktop.events()) {
        if (e.name != "query-progress") continue;
        auto p = parse(e.payload);
        if (p.is_object() && p.find("id") && p.find("id")->is_string() && p.find("id")->as_string() == id)
            out.push_back(std::move(p));
    }
    return out;
}

// Asks throwaway searches until their progress reaches the windows: events sent before the event bridge
// subscribed to the connection are not forwarded.
bool wait_for_bridge(Harness& h) {
    for (int i = 0; i < 100; ++i) {
        const std::string id = "probe-" + std::to_string(i);
        h.invoke("run_query", ask(id, "deep_search", "probe"));
        if (!progress_of(h, id).empty()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

const json::Value* conversation_in(const json::Value& list, const std::string& id) {
    if (!list.is_array()) return nullptr;
    for (const auto& c : list.as_array())
        if (c.find("id")->as_string() == id) return &c;
    return nullptr;
}

TEST(StandIn, QuestionConversationNotesAndDrafts) {
    Folder root("standin-flow");
    Harness h(root.path());
    h.run([](Harness& h) {
        const fs::path kb = h.documents / "kb";
        fs::create_directories(kb);
        std::ofstream(kb / "tea.md") << "# 绿茶\n\n绿茶的冲泡温度约为八十度。\n";
        ASSERT_TRUE(h.invoke("add_root", R"({"path":)" + quoted(kb.string()) + "}").ok);
        // The folder is indexed in the background after the reply.
        for (int i = 0; i < 1000 && h.invoke("read_document", R"({"path":)" + quoted((kb / "tea.md").string()) + "}").ok == false; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(wait_for_bridge(h));

        // The question: its progress reaches the windows under its id, and the answer streamed there is the
        // answer stored in the conversation.
        const std::string id = "6d0c4f7e-2a51-4b8e-9c3d-5e7f1a2b3c4d";
        auto asked = h.invoke("run_query", ask(id, "ask", "绿茶 冲泡 温度"));
        ASSERT_TRUE(asked.ok) << asked.text;
        auto output = parse(asked.text);
        const json::Value* conversation = output.find("conversation");
        ASSERT_TRUE(conversation && conversation->is_object()) << asked.text;
        const std::string cid(conversation->find("id")->as_string());
        const auto& messages = conversation->find("messages")->as_array();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].find("question")->as_string(), "绿茶 冲泡 温度");
        EXPECT_FALSE(messages[0].find("evidence")->as_array().empty());
        std::string streamed;
        for (const auto& p : progress_of(h, id))
            if (p.find("delta")->is_string()) streamed += p.find("delta")->as_string();
        EXPECT_EQ(streamed, messages[0].find("answer")->as_string());

        // The stored conversation, renamed, deleted and restored.
        auto listed = parse(h.invoke("list_conversations").text);
        ASSERT_NE(conversation_in(listed, cid), nullptr);
        EXPECT_EQ(h.invoke("edit_conversation", R"({"id":")" + cid + R"(","title":"绿茶温度"})").ok, true);
        listed = parse(h.invoke("list_conversations").text);
        ASSERT_NE(conversation_in(listed, cid), nullptr);
        EXPECT_EQ(conversation_in(listed, cid)->find("title")->as_string(), "绿茶温度");
        EXPECT_TRUE(h.invoke("edit_conversation", R"({"id":")" + cid + R"(","deleted":true})").ok);
        EXPECT_EQ(conversation_in(parse(h.invoke("list_conversations").text), cid), nullptr);
        EXPECT_TRUE(h.invoke("edit_conversation", R"({"id":")" + cid + R"(","deleted":false})").ok);
        listed = parse(h.invoke("list_conversations").text);
        ASSERT_NE(conversation_in(listed, cid), nullptr);

        // The messages as the page holds them go back unchanged.
        const std::string held = json::to_text(*conversation_in(listed, cid)->find("messages"));
        auto replaced = h.invoke("replace_messages", R"({"id":")" + cid + R"(","messages":)" + held + "}");
        ASSERT_TRUE(replaced.ok) << replaced.text;
        EXPECT_EQ(json::to_text(*parse(replaced.text).find("messages")), held);

        // A note: refused outside the indexed folders with the service's text, saved inside one, listed,
        // read and verified.
        const fs::path elsewhere = h.home / "elsewhere";
        auto refused = h.invoke("save_note", R"({"conversationId":")" + cid + R"(","messageIndex":0,"target":)" +
                                                 quoted(elsewhere.string()) + R"(,"remember":false})");
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.text, "路径不在已添加的文件夹内：" + elsewhere.string());
        auto saved = h.invoke("save_note", R"({"conversationId":")" + cid + R"(","messageIndex":0,"target":)" +
                                               quoted((kb / "notes").string()) + R"(,"fileName":"绿茶.md","remember":false})");
        ASSERT_TRUE(saved.ok) << saved.text;
        const std::string note(parse(saved.text).find("summary")->find("path")->as_string());
        EXPECT_EQ(note, (kb / "notes" / "绿茶.md").string());
        EXPECT_TRUE(fs::is_regular_file(note));
        auto notes = parse(h.invoke("list_notes").text);
        ASSERT_TRUE(notes.is_array());
        bool listed_note = false;
        for (const auto& n : notes.as_array()) listed_note |= n.find("path")->as_string() == note;
        EXPECT_TRUE(listed_note);
        EXPECT_TRUE(h.invoke("verify_notes", R"({"paths":[)" + quoted(note) + "]}").ok);
        auto detail = h.invoke("get_note", R"({"path":)" + quoted(note) + "}");
        ASSERT_TRUE(detail.ok) << detail.text;
        EXPECT_EQ(parse(detail.text).find("summary")->find("path")->as_string(), note);

        // Drafts: stored, replaced under the same path, listed, deleted.
        const std::string path = quoted((kb / "tea.md").string());
        auto draft = [&](const std::string& body) {
            return R"({"draft":{"path":)" + path + R"(,"name":"tea.md","body":)" + quoted(body) +
                   R"(,"hash":"","is_new":false,"source_path":null}})";
        };
        EXPECT_TRUE(h.invoke("put_draft", draft("初稿")).ok);
        EXPECT_TRUE(h.invoke("put_draft", draft("二稿")).ok);
        EXPECT_EQ(h.invoke("list_drafts").text,
                  R"([{"path":)" + path + R"(,"name":"tea.md","body":"二稿","hash":"","is_new":false}])");
        EXPECT_TRUE(h.invoke("delete_draft", R"({"path":)" + path + "}").ok);
        EXPECT_EQ(h.invoke("list_drafts").text, "[]");

        EXPECT_EQ(h.invoke("clear_conversations").text, "null");
        EXPECT_EQ(h.invoke("list_conversations").text, "[]");
    });
}

TEST(StandIn, CancelStopsAQuestionThatIsStillRunning) {
    Folder root("standin-cancel");
    Harness h(root.path(), R"({"delay_ms":{"run_query":60000}})");
    h.run([](Harness& h) {
        auto asked = std::async(std::launch::async, [&] { return h.invoke("run_query", ask("q-cancel", "ask", "慢")); });
        // The cancel may come before the service has taken up the question: it is sent again until the
        // question ends.
        for (int i = 0; i < 200 && asked.wait_for(0s) != std::future_status::ready; ++i) {
            EXPECT_EQ(h.invoke("cancel_query", R"({"id":"q-cancel"})").text, "null");
            asked.wait_for(100ms);
        }
        auto answer = asked.get();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "已取消");
        EXPECT_EQ(h.invoke("list_conversations").text, "[]");
    });
}

}  // namespace
}  // namespace nuv::conversations::testing
