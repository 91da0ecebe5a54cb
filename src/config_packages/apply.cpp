/*
 * Works out what an import would change, without sending requests or writing stores; its only disk
 * access is asking whether a path is a directory. The import command first drops the sites already
 * stored, then either returns the preview or goes on with the user's choice. In that second case
 * the merged settings must exist before the key plan, because the plan compares them with the
 * settings in force to find moved addresses and commands. The folder plan and the path test then
 * decide which folders are added. No state is kept between calls.
 */
#include "src/config_packages/apply.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "client/http/url.hpp"
#include "src/config_packages/records.hpp"

namespace nuv::config_packages {

namespace fs = std::filesystem;

namespace {

bool is_published(const SiteRecord& r) { return std::holds_alternative<site_source::Published>(r.source); }

// The error_code overload keeps a path that cannot be examined from throwing; it counts as no
// directory.
bool names_directory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(fs::path(path), ec);
}

bool no_credentials(const protocol::McpCredentials& c) { return c.env.empty() && c.headers.empty(); }

// The pointer refers into `s`, so it is valid only while those settings live unchanged; null means
// that no server has the id.
const protocol::McpServer* server_by_id(const protocol::Settings& s, std::string_view id) {
    for (const protocol::McpServer& server : s.mcp_servers)
        if (server.id == id) return &server;
    return nullptr;
}

// Every transport but "http" is started from its command and arguments.
bool runs_command(const protocol::McpServer& s) { return s.transport != "http"; }

// Where a server's credentials go: the command and arguments it is started with, or its address's origin.
bool same_endpoint(const protocol::McpServer& a, const protocol::McpServer& b) {
    // A server that switched between "http" and a command counts as changed even if its other
    // fields are equal.
    if (runs_command(a) != runs_command(b)) return false;
    if (runs_command(a)) return a.command == b.command && a.args == b.args;
    return address_origin(a.url) == address_origin(b.url);
}

// The answer models whose profiles switch the server on, in name order.
std::vector<std::string> enabling_profiles(const protocol::Settings& s, std::string_view id) {
    std::vector<std::string> out;
    for (const auto& [model, profile] : s.model_profiles)
        if (std::find(profile.mcp_servers.begin(), profile.mcp_servers.end(), id) != profile.mcp_servers.end())
            out.push_back(model);
    return out;
}

// An address that a key or credential would be sent to after the import, when the package changed it, must
// be one that every parser reads alike.
Result<void> check_key_address(std::string_view next, std::string_view now) {
    // An address that stays as it is passes even when it is ambiguous, since the import sends the
    // key nowhere new.
    if (client::trim_unicode_white_space(next) == client::trim_unicode_white_space(now)) return {};
    if (client::key_address_origin(next)) return {};
    // A password written into the address is not shown.
    const std::string_view address = client::trim_unicode_white_space(next);
    const std::string shown = client::parse_url(address) ? client::redact_url(address) : std::string(address);
    return fail(fmt::format(fmt::runtime(TEXT_AMBIGUOUS_ADDRESS), shown));
}

}  // namespace

bool same_site(const SiteRecord& stored, const SiteRecord& given) {
    // The kind matters only for the code: a published and a subscribed record with the same code
    // but different ids are both kept.
    return stored.id == given.id || (stored.code == given.code && is_published(stored) == is_published(given));
}

std::vector<SiteRecord> keep_new_sites(std::vector<SiteRecord> given, const std::vector<SiteRecord>& stored) {
    std::erase_if(given, [&](const SiteRecord& r) {
        return std::any_of(stored.begin(), stored.end(), [&](const SiteRecord& s) { return same_site(s, r); });
    });
    return given;
}

