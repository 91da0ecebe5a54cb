#pragma once
// The event bridge: one task for the whole run that keeps a subscription to the live connection's events,
// reconnects when the connection is lost (starting the service again when the one it followed has died, so the
// interface does not wait for the next command to find it gone), restores the interface after every
// connection it uses, and turns each service event into an interface event.

#include "client/service.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace nuv::client {

inline constexpr std::chrono::milliseconds BRIDGE_PASS_PAUSE{250};
inline constexpr std::chrono::seconds BRIDGE_FAILURE_PAUSE{2};
// Failed starts of a service that died wait twice as long each time, up to this.
inline constexpr std::chrono::seconds BRIDGE_RESTART_PAUSE_MAX{60};
inline constexpr std::chrono::seconds LANGUAGE_REFRESH_LIMIT{2};

// The tray's interface language and the one last announced to the interface.
struct LanguageState {
    std::mutex mutex;
    std::string tray_language;
    std::string announced_language;
};

// Relabels the tray menu in a language; absent where there is no tray.
using TrayRelabel = std::function<Result<void>(std::string_view language)>;

// Relabels the tray when the language differs from its own, then announces a changed language with
// "interface-language-changed". A failed relabel is written to standard error and changes nothing.
void refresh_tray_language(platform::Desktop& app, LanguageState& state, std::string language,
                           const TrayRelabel& relabel);

// Starts the bridge as a detached task of the runtime and returns at once.
void spawn_event_bridge(std::shared_ptr<AppState> state, TrayRelabel relabel = {});

// The bridge's body; never returns.
asio::awaitable<void> event_bridge(std::shared_ptr<AppState> state, TrayRelabel relabel);

}  // namespace nuv::client
