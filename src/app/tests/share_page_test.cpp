// The share dialog in Chromium against the real application, with the stand-in service and the loopback
// share service (the harness: page_harness.hpp; the scenarios: tests/browser/share_page.mjs).

#include "src/app/tests/page_harness.hpp"

#include <fmt/ranges.h>

#include "client/tests/support/share_service.hpp"

namespace nuv::app::testing {
namespace {

using namespace page;

constexpr const char* SCRIPT = "share_page.mjs";

// One scenario of the script in a home of its own, the application's share commands sent to the loopback
// share service:
// send_receive   the sample folder packed, uploaded, received twice into another folder; closing releases it;
// cancel         a share cancelled from the history;
// cancel_refused the service refuses the cancellation: its reason shows, the share stays;
// clipboard      a copied code opens the dialog on window focus, once per code, not when turned off;
// screenshots    the dialog's tabs in light and dark, wide and narrow, written to the build directory.
class SharePage : public PageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SharePage, Scenario) {
    const std::string name = GetParam();
    Folder root("share-" + name);
    nuv::testing::ShareServiceStandIn service;
    if (name == "cancel_refused") service.faults.cancel_status = 403;
    Harness h(root.path(), scenario(root));
    h.configure = [&](AppOptions& options) {
        share::environment(options).service = service.service();
        // No proxy of the machine running the tests stands between the application and the loopback service.
        share::environment(options).proxy_sources = client::ProxySources{
            [] { return Result<std::optional<client::SystemProxyConfig>>{}; },
            [](const char*) { return std::optional<std::string>{}; }};
    };
    EXPECT_EQ(run_scenario(h, name, root, SCRIPT), 0);

    const auto stored = service.shares();
    if (name == "send_receive") {
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].name, "kb");
        // The upload told the dialog how far it had come, ending with every byte sent.
        std::lock_guard lock(h.mutex);
        std::string last;
        for (const auto& e : h.events)
            if (e.label == "main" && e.event == "share-upload-progress") last = e.payload;
        const json::Value progress = parse(last);
        ASSERT_TRUE(progress.is_object()) << last;
        EXPECT_EQ(text_of(*progress.find("id")), stored[0].request_id);
        EXPECT_GT(progress.find("total")->as_uint(), 0u);
        EXPECT_EQ(progress.find("sent")->as_uint(), progress.find("total")->as_uint());
    }
    if (name == "cancel") {
        EXPECT_TRUE(stored.empty()) << "the cancelled share is still at the service";
    }
    if (name == "cancel_refused") {
        EXPECT_EQ(stored.size(), 1u);
    }
    if (name == "clipboard") {
        // The code the clipboard offered was looked up once; the code that was none never left the page.
        const auto asked = service.requests();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "GET /share"), 1) << fmt::format("{}", fmt::join(asked, ", "));
        EXPECT_TRUE(stored.empty());
    }
    if (name == "screenshots") {
        for (const char* shot : {"share-send-light", "share-uploaded-dark", "share-receive-dark", "share-history-light",
                                 "share-history-narrow", "share-receive-narrow", "share-send-narrow"}) {
            EXPECT_TRUE(fs::exists(SCREENSHOTS / (std::string(shot) + ".png"))) << shot;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PageTest, SharePage,
                         ::testing::Values("send_receive", "cancel", "cancel_refused", "clipboard", "screenshots"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace nuv::app::testing