json::Value build_import_preview(const Backup& backup, std::string_view revision) {
    ImportPreview out;
    out.digest = std::string(revision);
    std::map<std::string, PreviewFolder> folders;
    // Keyed by path, so a folder that is both an indexed root and a published site is shown once,
    // in path order.
    for (const auto& [path, options] : backup.roots)
        folders.insert_or_assign(path, PreviewFolder{path, names_directory(path), std::nullopt});
    for (const SiteRecord& r : backup.sites) {
        const auto* p = std::get_if<site_source::Published>(&r.source);
        if (!p) {
            ++out.subscriptions;
            continue;
        }
        const json::Value* title = r.settings.is_object() ? r.settings.find("title") : nullptr;
        // Replaces the plain root entry for the same path. A site without a title gets a JSON null
        // here, whereas a plain root has no title value at all.
        folders.insert_or_assign(p->path, PreviewFolder{p->path, names_directory(p->path), title ? *title : json::Value()});
    }
    for (auto& [path, folder] : folders) out.folders.push_back(std::move(folder));
    // Every record that is not a subscription is published: 5 sites with 2 subscriptions give 3.
    out.published = static_cast<std::uint64_t>(backup.sites.size()) - out.subscriptions;
    // Counts the package's credential entries, including empty ones, not the servers in its
    // settings.
    out.mcp = static_cast<std::uint64_t>(backup.mcp.size());

    const protocol::Settings& s = backup.settings;
    out.endpoints.push_back({EndpointKind::Answer, s.answer.url, std::nullopt, std::nullopt});
    out.endpoints.push_back({EndpointKind::Qip, s.qip.url, std::nullopt, std::nullopt});
    out.endpoints.push_back({EndpointKind::Mineru, s.mineru.base_url, std::nullopt, std::nullopt});
    for (const protocol::McpServer& server : s.mcp_servers) {
        if (runs_command(server))
            out.commands.push_back({server.id, server.name, server.transport, server.command, server.args,
                                    server.require_confirmation, enabling_profiles(s, server.id)});
        else
            out.endpoints.push_back({EndpointKind::Mcp, server.url, server.id, server.name,
                                     server.require_confirmation, enabling_profiles(s, server.id)});
    }
    return json::to_value(out);
}

protocol::Settings merge_local_fields(protocol::Settings package, const protocol::Settings& in_force) {
    package.model_proxy = in_force.model_proxy;
    package.mineru.local_command = in_force.mineru.local_command;
    package.updates = in_force.updates;
    package.notes.folder = in_force.notes.folder;
    package.chat_import_folder = in_force.chat_import_folder;
    package.conversion_storage = in_force.conversion_storage;
    // Any field not assigned above keeps the package's value, so a new setting that belongs to
    // this computer must be added to the list.
    return package;
}

std::string address_origin(std::string_view url) {
    if (auto origin = client::key_address_origin(url)) return *origin;
    // An address that is not read alike by every parser stands for itself, so that any change of it counts.
    return std::string(client::trim_unicode_white_space(url));
}

