/*
 * Keeps one endless task following whichever connection is current. Each pass obtains an open
 * client, subscribes to its events, restores the language from a snapshot, then forwards events
 * until the connection ends. A helper task per connection re-reads the language whenever settings
 * change, so forwarding never waits for that request. The helper is stopped and awaited before the
 * next pass, which leaves one writer of the language at a time. Connecting happens under the
 * application's connect lock, shared with the other users of that lock.
 */
#include "client/event_bridge.hpp"

#include "client/text.hpp"
#include "protocol/json/write.hpp"
#include "protocol/locale_registry.hpp"
#include "protocol/operation.hpp"
#include "protocol/output.hpp"

#include <algorithm>
#include <cstdio>

namespace nuv::client {
namespace {

// The wait's error code is taken as a value and dropped, so a cancelled timer ends the pause early
// instead of throwing.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// Re-reads the interface language on each raise of the signal, until the signal's sender is gone or the
// bridge tells it to stop.
struct LanguageTask {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::optional<OneShot<bool>> done;
};

// The stop flag is tested again after each wait, because the bridge may set it while this task is
// suspended. A failed or unexpected reply leaves the language as it was until the next raise. The
// final send is what the bridge waits for, so every way out of the loop has to reach it.
asio::awaitable<void> language_refresh(platform::Desktop& app, std::shared_ptr<ServiceClient> client,
                                       std::shared_ptr<LanguageState> language, ChangeSignal::Receiver signal,
                                       TrayRelabel relabel, std::shared_ptr<std::atomic<bool>> stop,
                                       OneShot<bool>::Sender done) {
    while (!*stop && co_await signal.changed()) {
        if (*stop) break;
        auto reply = co_await send_request(client, protocol::operation::GetSettings{}, LANGUAGE_REFRESH_LIMIT);
        if (*stop) break;
        if (signal.has_changed()) continue;  // raised again meanwhile: this reply is already old
        if (!reply) {
            std::fprintf(stderr, "Could not load the interface language: %s\n", reply.error().message().c_str());
        } else if (auto* settings = std::get_if<protocol::Settings>(&*reply)) {
            refresh_tray_language(app, *language, std::move(settings->language), relabel);
        } else {
            std::fprintf(stderr, "Unexpected settings response while refreshing the interface language\n");
        }
    }
    done.send(true);
}

// The payload is JSON text, not plain text: a message has to pass through json_string first.
void emit(platform::Desktop& app, std::string_view name, std::string_view payload = "null") {
    app.emit_event(name, payload);
}

}  // namespace

// The two languages are compared separately, so one can lag behind the other. With both at "en"
// and a relabel to "zh" that fails, the tray stays at "en" while "zh" is still announced; the next
// call with "zh" tries the tray again and announces nothing. The mutex is held during the relabel
// and the event, so neither may call back into this function with the same state.
void refresh_tray_language(platform::Desktop& app, LanguageState& state, std::string language,
                           const TrayRelabel& relabel) {
    std::lock_guard lock(state.mutex);
    if (language != state.tray_language) {
        // Without a tray the relabel counts as done.
        auto r = relabel ? relabel(language) : Result<void>{};
        if (r) {
            state.tray_language = language;
        } else {
            std::fprintf(stderr, "tray: %s\n", error_to_string(r.error()).c_str());
        }
    }
    if (language != state.announced_language) {
        state.announced_language = language;
        app.emit_event("interface-language-changed", json_string(language));
    }
}

void spawn_event_bridge(std::shared_ptr<AppState> state, TrayRelabel relabel) {
    // Copied out first, since state is moved into the bridge in the next statement.
    auto ex = state->runtime;
    asio::co_spawn(ex, event_bridge(std::move(state), std::move(relabel)), asio::detached);
}

asio::awaitable<void> event_bridge(std::shared_ptr<AppState> state, TrayRelabel relabel) {
    auto ex = co_await asio::this_coro::executor;
    auto language = std::make_shared<LanguageState>();
    language->tray_language = language->announced_language = protocol::default_interface_language();
    std::optional<std::string> last_reported_error;
    platform::Desktop& app = state->app;
    // The connection that the bridge forwarded ended: the service is started again if it no longer runs,
    // as the next command would, rather than left dead until then. Failed starts wait longer each time.
    bool lost = false;
    // Counts only failures after a lost connection; it sets the growing pause and returns to zero
    // once a client is found.
    int failed_restarts = 0;

    while (true) {
        // The task idles rather than ends while this flag is set, so it picks up again if the flag
        // is cleared.
        if (state->quitting) {
            co_await sleep_for(BRIDGE_PASS_PAUSE);
            continue;
        }
        std::shared_ptr<ServiceClient> client = state->service();
        if (!client->open) {
            client.reset();
            co_await sleep_for(BRIDGE_PASS_PAUSE);
            std::optional<std::string> failure;
            {
                // The lock is held for the connection attempt only. Reporting and the long pauses
                // come after this block, so they do not keep others from connecting.
                auto guard = co_await state->connect_lock.lock();
                // Someone else may have connected while this task waited for the lock; that client
                // is used instead of a second one.
                if (auto current = state->service(); current->open) {
                    client = std::move(current);
                } else if (lost && !state->quitting) {
                    // The command's own road: connect, or start the service when none runs.
                    auto made = co_await ensure_service(*state, client_build_info());
                    if (!made) {
                        failure = "NUV 服务重连失败：" + error_to_string(made.error());
                    } else {
                        client = std::move(*made);
                        state->set_service(client);
                        last_reported_error.reset();
                    }
                } else {
                    // With no connection lost yet, the bridge only joins a service that already
                    // runs and does not start one. A null client here is no failure: the loop
                    // tries again after the short pause.
                    auto made = co_await connect_service(state->data_directory);
                    if (!made) {
                        failure = "NUV 服务重连失败：" + error_to_string(made.error());
                    } else if (*made) {
                        // A service of an unsuitable build is reported and its client is not put
                        // into the state.
                        auto check = check_service_build(build_info_of_service((*made)->info), client_build_info());
                        if (!check) {
                            failure = error_to_string(check.error());
                        } else {
                            client = std::move(*made);
                            state->set_service(client);
                            last_reported_error.reset();
                        }
                    }
                }
            }
            if (failure) {
                // The same text is shown once, however many attempts repeat it. A successful
                // connection clears the memory, so a later outage is reported anew.
                if (last_reported_error != failure) {
                    emit(app, "app-error", json_string(*failure));
                    last_reported_error = std::move(failure);
                }
                auto pause = BRIDGE_FAILURE_PAUSE;
                // For a lost connection the pauses run 2, 4, 8, 16 and 32 seconds, then 60: the
                // shift stops at 5, and 2 * 32 = 64 is cut to the maximum.
                if (lost)
                    pause = std::min(BRIDGE_FAILURE_PAUSE * (1 << std::min(failed_restarts++, 5)),
                                     BRIDGE_RESTART_PAUSE_MAX);
                co_await sleep_for(pause);
                continue;
            }
            if (!client) continue;  // no service runs
            lost = false;
            failed_restarts = 0;
        }

        // Subscribing comes before the snapshot request, so a change made while the snapshot is
        // under way waits in the channel instead of falling between the two.
        auto events = client->events.subscribe(ex);
        // Only the interface language is taken from the snapshot; the rest goes at once.
        std::optional<std::string> restored_language;
        {
            auto snapshot = co_await send_request(client, protocol::operation::Snapshot{}, SNAPSHOT_LIMIT);
            // Null both for a failed request and for a reply of another kind; the message below
            // tells them apart.
            if (auto* restored = snapshot ? std::get_if<protocol::Snapshot>(&*snapshot) : nullptr) {
                restored_language = std::move(restored->settings.language);
            } else {
                emit(app, "app-error",
                     json_string(snapshot ? std::string("无法恢复 NUV 状态：快照响应无效")
                                          : "无法恢复 NUV 状态：" + error_to_string(snapshot.error())));
            }
        }
        if (!restored_language) {
            // The connection ended before the bridge could follow it: the service may have died as well.
            if (!client->open) lost = !state->quitting;
            // A pause before the next try, so a service that keeps failing its snapshot is not hammered.
            co_await sleep_for(BRIDGE_FAILURE_PAUSE);
            continue;
        }
        refresh_tray_language(app, *language, std::move(*restored_language), relabel);

        // Signal, stop flag and completion are made afresh for each connection, so nothing raised
        // for an old one reaches the new helper.
        auto [signal, signal_rx] = ChangeSignal::make(ex);
        LanguageTask task;
        task.done.emplace(ex);
        asio::co_spawn(ex,
                       language_refresh(app, client, language, std::move(signal_rx), relabel, task.stop,
                                        task.done->sender()),
                       asio::detached);
        emit_reload_events(app);

        bool forwarding = true;
        while (forwarding) {
            auto item = co_await events.receive();
            if (auto* envelope = std::get_if<protocol::EventEnvelope>(&item)) {
                auto event = protocol::interface_event(envelope->event);
                emit(app, event.name, event.payload ? json::to_text(*event.payload) : std::string("null"));
                if (std::holds_alternative<protocol::service_event::SettingsChanged>(envelope->event)) signal.raise();
                // Tested after forwarding, so the interface hears of the disconnection too.
                if (std::holds_alternative<protocol::service_event::ServiceDisconnected>(envelope->event)) {
                    forwarding = false;
                    // Not while the application quits or moves its data: that stop is meant.
                    lost = !state->quitting;
                }
            } else if (std::holds_alternative<Lagged>(item)) {
                // Events were dropped and nobody knows which, so both general changes are
                // announced and the language is read again.
                emit(app, "data-changed");
                emit(app, "settings-changed");
                signal.raise();
            } else {
                emit(app, "app-error", json_string("NUV 事件连接中断：channel closed"));
                forwarding = false;
            }
        }
        // Tear down: stop the language task and wait for it before anything else touches the language.
        *task.stop = true;
        { auto gone = std::move(signal); }
        // The flag was set before the signal went, so the helper wakes to find it set. Without
        // this wait, a late reply from the old connection could overwrite the language that the
        // next pass restores.
        co_await task.done->receive();
    }
}

}  // namespace nuv::client
