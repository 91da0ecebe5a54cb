#pragma once
// The content security policy of the interface's pages. The release policy is what the program applies;
// the development policy is carried for a build that loads its pages from the development server.

#include <string>
#include <string_view>
#include <vector>

namespace nuv::config {

// The product's public web site origin (a build setting), e.g. "https://nuv.example".
std::string_view website_origin();

// One line of directives separated by "; ".
const std::string& release_policy();
const std::string& development_policy();

// The release policy of the page `page` ("/index.html"): `script_sources` (the asset table's hashes for that
// page) added to script-src. A frame of the application's own origin would share the shell's bridge (see
// platform/shell/shell.hpp), so the interface itself ("/index.html") may not be framed at all
// (frame-ancestors 'none'), and every other page is served sandboxed without "allow-same-origin": framed
// anywhere, its origin is opaque.
std::string page_policy(std::string_view page, const std::vector<std::string_view>& script_sources);

// The policy of the reading-level reader's page, served on its own scheme: its own scripts and style sheets,
// images only from data, nothing fetched, never a form or a base address, and sandboxed (scripts only), so
// that its origin stays opaque however it is opened. WebKit matches no 'self' in a document of an opaque
// origin, so the page's own origin (`own_origin`, "http://127.0.0.1:<port>" where the shell's bridge serves
// it) is named beside 'self' when given.
std::string reader_policy(std::string_view own_origin = {});
// The policy of the note converter's page, on its own scheme likewise: its script and nothing else, not even
// an image; it fetches nothing and connects nowhere (the export's bytes come by message).
std::string importer_policy(std::string_view own_origin = {});

// What the policy adds to the pages that are not the interface itself.
inline constexpr std::string_view SANDBOXED_PAGE = "sandbox allow-scripts";

// Adds sources to one directive of a policy text (the directive is appended when missing); the other
// directives keep their order and text.
std::string add_sources(std::string_view policy, std::string_view directive,
                        const std::vector<std::string_view>& sources);

}  // namespace nuv::config
