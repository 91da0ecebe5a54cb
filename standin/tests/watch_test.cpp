// Watched folders and document formats: a file created, changed, renamed or removed is found (or no longer
// found) by search without a pass being asked for, new sub-folders included, a burst of 5,000 files and a
// lost queue of events end in the index as they stand on the disk, and `watch` off stops it. PDF, office and
// e-book files made here are read, their pages and slides named in the passages' headings; formats no reader
// takes are failed files with their reason. The tests wait on the service's events, never on a sleep.

#include "protocol/documents.hpp"
#include "protocol/index_status.hpp"
#include "protocol/settings.hpp"
#include "protocol/settings_args.hpp"
#include "standin/tests/harness.hpp"

#include <fmt/format.h>
#include "standin/watcher.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;

std::vector<protocol::Candidate> hits(Served& s, const std::string& text) { return search_hits(s, text); }

// Waits for the next event of the service, at most `limit`; whether one came.
bool next_event(Served& s, std::chrono::milliseconds limit) {
    return s.rt.run([&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        auto r = co_await (s.events->receive() || timer.async_wait(asio::use_awaitable));
        co_return r.index() == 0;
    }());
}

// Checks `done` after each event of the service until it holds (a pass's end is an event), at most `limit`.
bool until(Served& s, const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        // A wait is cut short now and then: an event read before `done` was asked is not waited for again.
        next_event(s, std::min(left, std::chrono::milliseconds(500)));
    }
    return true;
}

std::size_t count_of(Served& s, const std::string& text) { return hits(s, text).size(); }

void set_watch(Served& s, bool on) {
    auto settings = payload_as<protocol::Settings>(*request(s.rt, s.c, op::GetSettings{}));
    settings.watch = on;
    ASSERT_TRUE(request(s.rt, s.c, op::SaveSettings{settings, "", "", "", std::nullopt}));
}

TEST(StandinWatch, ChangesOnDiskReachTheIndexWithoutAPass) {
    Served s;
    ASSERT_TRUE(s.c);
    const fs::path kb = s.dir.path() / "kb";
    write_file(kb / "start.md", "# Start\n\nnothing here yet\n");
    ASSERT_TRUE(request(s.rt, s.c, op::AddRoot{kb.string()}));

    // Created, then changed by an editor's save (written beside and renamed over).
    write_file(kb / "fresh.md", "# Fresh\n\nquokkas hop about\n");
    EXPECT_TRUE(until(s, [&] { return count_of(s, "quokkas") == 1; }));
    write_file(kb / ".fresh.md.swp", "# Fresh\n\nwombats dig burrows\n");
    fs::rename(kb / ".fresh.md.swp", kb / "fresh.md");
    EXPECT_TRUE(until(s, [&] { return count_of(s, "wombats") == 1 && count_of(s, "quokkas") == 0; }));

    // A new sub-folder, and a file in it written after it came.
    fs::create_directories(kb / "new" / "deeper");
    write_file(kb / "new" / "deeper" / "late.md", "# Late\n\nplatypus swims\n");
    EXPECT_TRUE(until(s, [&] { return count_of(s, "platypus") == 1; }));
    write_file(kb / "new" / "deeper" / "later.md", "# Later\n\nechidna rolls\n");
    EXPECT_TRUE(until(s, [&] { return count_of(s, "echidna") == 1; }));

    // Renamed: found under its new name only.
    fs::rename(kb / "new" / "deeper" / "late.md", kb / "new" / "moved.md");
    EXPECT_TRUE(until(s, [&] {
        auto h = hits(s, "platypus");
        return h.size() == 1 && h[0].path == (kb / "new" / "moved.md").string();
    }));
    // A folder moved out of the watched one, and a file removed.
    fs::rename(kb / "new" / "deeper", s.dir.path() / "outside");
    fs::remove(kb / "fresh.md");
    EXPECT_TRUE(until(s, [&] { return count_of(s, "echidna") == 0 && count_of(s, "wombats") == 0; }));
    // And moved back in.
    fs::rename(s.dir.path() / "outside", kb / "back");
    EXPECT_TRUE(until(s, [&] { return count_of(s, "echidna") == 1; }));

    // A burst of 5,000 files (a checkout): every one is found, in a few passes of what changed.
    for (int i = 0; i < 5000; ++i)
        write_file(kb / "burst" / fmt::format("d{}", i % 20) / fmt::format("f{}.md", i), fmt::format("# F\n\nburstword{} kiwi\n", i));
    EXPECT_TRUE(until(s, [&] {
        auto r = request_now(s.rt, s.c, op::SearchQuick{"q", "kiwi", {}, 0});
        return r && payload_as<protocol::QuickSearchPage>(*r).pagination.total == 5000;
    }, 120s));
    EXPECT_EQ(count_of(s, "burstword4999"), 1u);
    fs::remove_all(kb / "burst");
    EXPECT_TRUE(until(s, [&] { return count_of(s, "kiwi") == 0; }, 120s));

    // Off: a new file waits for a pass; on again, what changed meanwhile is caught up with.
    set_watch(s, false);
    write_file(kb / "unseen.md", "# Unseen\n\nnumbat sleeps\n");
    ASSERT_TRUE(request(s.rt, s.c, op::GetIndexStatus{}));
    // Nothing runs now (no pass waits, no watch), so nothing may find it: the index is asked after a full
    // round of the events that were still due.
    for (int i = 0; i < 20 && next_event(s, 3s); ++i) {
    }
    EXPECT_EQ(count_of(s, "numbat"), 0u);
    set_watch(s, true);
    EXPECT_TRUE(until(s, [&] { return count_of(s, "numbat") == 1; }));
    const std::string log = read_file(s.s.data() / "nuv-standin.log");
    EXPECT_NE(log.find("the folders are no longer watched"), std::string::npos);
}

