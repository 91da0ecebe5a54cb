#pragma once
// The web clipper's side of the desktop: its extension packages in the resource folder, and the roots that
// cover a folder (the clippings folder, a note import's folder).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "protocol/documents.hpp"
#include "protocol/json/value.hpp"

namespace nuv::imports {

inline constexpr std::string_view UNSUPPORTED_BROWSER = "不支持的浏览器";
inline constexpr std::string_view PACKAGE_MISSING = "当前版本未附带此浏览器的扩展安装包";

// The browsers whose packages the application may carry, in order.
inline constexpr std::string_view CLIPPER_BROWSERS[] = {"chrome", "safari"};

// <resource folder>/clipper/<package file> of the browser ("nuv-web-clipper-chrome.zip",
// "nuv-web-clipper-safari.dmg"), or "不支持的浏览器".
Result<std::filesystem::path> web_clipper_package(const std::filesystem::path& resource_folder,
                                                  std::string_view browser);

// Whether the path names an existing regular file (links followed).
bool package_present(const std::filesystem::path& package);

// {"packages": [...]}: the browsers whose package is present.
Result<json::Value> web_clipper_packages(const std::filesystem::path& resource_folder);

// The reply to list_roots as roots; the JSON reader's text when it is not a list of roots.
Result<std::vector<protocol::Root>> read_added_root_reply(json::Value reply);

// The first root that covers `folder`: both compared in canonical form (links followed, as far as they
// exist), component by component.
std::optional<protocol::Root> covering_root(const std::vector<protocol::Root>& roots, const std::filesystem::path& folder);

}  // namespace nuv::imports
