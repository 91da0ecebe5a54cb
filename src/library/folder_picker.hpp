#pragma once
// The interface's own folder browser: the sub-folders of one folder with its canonical path, its parent and
// the home folder; and the quick locations, the user's well-known folders and the mounted volumes.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "core/error.hpp"
#include "protocol/json/record.hpp"

namespace nuv::library {

inline constexpr std::string_view NO_HOME_FOLDER = "无法获取用户目录";
inline constexpr std::string_view RELATIVE_FOLDER = "文件夹路径必须是完整路径";

// One sub-folder of a listing.
struct FolderEntry {
    std::string name;
    std::string path;
};
constexpr auto json_describe(const FolderEntry*) {
    return json::record<FolderEntry>("FolderEntry", json::field("name", &FolderEntry::name),
                                     json::field("path", &FolderEntry::path));
}

// The listing of one folder: its canonical path, its parent (none for a root), the home folder and the
// sub-folders in their order.
struct FolderListing {
    std::string path;
    std::optional<std::string> parent;
    std::string home;
    std::vector<FolderEntry> folders;
};
constexpr auto json_describe(const FolderListing*) {
    using L = FolderListing;
    return json::record<L>("FolderListing", json::field("path", &L::path), json::field("parent", &L::parent),
                           json::field("home", &L::home), json::field("folders", &L::folders));
}

// What a quick location is: one of the user's folders, or a kind of volume.
enum class LocationKind : std::uint8_t { Home, Desktop, Documents, Downloads, Fixed, Removable, Network, Optical };
constexpr auto json_describe(const LocationKind*) {
    return json::names<LocationKind>("LocationKind", "home", "desktop", "documents", "downloads", "fixed",
                                     "removable", "network", "optical");
}

struct Location {
    LocationKind kind = LocationKind::Home;
    std::string path;
    std::optional<std::string> name;  // a volume's label
};
constexpr auto json_describe(const Location*) {
    return json::record<Location>("Location", json::field("kind", &Location::kind),
                                  json::field("path", &Location::path),
                                  json::field("name", &Location::name).skip_absent());
}

struct FolderLocations {
    std::vector<Location> places;
    std::vector<Location> volumes;
};
constexpr auto json_describe(const FolderLocations*) {
    return json::record<FolderLocations>("FolderLocations", json::field("places", &FolderLocations::places),
                                         json::field("volumes", &FolderLocations::volumes));
}

// The `FolderListing` of the folder at `path` (the home folder when none). The home folder is resolved first; a relative path is refused; the folder is listed under its
// canonical path (links resolved). Only folders are listed, never links to them; names beginning with "."
// only with `show_hidden`. Sorted by the lower-case form of the names, in code-point order, stable. Names and
// paths that are not UTF-8 are shown with U+FFFD in place of the bytes that are not. Blocking.
Result<FolderListing> browse_folders(const std::optional<std::string>& path, bool show_hidden,
                                   const std::optional<std::filesystem::path>& home);

// The full lower-case mapping of a UTF-8 text (final sigma included), the key of the listing's order.
std::string lower_case_key(std::string_view text);

// Where the quick locations come from: the well-known folders (absent: not known) and the mount table.
struct LocationSources {
    std::optional<std::filesystem::path> home, desktop, documents, downloads;
    std::string mount_table;  // the text of /proc/self/mountinfo
    // The label of a block device (its /dev path), and whether it is removable.
    std::function<std::optional<std::string>(const std::string& device)> label_of;
    std::function<bool(const std::string& major_minor)> removable;
};

// The sources of this machine and user: the XDG user folders, /proc/self/mountinfo, /dev/disk/by-label and
// /sys/dev/block. Blocking.
LocationSources system_location_sources();

// The quick locations. Places in the order home, desktop,
// documents, downloads, each only when it is an existing folder and not a path already listed. Volumes: the
// root file system and the file systems mounted under /media, /run/media and /mnt: "network" (never
// queried for a name), "optical", "removable" or "fixed", named by their label unless it is blank. Blocking.
FolderLocations folder_locations(const LocationSources& sources);

}  // namespace nuv::library

namespace nuv::shell {
class Dialogs;
}

namespace nuv::library {

inline constexpr std::string_view URL_NOT_A_PATH = "URL is not a valid path";

// The native folder chooser with `title` and every other option at its default: the chosen folder's
// canonical path, or none when the user cancelled. A file URL answer is taken as its path, any other URL fails
// with "URL is not a valid path"; a folder that cannot be resolved fails with the system's text. Blocking:
// waits for the user.
Result<std::optional<std::string>> choose_folder(shell::Dialogs& dialogs, std::string title);

}  // namespace nuv::library
