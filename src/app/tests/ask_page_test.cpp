// The ask view in Chromium against the real application and the stand-in (the harness: page_harness.hpp; the
// scenarios: tests/browser/ask_page.mjs). The stand-in indexes two sample documents in the folder the first
// run adds; where it cannot answer (tool approvals, reasoning, tool calls), the script sends the window the
// events the service would send.

#include "src/app/tests/page_harness.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

struct AskCase {
    const char* scenario;
    const char* more;  // extra scenario keys of the stand-in
};

class AskPageTest : public PageTest, public ::testing::WithParamInterface<AskCase> {};

// ask: an answer with citations that open their passages, the mention list, screenshots; stop: a held-up
// question stopped by its id; approval: tool approvals allowed, replaced (the earlier denied first) and
// denied, with reasoning and tool calls shown and model output kept out of the page's HTML; edit: edit and
// resend with undo and the regeneration question; note: save as note and its status panel; conversations:
// rename and delete with undo, then the help assistant; photos: the picker's limit of 4 and a photo-only
// question.
TEST_P(AskPageTest, Scenario) {
    Folder root(std::string("page-ask-") + GetParam().scenario);
    Harness h(root.path(), scenario(root, GetParam().more));
    write_sample_documents(h);
    EXPECT_EQ(run_scenario(h, GetParam().scenario, root, "ask_page.mjs"), 0);
}

INSTANTIATE_TEST_SUITE_P(Ask, AskPageTest,
                         ::testing::Values(AskCase{"ask", ""}, AskCase{"stop", R"("delay_ms":{"run_query":20000})"},
                                           AskCase{"approval", R"("delay_ms":{"run_query":60000})"},
                                           AskCase{"edit", ""}, AskCase{"note", ""}, AskCase{"conversations", ""},
                                           AskCase{"photos", ""}),
                         [](const auto& info) { return std::string(info.param.scenario); });

// The ask view's benchmarks, run with --gtest_also_run_disabled_tests: long tasks of an answer streamed as
// 3,000 deltas (the stand-in holds the question up) and of a conversation of 200 turns; the figures go to
// screenshots/ask-bench-stream.json and ask-bench-turns.json in the build directory.
TEST_F(PageTest, DISABLED_AskViewBenchStream) {
    Folder root("page-ask-bench");
    Harness h(root.path(), scenario(root, R"("delay_ms":{"run_query":300000})"));
    write_sample_documents(h);
    EXPECT_EQ(run_scenario(h, "bench", root, "ask_page.mjs"), 0);
}

TEST_F(PageTest, DISABLED_AskViewBenchTurns) {
    Folder root("page-ask-bench-turns");
    Harness h(root.path(), scenario(root));
    write_sample_documents(h);
    EXPECT_EQ(run_scenario(h, "bench_turns", root, "ask_page.mjs"), 0);
}

}  // namespace
}  // namespace nuv::app::testing
