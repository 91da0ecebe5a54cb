// The frame of the main window in Chromium against the real application (the harness: page_harness.hpp; the
// scenarios: tests/browser/app_page.mjs).

#include "src/app/tests/page_harness.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

// The start load and the tutorial of the first run, the start view from the settings, a notice for
// "app-error", one more reload for three "data-changed", Ctrl+K, the narrow layout's drawer, and a quit
// without a draft, which quits at once.
TEST_F(PageTest, FrameLoadsChoosesItsViewReactsToEventsAndQuits) {
    Folder root("page-frame");
    Harness h(root.path(), scenario(root, R"("delay_ms":{"list_files":1500})"));
    EXPECT_EQ(run_scenario(h, "frame", root), 0);
    EXPECT_EQ(h.exit_code, 0);
    EXPECT_FALSE(fs::exists(h.data / client::ENDPOINT_FILE)) << "the service was left running";
}

// A restored draft is unsaved: a quit asks first (the window brought forward), "取消" keeps the application
// running and the next quit asks again; "不保存" deletes the draft and quits.
TEST_F(PageTest, QuitWithAnUnsavedDraftAsksFirst) {
    Folder root("page-draft");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "draft", root), 0);
    EXPECT_EQ(h.exit_code, 0);
    const auto asked = requests(root);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "delete_draft"), asked.end());
}

// The service dies: the window shows it while the desktop starts it again, then a start that failed with its
// reason and a retry, which starts it; the killed service's successor runs when the test ends.
TEST_F(PageTest, AServiceThatDiesIsShownAndStartedAgain) {
    Folder root("page-service");
    Harness h(root.path(), scenario(root));
    h.desktop_events_to_pages = true;
    EXPECT_EQ(run_scenario(h, "service", root), 0);
    for (const char* name : {"service-failed-light-wide", "service-failed-dark-wide", "service-failed-light-narrow",
                             "service-failed-dark-narrow", "service-lost-light-wide", "service-lost-dark-wide"})
        EXPECT_TRUE(fs::exists(SCREENSHOTS / (std::string(name) + ".png"))) << name;
}

// The main window in light and dark, wide and narrow, and in English, written to the build directory.
TEST_F(PageTest, Screenshots) {
    Folder root("page-shots");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "screenshots", root), 0);
    for (const char* name : {"main-light-wide", "main-dark-wide", "main-light-wide-focus", "main-dark-wide-focus",
                             "main-light-narrow", "main-dark-narrow",
                             "main-light-narrow-drawer", "main-dark-narrow-drawer", "main-en-wide", "main-tutorial"}) {
        EXPECT_TRUE(fs::exists(SCREENSHOTS / (std::string(name) + ".png"))) << name;
    }
}

}  // namespace
}  // namespace nuv::app::testing
