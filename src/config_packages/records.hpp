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

// An MCP server that the package would start as a command.
struct PreviewCommand {
    std::string id;
    std::string name;
    std::string command;
    std::vector<std::string> args;
};
constexpr auto json_describe(const PreviewCommand*) {
    using C = PreviewCommand;
    return json::record<C>("PreviewCommand", json::field("id", &C::id), json::field("name", &C::name),
                           json::field("command", &C::command), json::field("args", &C::args));
}

// Whose address an endpoint is.
enum class EndpointKind : std::uint8_t { Answer, Qip, Mineru, Mcp };
constexpr auto json_describe(const EndpointKind*) {
    return json::names<EndpointKind>("EndpointKind", "answer", "qip", "mineru", "mcp");
}

// An address that the package would call; an MCP server's comes with the server's id and name.
struct PreviewEndpoint {
    EndpointKind kind = EndpointKind::Answer;
    std::string url;
    std::optional<std::string> id;
    std::optional<std::string> name;
};
constexpr auto json_describe(const PreviewEndpoint*) {
    using E = PreviewEndpoint;
    return json::record<E>("PreviewEndpoint", json::field("kind", &E::kind), json::field("url", &E::url),
                           json::field("id", &E::id).skip_absent(), json::field("name", &E::name).skip_absent());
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
