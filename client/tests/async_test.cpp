/*
 * Exercises the client's coroutine primitives: a broadcast with a bounded backlog, a one-time
 * reply slot, a mutex and a change signal. The tests drive coroutines to their end through the
 * runtime, some with sends from another thread or several coroutines at once, and check what a
 * receiver sees when values are lost, merged or ended by the sender's destruction.
 */
#include "client/async.hpp"
#include "client/tests/support.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace nuv::client;
using fixture::Runtime;

TEST(Broadcast, LaggingReceiverLearnsHowManyItLostThenGetsTheRest) {
    Runtime rt;
    // Held in an optional so that the reset below can destroy it: receivers then read what is left
    // and get Closed, which ends the drain loop.
    std::optional<Broadcast<int>> b(std::in_place, 256);
    auto early = b->subscribe(rt.executor());
    for (int i = 0; i < 257; ++i) b->send(i);
    auto late = b->subscribe(rt.executor());  // sees only what comes after it
    b->send(257);
    b.reset();
    auto drain = [&](Broadcast<int>::Receiver& r) {
        return rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> got;
            while (true) {
                auto item = co_await r.receive();
                if (auto* v = std::get_if<int>(&item)) got.push_back(std::to_string(*v));
                if (auto* l = std::get_if<Lagged>(&item)) got.push_back("lagged " + std::to_string(l->count));
                if (std::holds_alternative<Closed>(item)) break;
            }
            co_return got;
        }());
    };
    auto got = drain(early);
    // 258 values were sent into 256 places, so 0 and 1 are gone: one lag entry plus the values 2
    // to 257 make 257 entries.
    ASSERT_EQ(got.size(), 257u);
    EXPECT_EQ(got[0], "lagged 2");
    EXPECT_EQ(got[1], "2");
    EXPECT_EQ(got.back(), "257");
    EXPECT_EQ(drain(late), std::vector<std::string>{"257"});
}

TEST(Broadcast, AWaitingReceiverWakesForEachSend) {
    Runtime rt;
    Broadcast<int> b(256);
    auto r = b.subscribe(rt.executor());
    std::thread sender([&] {
        for (int i = 0; i < 1000; ++i) b.send(i);
    });
    int sum = rt.run([&]() -> asio::awaitable<int> {
        int total = 0, seen = 0;
        while (seen < 1000) {
            auto item = co_await r.receive();
            if (auto* v = std::get_if<int>(&item)) total += *v, ++seen;
            // Lost values count as seen. The broadcast outlives this loop, so no Closed would end
            // it if a lag left the count short of 1000.
            if (auto* l = std::get_if<Lagged>(&item)) seen += static_cast<int>(l->count);
        }
        co_return total;
    }());
    sender.join();
    // A lag may drop values, so the exact sum is not fixed.
    EXPECT_GT(sum, 0);
}

TEST(OneShot, DeliversOnceOrTellsThatNothingCame) {
    Runtime rt;
    OneShot<std::string> slot(rt.executor());
    {
        auto tx = slot.sender();
        tx.send("reply");
        tx.send("ignored");
    }
    EXPECT_EQ(rt.run(slot.receive()), "reply");
    OneShot<std::string> dropped(rt.executor());
    { auto tx = dropped.sender(); }
    EXPECT_EQ(rt.run(dropped.receive()), std::nullopt);
}

TEST(AsyncMutex, OneHolderAtATime) {
    Runtime rt(4);
    AsyncMutex mutex(rt.executor());
    std::atomic<int> inside{0}, most{0}, done{0};
    for (int i = 0; i < 50; ++i) {
        asio::co_spawn(rt.io(), [&]() -> asio::awaitable<void> {
            auto guard = co_await mutex.lock();
            int now = ++inside;
            most = std::max(most.load(), now);
            // Suspends while the guard is held, giving the other coroutines on the four threads
            // time to enter if the mutex let them.
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
            co_await t.async_wait(asio::use_awaitable);
            --inside;
            ++done;
        }, asio::detached);
    }
    while (done < 50) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(most.load(), 1);
}

TEST(ChangeSignal, RaisesCollapseAndTheEndIsSeen) {
    Runtime rt;
    auto [tx, rx] = ChangeSignal::make(rt.executor());
    tx.raise();
    tx.raise();
    EXPECT_TRUE(rx.has_changed());
    // One wait uses up both raises, so nothing is pending afterwards.
    EXPECT_TRUE(rt.run(rx.changed()));
    EXPECT_FALSE(rx.has_changed());
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rt.run(rx.changed()));
}

}  // namespace
