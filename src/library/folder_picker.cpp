/*
 * Lists the sub-folders of one folder, gathers the quick locations, and turns the native chooser's
 * answer into a canonical path. Listing and choosing both resolve links with realpath before they
 * hand out a path. Quick locations take two steps: one function collects the machine's sources,
 * the other turns them into places and volumes, so the second works on whatever sources it is
 * given. Paths stay raw bytes while they are used for file system calls and comparisons of mounts,
 * and become valid UTF-8 on the way out.
 */
#include "src/library/folder_picker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "client/text.hpp"
#include "platform/process/known_folders.hpp"
#include "platform/shell/shell.hpp"

namespace nuv::library {

namespace fs = std::filesystem;

namespace {

// An input/output failure as the interface shows it: the system's message and the error number.
Error io_error(int code) { return Error(fmt::format("{} (os error {})", std::strerror(code), code)); }

std::string text_of(const fs::path& path) { return client::utf8_lossy(path.native()); }

// ---- the lower-case key ----

std::vector<utf8proc_int32_t> code_points(std::string_view text) {
    std::vector<utf8proc_int32_t> out;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    // A bad byte advances by one, so decoding picks up again at the next byte and the loop ends on
    // any input: "a", 0xFF, "b" gives three code points with U+FFFD in the middle.
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {  // not UTF-8: the byte stands for U+FFFD
            cp = 0xFFFD;
            n = 1;
        }
        out.push_back(cp);
        p += n;
        left -= n;
    }
    return out;
}

// Upper-case, lower-case and title-case letters count as cased; digits, blanks and letters of
// scripts without case do not.
bool is_cased(utf8proc_int32_t cp) {
    const auto c = utf8proc_category(cp);
    return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT;
}

// Apostrophe, full stop, colon, middle dot and right single quote are listed by value because
// their categories are punctuation, which the category test below does not cover. Marks, format
// characters, modifier letters and modifier symbols are covered by it.
bool is_case_ignorable(utf8proc_int32_t cp) {
    if (cp == 0x27 || cp == 0x2E || cp == 0x3A || cp == 0xB7 || cp == 0x2019) return true;
    const auto c = utf8proc_category(cp);
    return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_ME || c == UTF8PROC_CATEGORY_CF ||
           c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_SK;
}

// A capital sigma ends a word when a cased letter comes before it and none after it (case-ignorable
// characters skipped on both sides).
bool ends_word(const std::vector<utf8proc_int32_t>& cps, std::size_t i) {
    std::size_t b = i;
    bool before = false;
    while (b > 0) {
        --b;
        if (is_case_ignorable(cps[b])) continue;
        before = is_cased(cps[b]);
        break;
    }
    // A sigma standing alone or first in a word is not final: in "ΣΑΣ" the first has nothing
    // before it and becomes σ, the last follows a cased letter and becomes ς.
    if (!before) return false;
    for (std::size_t a = i + 1; a < cps.size(); ++a) {
        if (is_case_ignorable(cps[a])) continue;
        return !is_cased(cps[a]);
    }
    // The text ended with nothing but ignorable characters after the sigma, so the word ends here.
    return true;
}

void append(std::string& out, utf8proc_int32_t cp) {
    // Four bytes hold the longest UTF-8 encoding of a code point.
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// ---- listing ----

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The sort key is kept beside each entry so that it is computed once, not at every comparison.
struct Listed {
    std::string key;
    std::string name;
    std::string path;
};

// ---- quick locations ----

// The text with each escape of `marker` and `digits` digits in `base` replaced by the byte it stands for: the
// mount table writes blanks as \040, udev the characters a label cannot keep in a file name as \x2f.
std::string unescape(std::string_view text, std::string_view marker, std::size_t digits, int base) {
    auto is_digit = [base](char c) {
        return base == 8 ? c >= '0' && c <= '7' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t start = i + marker.size();
        // An escape counts when the marker is followed by the full number of valid digits;
        // otherwise the marker is copied as ordinary text and the scan moves on one character.
        bool escape = text.substr(i, marker.size()) == marker && start + digits <= text.size();
        for (std::size_t d = 0; escape && d < digits; ++d) escape = is_digit(text[start + d]);
        if (!escape) {
            out.push_back(text[i]);
            continue;
        }
        out.push_back(static_cast<char>(std::strtol(std::string(text.substr(start, digits)).c_str(), nullptr, base)));
        // Leaves i on the last digit, and the loop steps past it. In "a\040b" the marker is at 1
        // and start is 2; octal 040 gives a blank, i becomes 4 and the next character read is "b".
        i = start + digits - 1;
    }
    return out;
}
std::string unescape_octal(std::string_view field) { return unescape(field, "\\", 3, 8); }

// Matches the file system type exactly as the mount table spells it; a type not in this set is
// treated as a local volume.
bool is_network(std::string_view type) {
    static const std::set<std::string_view> NETWORK = {"nfs",   "nfs4",       "cifs",        "smb3", "smbfs",
                                                       "sshfs", "fuse.sshfs", "fuse.davfs2", "davfs", "afs"};
    return NETWORK.contains(type);
}

// "/mnt" itself counts because people mount straight onto it, while "/media" and "/run/media"
// count through what lies below them. The prefixes end in a slash, so "/mnt2" does not match.
bool under_user_mounts(std::string_view mount) {
    if (mount == "/mnt") return true;
    for (std::string_view prefix : {"/media/", "/run/media/", "/mnt/"})
        if (mount.starts_with(prefix) && mount.size() > prefix.size()) return true;
    return false;
}

// Empty text is blank too. Bytes that are not UTF-8 decode to U+FFFD, which is not a blank, so
// such a label is kept.
bool blank(std::string_view text) {
    for (auto cp : code_points(text))
        if (!(utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS || cp == '\t' || cp == '\n' || cp == '\r' ||
              cp == 0x0B || cp == 0x0C || cp == 0x85 || cp == 0x2028 || cp == 0x2029))
            return false;
    return true;
}

// A file that cannot be opened gives an empty line, which callers comparing with "1" read as no.
std::string read_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The local path of a file URL ("file:///a%20b", "file://localhost/a"), or none for any other URL.
std::optional<std::string> file_url_path(std::string_view url) {
    constexpr std::string_view SCHEME = "file://";
    if (url.size() < SCHEME.size() || !std::equal(SCHEME.begin(), SCHEME.end(), url.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
        return std::nullopt;
    std::string_view rest = url.substr(SCHEME.size());
    // Removes the nine letters of the host and keeps the slash that begins the path.
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    if (!rest.starts_with('/')) return std::nullopt;  // a file on another host
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // A percent sign without two hex digits after it stays as it is. In "/a%20b" the sign is
        // at 2, the byte 0x20 is added and i moves to 4, so "b" comes next.
        if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
            path.push_back(static_cast<char>(std::strtol(std::string(rest.substr(i + 1, 2)).c_str(), nullptr, 16)));
            i += 2;
        } else if (rest[i] == '?' || rest[i] == '#') {
            // A query or fragment ends the path; a question mark or hash belonging to a folder
            // name arrives escaped and is decoded above.
            break;
        } else {
            path.push_back(rest[i]);
        }
    }
    return path;
}

}  // namespace

std::string lower_case_key(std::string_view text) {
    // The whole text is decoded first because the form of a sigma depends on its neighbours on
    // both sides.
    const auto cps = code_points(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const utf8proc_int32_t cp = cps[i];
        if (cp == 0x130) {  // capital I with dot above: i and a combining dot
            append(out, 0x69);
            append(out, 0x307);
        } else if (cp == 0x3A3) {
            append(out, ends_word(cps, i) ? 0x3C2 : 0x3C3);
        } else {
            append(out, utf8proc_tolower(cp));
        }
    }
    return out;
}

Result<FolderListing> browse_folders(const std::optional<std::string>& path, bool show_hidden,
                                   const std::optional<fs::path>& home) {
    // Required even when a path is given, since the answer carries the home folder as well.
    if (!home) return fail(std::string(NO_HOME_FOLDER));
    const fs::path target = path ? fs::path(*path) : *home;
    if (!target.is_absolute()) return fail(std::string(RELATIVE_FOLDER));
    // realpath allocates the result with malloc, hence the release with free. It also fails for a
    // path that does not exist, and that system error becomes the answer.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr), &std::free);
    if (!real) return fail(io_error(errno));
    const fs::path folder(real.get());

    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return fail(io_error(errno));
    std::vector<Listed> listed;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end;
        // clearing it before each call is what tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return fail(io_error(errno));
            break;
        }
        const std::string_view raw(entry->d_name);
        if (raw == "." || raw == "..") continue;
        if (!show_hidden && raw.starts_with('.')) continue;
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {  // a file system that does not report types: look, links not followed
            struct stat st {};
            // Looked up relative to the open directory. An entry that has vanished meanwhile fails
            // the call and is left out, without failing the listing.
            is_folder = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(st.st_mode);
        }
        if (!is_folder) continue;
        std::string name = client::utf8_lossy(raw);
        std::string key = lower_case_key(name);
        listed.push_back({std::move(key), std::move(name), text_of(folder / std::string(raw))});
    }
    // Strings compare byte by byte as unsigned values, which for UTF-8 is code-point order. Names
    // with equal keys, such as "Docs" and "docs", keep the order the directory gave them.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.key < b.key; });

    FolderListing out;
    out.path = text_of(folder);
    // The parent of "/" would be "/" again, so a root is recognised here and left without one.
    if (folder != folder.root_path()) out.parent = text_of(folder.parent_path());
    out.home = text_of(*home);
    out.folders.reserve(listed.size());
    for (Listed& l : listed) out.folders.push_back({std::move(l.name), std::move(l.path)});
    return out;
}

