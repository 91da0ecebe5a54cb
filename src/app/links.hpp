#pragma once
// The about links, the external-link opener and the navigation guard: no web view of the application
// leaves the application's own content (the product's web root alone excepted); outside addresses go to
// the system's handler.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"
#include "src/app/commands.hpp"

namespace nuv::app {

inline constexpr std::string_view UNKNOWN_ABOUT_LINK = "未知的关于页面链接";
inline constexpr std::string_view UNSUPPORTED_LINK = "不支持的外部链接";
inline constexpr std::string_view OPENER_FAILED = "无法在浏览器中打开链接";

// The built-in links by key ("project", "company", "docling", "plimo-console", "302-api-keys").
const json::Value& about_links();

// Whether a navigation stays inside the web view: the application's own origin, about:srcdoc and
// about:blank, the product's web root, and the pages the interface shows in frames of its own (each
// `frame_bases` entry an address prefix ending in "/", such as the reader scheme's address).
bool navigation_stays_inside(std::string_view url, std::string_view app_origin,
                             std::span<const std::string> frame_bases = {});

// The plug-in's navigation callback. A refused navigation that the user started goes to the system's
// handler (a failure there becomes "app-error"); one the page started by itself is only refused.
bool guard_navigation(App& app, const shell::NavigationRequest& request);

// Opens an http, https or mailto URL with the system's handler.
std::expected<void, std::string> open_external_url(App& app, std::string_view text);

// A mail link as the mail client gets it: its addresses, and of its header fields only "to", "cc",
// "subject" and "body" (mail clients take others, such as "attach" with a path of the user's files, as
// commands); no fragment, controls and characters beyond ASCII percent-encoded. Nothing when `text` is no
// mailto: link.
std::optional<std::string> mail_link(std::string_view text);

CommandResult open_about_link(Call& call);
CommandResult open_external_link(Call& call);

}  // namespace nuv::app
