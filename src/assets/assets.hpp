#pragma once
// The embedded interface: looking up and unpacking an asset, and answering a request of the asset scheme
// with the page's content security policy.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"

namespace nuv::assets {

// The unpacked bytes of the asset whose path is exactly `key` ("/index.html"), or nothing.
std::optional<std::string> find_asset(std::string_view key);
// Whether the table holds `key`.
bool has_asset(std::string_view key);
// Every asset path, in the table's order.
std::vector<std::string_view> asset_paths();

// The script sources a page's policy adds: the hashes of every script asset, then the page's own.
std::vector<std::string_view> page_script_hashes(std::string_view key);

// The content type served for an asset path.
std::string_view content_type_of(std::string_view key);

// The asset that a request path of the asset scheme names (leading "/", no query, still percent-encoded):
// the path, the path with ".html", the path with "/index.html", else "/index.html".
std::string resolve_request_key(std::string_view request_path);

// The answer to a request of the asset scheme: the resolved asset, with the policy header on a page.
std::optional<shell::Asset> serve_asset(std::string_view request_path);

// The reading-level reader is served on a scheme, and so an origin, of its own: a page of the interface
// frames it sandboxed, and no frame of the interface is of the interface's own origin. The scheme serves
// only the reader's files (the folder "/reader/" of the table), its page with the reader's policy.
inline constexpr std::string_view READER_SCHEME = "nuv-reader";
inline constexpr std::string_view READER_FOLDER = "/reader";

// The note converter likewise: its page, shown by the note-import dialog in a hidden sandboxed frame, is served
// on a scheme of its own from the folder "/importer/" of the table, with the converter's policy.
inline constexpr std::string_view IMPORTER_SCHEME = "nuv-importer";
inline constexpr std::string_view IMPORTER_FOLDER = "/importer";

// The file of such a page's folder that a request path of its scheme names ("/" and "" its page), or nothing;
// the page's policy names `own_origin` (see config::reader_policy and config::importer_policy).
std::optional<shell::Asset> serve_reader_asset(std::string_view request_path, std::string_view own_origin = {});
std::optional<shell::Asset> serve_importer_asset(std::string_view request_path, std::string_view own_origin = {});

// A request of the reader's or the converter's scheme answered: GET and HEAD of its files, 404 for anything
// else. The request's Host (which the shell's bridge has checked to be its own) gives the page's own origin;
// a Host that is no plain host and port is not used.
shell::SchemeResponse reader_scheme_response(const shell::SchemeRequest& request);
shell::SchemeResponse importer_scheme_response(const shell::SchemeRequest& request);

}  // namespace nuv::assets