LocationSources system_location_sources() {
    LocationSources s;
    s.home = platform::home_folder();
    s.desktop = platform::user_folder("DESKTOP", "Desktop");
    s.documents = platform::documents_folder();
    s.downloads = platform::user_folder("DOWNLOAD", "Downloads");
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    s.mount_table = text.str();
    s.label_of = [](const std::string& device) -> std::optional<std::string> {
        std::error_code ec;
        // Both sides are made canonical because the entries in by-label are links to device nodes,
        // and the device in the mount table may itself be a link.
        const fs::path wanted = fs::canonical(device, ec);
        if (ec) return std::nullopt;
        // A missing by-label directory sets ec, so the loop does not run and the volume has no
        // label.
        for (fs::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            // The label is the link's file name with udev's escapes undone: "My\x20Disk" becomes
            // "My Disk".
            if (fs::canonical(it->path(), e2) == wanted && !e2)
                return unescape(it->path().filename().native(), "\\x", 2, 16);
        }
        return std::nullopt;
    };
    s.removable = [](const std::string& major_minor) {
        // The entry is a link into the device tree. The system follows it before applying "..", so
        // for a partition ".." leads to the directory of its disk and not back to /sys/dev/block.
        const fs::path block = fs::path("/sys/dev/block") / major_minor;
        std::error_code ec;
        if (fs::exists(block / "removable", ec)) return read_line(block / "removable") == "1";
        return read_line(block / ".." / "removable") == "1";  // a partition: its disk says
    };
    return s;
}