Result<KeyPlan> plan_keys(const Backup& backup, const protocol::Settings& merged, const protocol::Settings& in_force) {
    struct Connection {
        std::string_view next, now;
        bool key;  // a key goes there: the package brings one or one is stored here
    };
    // All addresses are checked before the plan is built, so a refusal leaves the caller with no
    // partial plan.
    const Connection connections[] = {
        {merged.answer.url, in_force.answer.url, !backup.answer.empty() || in_force.answer.has_key},
        {merged.qip.url, in_force.qip.url, !backup.qip.empty() || in_force.qip.has_key},
        {merged.mineru.base_url, in_force.mineru.base_url, !backup.mineru.empty() || in_force.mineru.has_key},
    };
    for (const Connection& c : connections)
        if (c.key)
            NUV_TRY(check_key_address(c.next, c.now));
    for (const protocol::McpServer& server : merged.mcp_servers) {
        if (runs_command(server)) continue;
        const protocol::McpServer* now = server_by_id(in_force, server.id);
        // Credentials stored for a server that was started from a command do not count here; the
        // last loop below handles that change of kind.
        const bool stored = now && now->has_credentials && !runs_command(*now);
        auto given = backup.mcp.find(server.id);
        if (!stored && (given == backup.mcp.end() || no_credentials(given->second))) continue;
        // With nothing stored there is no earlier address to match, so the package's address must
        // pass the check by itself.
        NUV_TRY(check_key_address(server.url, stored ? std::string_view(now->url) : std::string_view()));
    }

    KeyPlan plan;
    auto moved = [](std::string_view to, std::string_view from) { return address_origin(to) != address_origin(from); };
    plan.clear_answer = backup.answer.empty() && moved(merged.answer.url, in_force.answer.url);
    plan.clear_qip = backup.qip.empty() && moved(merged.qip.url, in_force.qip.url);
    plan.clear_mineru = backup.mineru.empty() && moved(merged.mineru.base_url, in_force.mineru.base_url);

    // Unchanged servers keep what is stored unless the package brings credentials of its own.
    auto unchanged = [&](std::string_view id) {
        const protocol::McpServer* now = server_by_id(in_force, id);
        const protocol::McpServer* next = server_by_id(merged, id);
        // A server missing on either side is not unchanged, so its entry is sent even when empty.
        return now && next && same_endpoint(*now, *next);
    };
    for (const auto& [id, credentials] : backup.mcp)
        if (!no_credentials(credentials) || !unchanged(id)) plan.mcp.insert_or_assign(id, credentials);
    // Covers changed servers that the package gives no entry; one already planned above keeps the
    // credentials planned for it.
    for (const protocol::McpServer& server : merged.mcp_servers) {
        const protocol::McpServer* now = server_by_id(in_force, server.id);
        if (now && now->has_credentials && !same_endpoint(*now, server) && !plan.mcp.contains(server.id))
            plan.mcp.emplace(server.id, protocol::McpCredentials{});
    }
    return plan;
}

FolderPlan plan_package_folders(const RootsMap& roots, const ChosenFolders& chosen) {
    FolderPlan plan;
    for (const auto& [path, options] : roots) {
        auto it = chosen.find(path);
        // Roots come in key order, so if "/a" and "/b" are both placed on "/x", the options of
        // "/b" remain.
        if (it != chosen.end()) plan.insert_or_assign(it->second, options);
    }
    return plan;
}

FolderIndexOptions common_folder_options() {
    FolderIndexOptions o;
    o.extensions = std::vector<std::string>{"md"};
    o.file_types = protocol::FileTypes{true, false, false, false};
    o.convert_other_formats = false;
    o.conversion_formats = std::nullopt;
    return o;
}

bool within_known(const fs::path& folder, const std::vector<fs::path>& known) {
    // Components of the normal form, without the empty one a trailing separator leaves.
    auto parts = [](const fs::path& p) {
        std::vector<fs::path> out;
        // The form is purely lexical: ".." is folded as text and symbolic links are not resolved.
        for (const fs::path& c : p.lexically_normal())
            if (!c.empty()) out.push_back(c);
        return out;
    };
    const std::vector<fs::path> f = parts(folder);
    for (const fs::path& k : known) {
        const std::vector<fs::path> prefix = parts(k);
        // An empty prefix would match every folder, and the size test keeps std::equal from
        // reading past the end of `f`. Whole components are compared, so "/data/notes/a" lies
        // within "/data/notes" but "/data/notes2" does not.
        if (!prefix.empty() && prefix.size() <= f.size() && std::equal(prefix.begin(), prefix.end(), f.begin()))
            return true;
    }
    return false;
}

void set_member(json::Value& object, std::string_view key, json::Value value) {
    // Whatever a non-object value held is discarded here, so the lookup and the append below can
    // rely on an object.
    if (!object.is_object()) object = json::Value(json::Object{});
    if (json::Value* existing = object.find(key)) {
        *existing = std::move(value);
        return;
    }
    object.push(std::string(key), std::move(value));
}

}  // namespace nuv::config_packages
