#include "src/config_packages/apply.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "client/http/url.hpp"

namespace nuv::config_packages {

namespace fs = std::filesystem;

namespace {

bool is_published(const Record& r) { return std::holds_alternative<site_source::Published>(r.source); }

bool names_directory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(fs::path(path), ec);
}

json::Value string_list(const std::vector<std::string>& items) {
    json::Array out;
    for (const std::string& s : items) out.emplace_back(s);
    return json::Value(std::move(out));
}

bool no_credentials(const protocol::McpCredentials& c) { return c.env.empty() && c.headers.empty(); }

const protocol::McpServer* server_by_id(const protocol::Settings& s, std::string_view id) {
    for (const protocol::McpServer& server : s.mcp_servers)
        if (server.id == id) return &server;
    return nullptr;
}

// Every transport but "http" is started from its command and arguments.
bool runs_command(const protocol::McpServer& s) { return s.transport != "http"; }

// Where a server's credentials go: the command and arguments it is started with, or its address's origin.
bool same_endpoint(const protocol::McpServer& a, const protocol::McpServer& b) {
    if (runs_command(a) != runs_command(b)) return false;
    if (runs_command(a)) return a.command == b.command && a.args == b.args;
    return address_origin(a.url) == address_origin(b.url);
}

// The answer models whose profiles switch the server on, in name order.
json::Value enabling_profiles(const protocol::Settings& s, std::string_view id) {
    json::Array out;
    for (const auto& [model, profile] : s.model_profiles)
        if (std::find(profile.mcp_servers.begin(), profile.mcp_servers.end(), id) != profile.mcp_servers.end())
            out.emplace_back(model);
    return json::Value(std::move(out));
}

// An address that a key or credential would be sent to after the import, when the package changed it, must
// be one that every parser reads alike.
Result<void> check_key_address(std::string_view next, std::string_view now) {
    if (client::trim_unicode_white_space(next) == client::trim_unicode_white_space(now)) return {};
    if (client::key_address_origin(next)) return {};
    // A password written into the address is not shown.
    const std::string_view address = client::trim_unicode_white_space(next);
    const std::string shown = client::parse_url(address) ? client::redact_url(address) : std::string(address);
    return fail(fmt::format(fmt::runtime(TEXT_AMBIGUOUS_ADDRESS), shown));
}

}  // namespace

bool same_site(const Record& stored, const Record& given) {
    return stored.id == given.id || (stored.code == given.code && is_published(stored) == is_published(given));
}

std::vector<Record> keep_new_sites(std::vector<Record> given, const std::vector<Record>& stored) {
    std::erase_if(given, [&](const Record& r) {
        return std::any_of(stored.begin(), stored.end(), [&](const Record& s) { return same_site(s, r); });
    });
    return given;
}