FolderLocations folder_locations(const LocationSources& sources) {
    FolderLocations out;
    std::vector<std::string> kept;
    const std::pair<LocationKind, const std::optional<fs::path>*> known[] = {
        {LocationKind::Home, &sources.home}, {LocationKind::Desktop, &sources.desktop},
        {LocationKind::Documents, &sources.documents}, {LocationKind::Downloads, &sources.downloads}};
    for (const auto& [kind, path] : known) {
        if (!*path) continue;
        std::error_code ec;
        // A folder that is configured but missing or unreadable is dropped without failing the
        // rest.
        if (!fs::is_directory(**path, ec) || ec) continue;
        const std::string text = text_of(**path);
        // The first kind wins: a desktop folder set to the home folder itself appears once, as
        // Home.
        if (std::find(kept.begin(), kept.end(), text) != kept.end()) continue;
        kept.push_back(text);
        out.places.push_back({kind, text, std::nullopt});
    }

    // The mount point is held as raw bytes here, so that duplicates and order are judged on the
    // real path; it is converted when the answer is built.
    struct Volume {
        std::string mount;
        LocationKind kind;
        std::optional<std::string> name;
    };
    std::vector<Volume> volumes;
    std::istringstream lines(sources.mount_table);
    for (std::string line; std::getline(lines, line);) {
        // id parent major:minor root mount-point options [optional fields] - type source super-options
        std::istringstream fields(line);
        // Splitting comes before unescaping, so a mount point with a blank stays one field. For
        // "36 35 8:1 / /media/My\040Disk rw shared:1 - ext4 /dev/sda1 rw", f[2] is "8:1", f[4] the
        // mount point, and the two fields after the dash are "ext4" and "/dev/sda1".
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(std::move(w));
        // The number of optional fields varies, so type and source are found from the dash, not by
        // a fixed index.
        auto dash = std::find(f.begin(), f.end(), "-");
        // Needs the mount point before the dash and, counting the dash, three fields from it on;
        // shorter lines are skipped.
        if (f.size() < 5 || dash == f.end() || std::distance(dash, f.end()) < 3) continue;
        const std::string mount = unescape_octal(f[4]);
        const std::string& type = *(dash + 1);
        const std::string source = unescape_octal(*(dash + 2));
        const bool network = is_network(type);
        // Network file systems count wherever they are mounted. An autofs entry is dropped before
        // the duplicate test below, so the file system later mounted on the same point is not
        // taken for a repeat of it.
        if (!(mount == "/" || under_user_mounts(mount) || network) || type == "autofs") continue;
        if (std::any_of(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.mount == mount; })) continue;
        Volume v{mount, LocationKind::Fixed, std::nullopt};
        if (network) {
            v.kind = LocationKind::Network;
        } else {
            // The disc types are tested first because an optical drive also reports itself as
            // removable.
            if (type == "iso9660" || type == "udf") v.kind = LocationKind::Optical;
            else if (sources.removable && sources.removable(f[2])) v.kind = LocationKind::Removable;
            // Sources that are not device nodes, such as "tmpfs", have no label to look up.
            if (source.starts_with("/dev/") && sources.label_of) {
                auto label = sources.label_of(source);
                if (label && !blank(*label)) v.name = client::utf8_lossy(*label);
            }
        }
        volumes.push_back(std::move(v));
    }
    std::stable_sort(volumes.begin(), volumes.end(), [](const Volume& a, const Volume& b) {
        // The root goes first explicitly; the others follow in byte order of their mount points.
        if ((a.mount == "/") != (b.mount == "/")) return a.mount == "/";
        return a.mount < b.mount;
    });
    for (Volume& v : volumes) out.volumes.push_back({v.kind, client::utf8_lossy(v.mount), std::move(v.name)});
    return out;
}

Result<std::optional<std::string>> choose_folder(shell::Dialogs& dialogs, std::string title) {
    shell::FileDialogOptions options{std::move(title), std::nullopt, {}, false, ""};
    auto chosen = NUV_TRY(dialogs.pick_folders_blocking(std::move(options)));
    // No selection means the user cancelled, which is a success without a value, not an error.
    if (chosen.empty()) return std::optional<std::string>();
    std::string path = chosen.front();
    // A plain path skips this step. A URL has to be reduced to a local path before realpath, which
    // knows nothing of schemes or percent escapes.
    if (path.find("://") != std::string::npos) {
        auto local = file_url_path(path);
        if (!local) return fail(std::string(URL_NOT_A_PATH));
        path = std::move(*local);
    }
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    // Also reached when the chosen folder was removed, or became inaccessible, after the user
    // picked it.
    if (!real) return fail(io_error(errno));
    return std::optional<std::string>(text_of(fs::path(real.get())));
}

}  // namespace nuv::library
