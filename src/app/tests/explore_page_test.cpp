// The library's explore mode in Chromium against the real application and the stand-in (the harness:
// page_harness.hpp; the scenarios: tests/browser/explore_page.mjs). The sample folder holds five documents
// in two folders that share words, so the stand-in links them by their shared terms.

#include "src/app/tests/page_harness.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

void write_samples(const Harness& h) {
    const fs::path folder = h.documents / "nuv-davo";
    fs::create_directories(folder / "plans");
    fs::create_directories(folder / "notes");
    std::ofstream(folder / "plans" / "budget plan.md")
        << "# Budget plan\n\nThe project budget plan sets the spending for every quarter.\n\n"
           "Spending above the budget needs a review; the quarterly review compares costs with the plan.\n";
    std::ofstream(folder / "plans" / "budget review.md")
        << "# Budget review\n\nThe quarterly review of the project budget looks at spending and costs.\n\n"
           "Each review ends with a plan for the next quarter.\n";
    std::ofstream(folder / "plans" / "hiring.md")
        << "# Hiring\n\nThe project hires two engineers next quarter; their costs enter the budget.\n";
    std::ofstream(folder / "notes" / "garden.md")
        << "# Garden\n\nTomatoes and beans grow along the fence; water them every morning.\n\n"
           "Beans climb the fence, tomatoes need stakes and morning water.\n";
    std::ofstream(folder / "notes" / "vegetables.md")
        << "# Vegetables\n\nBeans, tomatoes and squash share the garden beds; the fence keeps rabbits out.\n\n"
           "Water the garden beds in the morning.\n";
}

struct ExploreCase {
    const char* scenario;
    const char* more;  // extra scenario keys of the stand-in
};

class ExplorePageTest : public PageTest, public ::testing::WithParamInterface<ExploreCase> {};

// explore: the graph of the sample folder, search, select, focus by double click and by "查看局部", back,
// evidence with its passages and their document, the strength, a reload with a new document, the session
// across view switches; cancel: leaving while the graph is computed cancels it by its request id; failure:
// a failed graph shows with "重试"; screenshots: light and dark, wide and narrow, with the drawer.
TEST_P(ExplorePageTest, Scenario) {
    Folder root(std::string("page-explore-") + GetParam().scenario);
    Harness h(root.path(), scenario(root, GetParam().more));
    write_samples(h);
    EXPECT_EQ(run_scenario(h, GetParam().scenario, root, "explore_page.mjs"), 0);
}

INSTANTIATE_TEST_SUITE_P(Explore, ExplorePageTest,
                         ::testing::Values(ExploreCase{"explore", ""},
                                           ExploreCase{"cancel", R"("delay_ms":{"explore_graph":30000})"},
                                           ExploreCase{"failure", R"("errors":{"explore_graph":"图谱计算失败"})"},
                                           ExploreCase{"screenshots", ""}),
                         [](const auto& info) { return std::string(info.param.scenario); });

}  // namespace
}  // namespace nuv::app::testing
