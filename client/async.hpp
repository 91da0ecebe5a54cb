#pragma once
// Asynchronous building blocks of the service client, on Asio: an asynchronous mutex with one holder, a
// one-shot reply slot, a broadcast that tells a lagging receiver how much it lost, and a change signal.
// Every one of them may be used from any thread.

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace nuv::client {

// A wake-up channel; its value means nothing.
using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// An asynchronous mutex with one holder; waiters are let in one at a time.
class AsyncMutex {
public:
    explicit AsyncMutex(asio::any_io_executor ex) : slot_(std::make_shared<Signal>(ex, 1)) {}

    class Guard {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<Signal> slot) : slot_(std::move(slot)) {}
        Guard(Guard&& o) noexcept : slot_(std::move(o.slot_)) {}
        Guard& operator=(Guard&& o) noexcept {
            release();
            slot_ = std::move(o.slot_);
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (auto s = std::exchange(slot_, nullptr)) s->try_receive([](asio::error_code, bool) {});
        }
        bool owns() const noexcept { return slot_ != nullptr; }

    private:
        std::shared_ptr<Signal> slot_;
    };

    asio::awaitable<Guard> lock() {
        co_await slot_->async_send(asio::error_code{}, true, asio::use_awaitable);
        co_return Guard(slot_);
    }

private:
    std::shared_ptr<Signal> slot_;
};

// A slot that takes exactly one value. The sending side, when dropped without sending, closes the slot, and
// the waiter learns that no value will come.
template <class T>
class OneShot {
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<Channel> ch) : ch_(std::move(ch)) {}
        Sender(Sender&& o) noexcept : ch_(std::move(o.ch_)) {}
        Sender& operator=(Sender&& o) noexcept {
            if (this != &o) {
                if (ch_) ch_->close();
                ch_ = std::move(o.ch_);
            }
            return *this;
        }
        ~Sender() {
            if (ch_) ch_->close();
        }
        // Never waits; a value whose waiter has gone is dropped.
        void send(T value) {
            if (auto ch = std::exchange(ch_, nullptr)) ch->try_send(asio::error_code{}, std::move(value));
        }

    private:
        std::shared_ptr<Channel> ch_;
    };

    explicit OneShot(asio::any_io_executor ex) : ch_(std::make_shared<Channel>(ex, 1)) {}
    Sender sender() { return Sender(ch_); }
    // The value, or nullopt when the sender was dropped without one.
    asio::awaitable<std::optional<T>> receive() {
        auto [ec, value] = co_await ch_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return std::nullopt;
        co_return std::optional<T>(std::move(value));
    }

private:
    std::shared_ptr<Channel> ch_;
};

// What a broadcast receiver gets: a value, the number of values it lost by falling behind, or the end.
struct Lagged {
    std::uint64_t count;
};
struct Closed {};

template <class T>
class Broadcast {
    struct Shared {
        std::mutex mutex;
        std::deque<T> ring;
        std::uint64_t head = 0;  // sequence number of ring.front()
        bool closed = false;
        std::size_t capacity;
        std::vector<std::weak_ptr<Signal>> wakers;
        explicit Shared(std::size_t c) : capacity(c) {}
    };

public:
    using Received = std::variant<T, Lagged, Closed>;

    class Receiver {
    public:
        Receiver(std::shared_ptr<Shared> s, std::uint64_t next, std::shared_ptr<Signal> waker)
            : s_(std::move(s)), next_(next), waker_(std::move(waker)) {}

        // The next value sent after subscribing; Lagged when more than the capacity went by unread (the
        // receiver then goes on with the oldest still held); Closed once the sender is gone and all is read.
        asio::awaitable<Received> receive() {
            while (true) {
                if (auto r = try_receive()) co_return std::move(*r);
                co_await waker_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
            }
        }

