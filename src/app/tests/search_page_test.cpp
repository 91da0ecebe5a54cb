// The search view, the quick-search window and the settings dialog's shortcut page in Chromium against the
// real application and the stand-in (the harness: page_harness.hpp; the scenarios: tests/browser/search_page.mjs).
// The stand-in indexes the sample documents of the folder the first run adds.

#include "src/app/tests/page_harness.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

struct SearchCase {
    const char* scenario;
    const char* more;  // extra scenario keys of the stand-in
};

class SearchPageTest : public PageTest, public ::testing::WithParamInterface<SearchCase> {};

// modes: each mode over the samples, the keyboard of the list, find, the list's width, history, axe and
// screenshots; summary: a deep search's summary in place of the preview; stop: a held-up search stopped
// before any reply; quick: the quick-search window's search and hand-over; shortcut: the settings page; pages:
// a result of 150 files paged at the service, with its range and a short pager.
TEST_P(SearchPageTest, Scenario) {
    Folder root(std::string("page-search-") + GetParam().scenario);
    Harness h(root.path(), scenario(root, GetParam().more));
    write_sample_documents(h);
    if (std::string_view(GetParam().scenario) == "pages") {
        for (int i = 1; i <= 150; ++i)
            std::ofstream(h.documents / "nuv-davo" / fmt::format("plan {:03}.md", i)) << fmt::format("The plan of week {}.\n", i);
    }
    EXPECT_EQ(run_scenario(h, GetParam().scenario, root, "search_page.mjs"), 0);
}

INSTANTIATE_TEST_SUITE_P(Search, SearchPageTest,
                         ::testing::Values(SearchCase{"modes", ""},
                                           SearchCase{"summary", R"("delay_ms":{"summarize_search":3000})"},
                                           SearchCase{"stop", R"("delay_ms":{"search_quick":20000})"},
                                           SearchCase{"quick", ""}, SearchCase{"shortcut", ""},
                                           SearchCase{"pages", R"("delay_ms":{"search_quick":1500})"}),
                         [](const auto& info) { return std::string(info.param.scenario); });

// The quick-search window's benchmark (figures only, in its log; bench/NOTES.md): run with NUV_PAGE_BENCH=1.
TEST_F(PageTest, QuickSearchBenchmark) {
    const char* wanted = std::getenv("NUV_PAGE_BENCH");
    if (wanted == nullptr || std::string_view(wanted) != "1") GTEST_SKIP() << "a benchmark: set NUV_PAGE_BENCH=1";
    Folder root("page-search-bench");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "bench_quick", root, "search_page.mjs"), 0);
    std::ifstream log(root.path() / "script.log");
    for (std::string line; std::getline(log, line);)
        if (line.starts_with("bench: ")) std::cout << line << "\n";
}

}  // namespace
}  // namespace nuv::app::testing