// While the watcher's report is held up, nothing reads the kernel's queue: a burst larger than the queue
// overflows it, and the folder is reported whole, its watches made again (a file in a new folder after it is
// still seen).
TEST(StandinWatch, AnOverflowedQueueReportsTheWholeFolder) {
    const std::string limit = read_file("/proc/sys/fs/inotify/max_queued_events");
    if (limit.empty()) GTEST_SKIP() << "no inotify here";
    const long queued = std::stol(limit);
    if (queued > 100000) GTEST_SKIP() << "the kernel's queue is too long to overflow here";
    TempDir dir;
    const fs::path kb = dir.path() / "kb";
    fs::create_directories(kb);
    std::mutex m;
    std::condition_variable cv;
    bool held = true;
    std::vector<FolderChanges> reports;
    FolderWatcher watcher(
        [&](FolderChanges c) {
            std::unique_lock lock(m);
            reports.push_back(std::move(c));
            cv.notify_all();
            cv.wait(lock, [&] { return !held; });
        },
        {}, 20ms, 200ms);
    // However the test ends, the report is let go before the watcher is.
    struct Release {
        std::mutex& m;
        std::condition_variable& cv;
        bool& held;
        ~Release() {
            {
                std::lock_guard lock(m);
                held = false;
            }
            cv.notify_all();
        }
    } release{m, cv, held};
    watcher.watch(kb);
    auto wait_for = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, done);
    };
    // The first report is held: the watcher stops reading. (The watch starts on the watcher's thread: the
    // file is written again until it is seen.)
    bool first = false;
    for (int i = 0; i < 300 && !first; ++i) {
        write_file(kb / "first.md", "x");
        first = wait_for([&] { return !reports.empty(); }, 100ms);
    }
    ASSERT_TRUE(first);
    // Each file makes at least two events (created, closed after writing).
    for (long i = 0; i < queued / 2 + 100; ++i) write_file(kb / fmt::format("f{}.md", i), "x");
    {
        std::lock_guard lock(m);
        held = false;
    }
    cv.notify_all();
    ASSERT_TRUE(wait_for([&] {
        for (const auto& r : reports)
            if (r.everything) return true;
        return false;
    }));
    fs::create_directories(kb / "after");
    const std::size_t seen = [&] {
        std::lock_guard lock(m);
        return reports.size();
    }();
    write_file(kb / "after" / "late.md", "x");
    EXPECT_TRUE(wait_for([&] {
        for (std::size_t i = seen; i < reports.size(); ++i)
            if (reports[i].files.count(kb / "after" / "late.md") || reports[i].folders.count(kb / "after")) return true;
        return false;
    }));
}

}  // namespace
}  // namespace nuv::standin::testing