        std::optional<Received> try_receive() {
            std::lock_guard lock(s_->mutex);
            if (next_ < s_->head) {
                Lagged lagged{s_->head - next_};
                next_ = s_->head;
                return Received(lagged);
            }
            if (next_ < s_->head + s_->ring.size()) return Received(s_->ring[next_++ - s_->head]);
            if (s_->closed) return Received(Closed{});
            return std::nullopt;
        }

    private:
        std::shared_ptr<Shared> s_;
        std::uint64_t next_;
        std::shared_ptr<Signal> waker_;
    };

    explicit Broadcast(std::size_t capacity) : s_(std::make_shared<Shared>(capacity)) {}
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;
    ~Broadcast() {
        {
            std::lock_guard lock(s_->mutex);
            s_->closed = true;
        }
        wake();
    }

    // Never waits: a full ring drops its oldest value.
    void send(T value) {
        {
            std::lock_guard lock(s_->mutex);
            s_->ring.push_back(std::move(value));
            if (s_->ring.size() > s_->capacity) {
                s_->ring.pop_front();
                ++s_->head;
            }
        }
        wake();
    }

    Receiver subscribe(asio::any_io_executor ex) {
        auto waker = std::make_shared<Signal>(ex, 1);
        std::lock_guard lock(s_->mutex);
        std::erase_if(s_->wakers, [](auto& w) { return w.expired(); });
        s_->wakers.push_back(waker);
        return Receiver(s_, s_->head + s_->ring.size(), std::move(waker));
    }

private:
    void wake() {
        std::vector<std::shared_ptr<Signal>> live;
        {
            std::lock_guard lock(s_->mutex);
            for (auto& w : s_->wakers)
                if (auto p = w.lock()) live.push_back(std::move(p));
        }
        for (auto& w : live) w->try_send(asio::error_code{}, true);
    }

    std::shared_ptr<Shared> s_;
};

// A change signal: raises collapse into one until the receiver looks; the receiver learns when the sender
// is gone.
class ChangeSignal {
    struct Shared {
        std::mutex mutex;
        bool raised = false;
        bool closed = false;
        bool receiver_gone = false;  // nobody waits any more: the waker is not touched again
        Signal waker;
        explicit Shared(asio::any_io_executor ex) : waker(ex, 1) {}
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        Sender(Sender&& o) noexcept = default;
        Sender& operator=(Sender&& o) noexcept {
            close();
            s_ = std::move(o.s_);
            return *this;
        }
        ~Sender() { close(); }
        void raise() {
            if (!s_) return;
            {
                std::lock_guard lock(s_->mutex);
                s_->raised = true;
                if (s_->receiver_gone) return;
            }
            s_->waker.try_send(asio::error_code{}, true);
        }

    private:
        void close() {
            if (auto s = std::exchange(s_, nullptr)) {
                {
                    std::lock_guard lock(s->mutex);
                    s->closed = true;
                    // A runtime that shuts down destroys the receiver's waiting coroutine together with its
                    // pending receive; waking it then would touch that destroyed wait.
                    if (s->receiver_gone) return;
                }
                s->waker.try_send(asio::error_code{}, true);
            }
        }
        std::shared_ptr<Shared> s_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) = delete;
        ~Receiver() {
            if (s_) {
                std::lock_guard lock(s_->mutex);
                s_->receiver_gone = true;
            }
        }
        // True after a raise (taking it), false once the sender is gone.
        asio::awaitable<bool> changed() {
            while (true) {
                {
                    std::lock_guard lock(s_->mutex);
                    if (s_->raised) {
                        s_->raised = false;
                        co_return true;
                    }
                    if (s_->closed) co_return false;
                }
                co_await s_->waker.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
            }
        }
        // Whether a raise came since the last look (without taking it).
        bool has_changed() {
            std::lock_guard lock(s_->mutex);
            return s_->raised;
        }

    private:
        std::shared_ptr<Shared> s_;
    };

    static std::pair<Sender, Receiver> make(asio::any_io_executor ex) {
        auto s = std::make_shared<Shared>(ex);
        return {Sender(s), Receiver(s)};
    }
};

}  // namespace nuv::client