json::Value build_import_preview(const Backup& backup, std::string_view revision) {
    std::map<std::string, json::Value> folders;
    for (const auto& [path, options] : backup.roots) {
        json::Value entry = json::Object{};
        entry.push("path", json::Value(path));
        entry.push("available", json::Value(names_directory(path)));
        folders.insert_or_assign(path, std::move(entry));
    }
    std::uint64_t subscriptions = 0;
    for (const Record& r : backup.sites) {
        const auto* p = std::get_if<site_source::Published>(&r.source);
        if (!p) {
            ++subscriptions;
            continue;
        }
        const json::Value* title = r.settings.is_object() ? r.settings.find("title") : nullptr;
        json::Value entry = json::Object{};
        entry.push("path", json::Value(p->path));
        entry.push("available", json::Value(names_directory(p->path)));
        entry.push("title", title ? *title : json::Value());
        folders.insert_or_assign(p->path, std::move(entry));
    }
    json::Array folder_list;
    for (auto& [path, entry] : folders) folder_list.push_back(std::move(entry));

    const protocol::Settings& s = backup.settings;
    json::Array commands;
    json::Array endpoints;
    auto endpoint = [&](std::string_view kind, std::string_view url) -> json::Value& {
        json::Value e = json::Object{};
        e.push("kind", json::Value(kind));
        e.push("url", json::Value(url));
        endpoints.push_back(std::move(e));
        return endpoints.back();
    };
    endpoint("answer", s.answer.url);
    endpoint("qip", s.qip.url);
    endpoint("mineru", s.mineru.base_url);
    for (const protocol::McpServer& server : s.mcp_servers) {
        json::Value* entry;
        if (runs_command(server)) {
            json::Value c = json::Object{};
            c.push("id", json::Value(server.id));
            c.push("name", json::Value(server.name));
            c.push("transport", json::Value(server.transport));
            c.push("command", json::Value(server.command));
            c.push("args", string_list(server.args));
            commands.push_back(std::move(c));
            entry = &commands.back();
        } else {
            entry = &endpoint("mcp", server.url);
            entry->push("id", json::Value(server.id));
            entry->push("name", json::Value(server.name));
        }
        entry->push("requireConfirmation", json::Value(server.require_confirmation));
        entry->push("profiles", enabling_profiles(s, server.id));
    }

    json::Value out = json::Object{};
    out.push("digest", json::Value(revision));
    out.push("folders", json::Value(std::move(folder_list)));
    out.push("published", json::Value(static_cast<std::uint64_t>(backup.sites.size()) - subscriptions));
    out.push("subscriptions", json::Value(subscriptions));
    out.push("mcp", json::Value(static_cast<std::uint64_t>(backup.mcp.size())));
    out.push("commands", json::Value(std::move(commands)));
    out.push("endpoints", json::Value(std::move(endpoints)));
    return out;
}

protocol::Settings merge_local_fields(protocol::Settings package, const protocol::Settings& in_force) {
    package.model_proxy = in_force.model_proxy;
    package.mineru.local_command = in_force.mineru.local_command;
    package.updates = in_force.updates;
    package.notes.folder = in_force.notes.folder;
    package.chat_import_folder = in_force.chat_import_folder;
    package.conversion_storage = in_force.conversion_storage;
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
    const Connection connections[] = {
        {merged.answer.url, in_force.answer.url, !backup.answer.empty() || in_force.answer.has_key},
        {merged.qip.url, in_force.qip.url, !backup.qip.empty() || in_force.qip.has_key},
        {merged.mineru.base_url, in_force.mineru.base_url, !backup.mineru.empty() || in_force.mineru.has_key},
    };
    for (const Connection& c : connections)
        if (c.key)
            if (auto ok = check_key_address(c.next, c.now); !ok) return fail(std::move(ok.error()));
    for (const protocol::McpServer& server : merged.mcp_servers) {
        if (runs_command(server)) continue;
        const protocol::McpServer* now = server_by_id(in_force, server.id);
        const bool stored = now && now->has_credentials && !runs_command(*now);
        auto given = backup.mcp.find(server.id);
        if (!stored && (given == backup.mcp.end() || no_credentials(given->second))) continue;
        if (auto ok = check_key_address(server.url, stored ? std::string_view(now->url) : std::string_view()); !ok)
            return fail(std::move(ok.error()));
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
        return now && next && same_endpoint(*now, *next);
    };
    for (const auto& [id, credentials] : backup.mcp)
        if (!no_credentials(credentials) || !unchanged(id)) plan.mcp.insert_or_assign(id, credentials);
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
        for (const fs::path& c : p.lexically_normal())
            if (!c.empty()) out.push_back(c);
        return out;
    };
    const std::vector<fs::path> f = parts(folder);
    for (const fs::path& k : known) {
        const std::vector<fs::path> prefix = parts(k);
        if (!prefix.empty() && prefix.size() <= f.size() && std::equal(prefix.begin(), prefix.end(), f.begin()))
            return true;
    }
    return false;
}

void set_member(json::Value& object, std::string_view key, json::Value value) {
    if (!object.is_object()) object = json::Value(json::Object{});
    if (json::Value* existing = object.find(key)) {
        *existing = std::move(value);
        return;
    }
    object.push(std::string(key), std::move(value));
}

}  // namespace nuv::config_packages
