#pragma once
// The application's built-in configuration: identity, the two windows, the build and packaging settings,
// the updater's settings and the permission table of the shell's own operations. Every value is a constant
// of the build.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"
#include "protocol/json/value.hpp"

namespace nuv::config {

inline constexpr std::string_view PRODUCT_NAME = "NUV Davo";
inline constexpr std::string_view VERSION = "1.0.1";
inline constexpr std::string_view IDENTIFIER = "com.nuv.desktop";
inline constexpr std::string_view PACKAGE_NAME = "nuv-desktop";
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view QUICK_SEARCH_WINDOW = "quick-search";
inline constexpr std::string_view DEVELOPMENT_ADDRESS = "http://127.0.0.1:1420/";
inline constexpr std::string_view DISTRIBUTION_FOLDER = "../dist";

// The window definitions, created in this order: "main", then "quick-search".
std::vector<shell::WindowConfig> window_configs();

// One allowed operation of the shell's plug-ins, "plugin:<plug-in>|<operation>": the windows that may call
// it, only from pages of the application's own origin.
struct Permission {
    std::vector<std::string> windows;
    bool local_only = true;
};
using PermissionTable = std::map<std::string, Permission, std::less<>>;

const PermissionTable& permission_table();

// Whether a page of window `window_label` may call the plug-in operation `key`; `local` tells whether the
// page is of the application's own origin.
bool permits(std::string_view key, std::string_view window_label, bool local);

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

// Everything the shell is built from.
struct ApplicationContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<shell::WindowConfig> windows;
    std::string release_policy;
    std::string development_policy;
    std::string development_address;
    std::string distribution_folder;
    std::vector<std::string> packaging_icons;
    std::map<std::string, json::Value> plugins;  // "updater" -> its settings
    PackageInfo package;
    shell::Image default_window_icon;
    const PermissionTable* permissions = nullptr;
};

// Builds the context; a version or development address that does not parse is a fault of the build and
// ends the program.
ApplicationContext build_application_context();

// The program's icon, drawn at `size` × `size` pixels.
shell::Image application_icon(int size = 64);

}  // namespace nuv::config
