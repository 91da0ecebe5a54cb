#pragma once
// What the import of a configuration package answers: that the package needs its password, the preview of a
// package, or what an applied package asks of the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::config_packages {

// The package is protected and no password was given.
struct ImportNeedsPassword {
    bool password_required = true;
};
constexpr auto json_describe(const ImportNeedsPassword*) {
    return json::record<ImportNeedsPassword>("ImportNeedsPassword",
                                          json::field("passwordRequired", &ImportNeedsPassword::password_required));
}

// A folder of the package: an indexed folder, or the folder of a published site with the site's title (any
// JSON value the site store held; null when it held none).
struct PreviewFolder {
    std::string path;
    bool available = false;  // the folder exists here
    std::optional<json::Value> title;
};
constexpr auto json_describe(const PreviewFolder*) {
    using F = PreviewFolder;
    return json::record<F>("PreviewFolder", json::field("path", &F::path), json::field("available", &F::available),
                           json::field("title", &F::title).skip_absent());
}

// An MCP server that the package would start as a command (every transport but "http"), with whether its
// tool calls wait for the user's confirmation and the answer models whose profiles switch it on.
struct PreviewCommand {
    std::string id;
    std::string name;
    std::string transport;
    std::string command;
    std::vector<std::string> args;
    bool require_confirmation = false;
    std::vector<std::string> profiles;
};
constexpr auto json_describe(const PreviewCommand*) {
    using C = PreviewCommand;
    return json::record<C>("PreviewCommand", json::field("id", &C::id), json::field("name", &C::name),
                           json::field("transport", &C::transport), json::field("command", &C::command),
                           json::field("args", &C::args),
                           json::field("requireConfirmation", &C::require_confirmation),
                           json::field("profiles", &C::profiles));
}

// Whose address an endpoint is.
enum class EndpointKind : std::uint8_t { Answer, Qip, Mineru, Mcp };
constexpr auto json_describe(const EndpointKind*) {
    return json::names<EndpointKind>("EndpointKind", "answer", "qip", "mineru", "mcp");
}

// An address that the package would call; an MCP server's comes with the server's id and name, whether its
// tool calls wait for the user's confirmation and the answer models whose profiles switch it on.
struct PreviewEndpoint {
    EndpointKind kind = EndpointKind::Answer;
    std::string url;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<bool> require_confirmation;
    std::optional<std::vector<std::string>> profiles;
};
constexpr auto json_describe(const PreviewEndpoint*) {
    using E = PreviewEndpoint;
    return json::record<E>("PreviewEndpoint", json::field("kind", &E::kind), json::field("url", &E::url),
                           json::field("id", &E::id).skip_absent(), json::field("name", &E::name).skip_absent(),
                           json::field("requireConfirmation", &E::require_confirmation).skip_absent(),
                           json::field("profiles", &E::profiles).skip_absent());
}

// What a package holds and would point the application at; `digest` names the package in the import's
// selection.
struct ImportPreview {
    std::string digest;
    std::vector<PreviewFolder> folders;
    std::uint64_t published = 0;
    std::uint64_t subscriptions = 0;
    std::uint64_t mcp = 0;
    std::vector<PreviewCommand> commands;
    std::vector<PreviewEndpoint> endpoints;
};
constexpr auto json_describe(const ImportPreview*) {
    using P = ImportPreview;
    return json::record<P>("ImportPreview", json::field("digest", &P::digest), json::field("folders", &P::folders),
                           json::field("published", &P::published), json::field("subscriptions", &P::subscriptions),
                           json::field("mcp", &P::mcp), json::field("commands", &P::commands),
                           json::field("endpoints", &P::endpoints));
}

// A site that an export left out because its key cannot be opened here; `title` from its settings, or null.
struct ExportLeftOut {
    std::string id;
    std::string code;
    std::string kind;  // "published" or "subscribed"
    std::optional<std::string> title;
};
constexpr auto json_describe(const ExportLeftOut*) {
    using L = ExportLeftOut;
    return json::record<L>("ExportLeftOut", json::field("id", &L::id), json::field("code", &L::code),
                           json::field("kind", &L::kind), json::field("title", &L::title));
}

// A package written without the sites it names.
struct ExportWritten {
    bool written = true;
    std::vector<ExportLeftOut> left_out;
};
constexpr auto json_describe(const ExportWritten*) {
    using W = ExportWritten;
    return json::record<W>("ExportWritten", json::field("written", &W::written),
                           json::field("leftOut", &W::left_out));
}

// The interface preferences that an applied package carries.
struct ImportApplied {
    bool gallery = false;
    bool discover = false;
    bool discover_first = false;
};
constexpr auto json_describe(const ImportApplied*) {
    using A = ImportApplied;
    return json::record<A>("ImportApplied", json::field("gallery", &A::gallery),
                           json::field("discover", &A::discover), json::field("discoverFirst", &A::discover_first));
}

}  // namespace nuv::config_packages
