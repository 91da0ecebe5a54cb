/*
 * Turns the GNOME manual proxy setting into the two texts of SystemProxyConfig. The schema lookup
 * comes first, then the mode decides whether there is anything to return, and host_port reads one
 * child settings object per scheme. Strings, lists and settings objects obtained from GLib are
 * released here by hand.
 */
#include "platform/system/system_proxy.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <gio/gio.h>


namespace nuv::platform {
namespace {

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

// An empty host or a port of 0 counts as not set, so that scheme gets no entry.
std::optional<std::string> host_port(GSettings* parent, const char* child_name) {
    GSettings* child = g_settings_get_child(parent, child_name);
    if (child == nullptr) return std::nullopt;
    gchar* host = g_settings_get_string(child, "host");
    gint port = g_settings_get_int(child, "port");
    std::optional<std::string> out;
    if (host != nullptr && *host != '\0' && port > 0) out = fmt::format("{}:{}", host, port);
    g_free(host);
    g_object_unref(child);
    return out;
}

}  // namespace

Result<std::optional<SystemProxyConfig>> read_system_proxy() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return std::optional<SystemProxyConfig>{};
    // g_settings_new aborts the process when the schema is not installed, so this lookup has to
    // come before it. TRUE searches the parent sources too.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
    if (schema == nullptr) return std::optional<SystemProxyConfig>{};
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.system.proxy");
    gchar* mode = g_settings_get_string(settings, "mode");
    bool manual = mode != nullptr && std::string_view(mode) == "manual";
    g_free(mode);
    std::optional<SystemProxyConfig> out;
    if (manual) {
        SystemProxyConfig config;
        if (auto http = host_port(settings, "http")) config.proxy = "http=" + *http;
        if (auto https = host_port(settings, "https")) {
            // The separator depends on an http entry being there: https alone gives "https=h:p"
            // without a leading ";".
            if (!config.proxy.empty()) config.proxy += ';';
            config.proxy += "https=" + *https;
        }
        gchar** ignore = g_settings_get_strv(settings, "ignore-hosts");
        for (gchar** p = ignore; p != nullptr && *p != nullptr; ++p) {
            if (!config.bypass.empty()) config.bypass += ';';
            config.bypass += *p;
        }
        g_strfreev(ignore);
        out = std::move(config);
    }
    g_object_unref(settings);
    return out;
}

}  // namespace nuv::platform
