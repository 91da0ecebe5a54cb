/*
 * Writes proxy settings through GSettings and checks the text read_system_proxy makes of them,
 * first with the mode off and then with it manual. It is skipped where the GNOME schema is not
 * installed.
 */
#include "platform/system/system_proxy.hpp"

#include <cstdlib>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace nuv::platform {
namespace {

TEST(SystemProxy, DesktopSettingInTheProxyTextForm) {
    // Has to be set before the first GSettings object, because GLib picks its default backend
    // once. The memory backend keeps the user's real settings untouched.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    if (schema == nullptr) GTEST_SKIP() << "no desktop proxy schema on this system";
    g_settings_schema_unref(schema);
    GSettings* s = g_settings_new("org.gnome.system.proxy");
    g_settings_set_string(s, "mode", "none");
    EXPECT_FALSE(read_system_proxy().value());

    g_settings_set_string(s, "mode", "manual");
    GSettings* http = g_settings_get_child(s, "http");
    g_settings_set_string(http, "host", "10.0.0.1");
    g_settings_set_int(http, "port", 8080);
    GSettings* https = g_settings_get_child(s, "https");
    g_settings_set_string(https, "host", "10.0.0.2");
    g_settings_set_int(https, "port", 8443);
    const gchar* ignore[] = {"localhost", "*.corp", nullptr};
    g_settings_set_strv(s, "ignore-hosts", ignore);
    // The reader makes its own GSettings object, yet sees these values because both use the
    // process's one default backend.
    auto config = read_system_proxy().value();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->proxy, "http=10.0.0.1:8080;https=10.0.0.2:8443");
    EXPECT_EQ(config->bypass, "localhost;*.corp");
    g_object_unref(https);
    g_object_unref(http);
    g_object_unref(s);
}

}  // namespace
}  // namespace nuv::platform
