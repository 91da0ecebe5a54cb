// Publishing, subscriptions and the discover view of the main window in Chromium against the real
// application (the harness: page_harness.hpp; the scenarios: tests/browser/publish_page.mjs, whose site
// service answers the site's origin in the browser).

#include "src/app/tests/page_harness.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

void expect_shots(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        for (const char* variant : {"-light-wide", "-dark-wide", "-light-narrow", "-dark-narrow"}) {
            EXPECT_TRUE(fs::exists(SCREENSHOTS / (std::string(name) + variant + ".png"))) << name << variant;
        }
    }
}

// A folder with pictures is published from its menu after the site confirmation: its pictures reach the
// site under their names, each refused picture is named with its reason, publishing again sends nothing
// unchanged, and stopping removes the site and its record.
TEST_F(PageTest, PublishesAFolderWithItsPicturesAndNamesEachRefusedPicture) {
    Folder root("page-publish");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "publish", root, "publish_page.mjs"), 0);
    const auto asked = requests(root);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "authorize_path"), asked.end());
    expect_shots({"publish-confirm", "publish-done", "discover-published"});
}

// Subscribing claims the subscription's folder under Documents/nuv-davo/subscriptions and writes the
// site's documents there; a document the user edited stays, and the new version goes beside it.
TEST_F(PageTest, SubscribesAndWritesTheChannelDocuments) {
    Folder root("page-subscribe");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "subscribe", root, "publish_page.mjs"), 0);
    expect_shots({"discover-channels"});
}

// Site keys that cannot be opened on this account are asked for again and taken.
TEST_F(PageTest, SiteKeysThatCannotBeReadAreEnteredAgain) {
    Folder root("page-reentry");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "reentry", root, "publish_page.mjs"), 0);
}

// The discover view frames the site's page (its own origin, no bridge) and, when the site cannot be reached,
// says so with a retry; its sharing page is kept for the session and its entry follows the options.
TEST_F(PageTest, DiscoverViewOnlineAndOffline) {
    Folder root("page-discover");
    Harness h(root.path(), scenario(root));
    EXPECT_EQ(run_scenario(h, "discover", root, "publish_page.mjs"), 0);
    expect_shots({"discover-online", "discover-offline"});
}

}  // namespace
}  // namespace nuv::app::testing
