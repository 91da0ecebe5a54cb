#include "src/library/opening.hpp"

#include "platform/desktop/content_type.hpp"
#include "platform/paths.hpp"
#include "protocol/locale_registry.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <optional>

namespace nuv::library {

namespace fs = std::filesystem;

namespace {

// The text that the default handler's failure starts with when its opener ran and ended unsuccessfully
// (shell::open_with_default_handler).
constexpr std::string_view OPENER_EXIT_TEXT = "opener exited with code";

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Content types of files that run code when their default application opens them, each with every type the
// shared MIME database derives from it: programs (native, Windows, Java, AppImage), installers and packages,
// scripts, launchers and shortcuts, and archives that their handler runs. Names that this system's database
// may not hold (those a compatibility layer or another database adds) are listed too.
constexpr std::string_view RUNNING_TYPE_FAMILIES[] = {
    // programs
    "application/x-sharedlib", "application/x-pie-executable", "application/x-ms-dos-executable",
    "application/x-ms-ne-executable", "application/vnd.microsoft.portable-executable", "application/x-msdownload",
    "application/x-dosexec", "application/x-msdos-program", "application/vnd.appimage",
    "application/x-iso9660-appimage", "application/x-appimage", "application/x-java",
    // installers and packages
    "application/x-msi", "application/x-ms-patch", "application/x-wine-extension-msp",
    "application/vnd.debian.binary-package", "application/x-rpm", "application/vnd.flatpak",
    "application/vnd.flatpak.ref", "application/vnd.flatpak.repo", "application/vnd.snap",
    "application/vnd.android.package-archive", "application/x-xpinstall", "application/vnd.openofficeorg.extension",
    "application/x-ms-application",
    // archives that their handler runs
    "application/x-java-archive", "application/x-java-jnlp-file",
    // launchers and shortcuts
    "application/x-desktop", "application/x-ms-shortcut", "application/x-mswinurl",
    // scripts
    "application/x-shellscript", "application/x-perl", "application/x-ruby", "text/x-python", "text/x-lua",
    "application/x-awk", "text/x-tcl", "application/x-php", "text/vbscript", "application/x-bat",
    "application/x-powershell", "application/x-wsh",
};
// Types that run code but have plain data below them in the database (JSON derives from JavaScript, and
// JavaScript from the generic executable): refused only as themselves.
constexpr std::string_view RUNNING_TYPES[] = {
    "application/x-executable", "application/ecmascript", "application/javascript",
};

bool runs_by_type(std::string_view type) {
    for (std::string_view running : RUNNING_TYPES)
        if (type == running) return true;
    for (std::string_view family : RUNNING_TYPE_FAMILIES)
        if (platform::content_type_is_a(type, family)) return true;
    return false;
}

// The second guard, by extension: desktop launchers, and the Windows and Java programs, installers, scripts
// and shortcuts that an installed compatibility layer or runtime registers to run.
// Whether the path's extension, in any case, is one of `extensions`.
template <std::size_t N>
bool has_extension(const fs::path& path, const std::string_view (&extensions)[N]) {
    const std::string extension = lower_ascii(path.extension().string());
    return std::find(std::begin(extensions), std::end(extensions), extension) != std::end(extensions);
}

bool runs_by_name(const fs::path& path) {
    static constexpr std::string_view RUNNING[] = {
        ".desktop", ".exe", ".msi", ".msp", ".bat", ".cmd", ".com", ".scr", ".pif", ".lnk", ".jar", ".jnlp",
        ".appimage", ".ps1", ".vbs", ".vbe", ".wsf", ".wsh", ".hta", ".cpl", ".msc", ".application"};
    return has_extension(path, RUNNING);
}

// What may run scripts or macros it holds when its application opens it (asked first): pages and images that
// a browser runs script from, web archives and compiled help, macro-enabled office files (their types all
// say "macroEnabled"), registry files, and Windows library, search and settings descriptions.
constexpr std::string_view ASKING_TYPE_FAMILIES[] = {
    "text/html", "application/xhtml+xml", "image/svg+xml", "image/svg+xml-compressed", "application/x-mimearchive",
    "multipart/related", "application/vnd.ms-htmlhelp", "text/x-ms-regedit",
};
constexpr std::string_view ASKING_TYPES[] = {"application/xml", "text/xml", "application/xslt+xml"};

bool asks_by_type(std::string_view type) {
    if (lower_ascii(std::string(type)).find("macroenabled") != std::string::npos) return true;
    for (std::string_view asking : ASKING_TYPES)
        if (type == asking) return true;
    for (std::string_view family : ASKING_TYPE_FAMILIES)
        if (platform::content_type_is_a(type, family)) return true;
    return false;
}

bool asks_by_name(const fs::path& path) {
    static constexpr std::string_view ASKING[] = {
        ".html", ".htm", ".xhtml", ".xht", ".shtml", ".mht", ".mhtml", ".svg", ".svgz", ".xml", ".xsl", ".xslt",
        ".chm", ".docm", ".dotm", ".xlsm", ".xltm", ".xlam", ".xla", ".xlsb", ".pptm", ".potm", ".ppam", ".ppsm",
        ".sldm", ".reg", ".library-ms", ".search-ms", ".searchconnector-ms", ".settingcontent-ms"};
    return has_extension(path, ASKING);
}

// The name as the question shows it: each bidirectional embedding, override or isolate control (U+202A to
// U+202E, U+2066 to U+2069) as a visible mark, the whole between a first-strong isolate and its end.
std::string shown_name(std::string_view name) {
    std::string out = "\u2068";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto b1 = i + 2 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
        const auto b2 = i + 2 < name.size() ? static_cast<unsigned char>(name[i + 2]) : 0u;
        if (static_cast<unsigned char>(name[i]) == 0xE2 && ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) ||
                                                            (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))) {
            const unsigned code = 0x2000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
            out += fmt::format("<U+{:04X}>", code);
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out + "\u2069";
}

// The folder with its links resolved, or nothing when it cannot be resolved.
std::optional<fs::path> resolved(const fs::path& folder) {
    std::error_code ec;
    fs::path r = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    return r;
}

}  // namespace

fs::path docling_log_path(const fs::path& data_directory) {
    return data_directory / "docling" / "install-diagnostics.log";
}

bool is_plain_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<fs::path> authorised_path(const json::Value& reply) {
    // Only a full path: nothing relative to this program's working folder, nothing the opener could take
    // for an option or an address.
    if (!reply.is_string() || !reply.as_string().starts_with('/')) return fail(std::string(NO_PATH_REPLY));
    return fs::path(std::string(reply.as_string()));
}

std::vector<fs::path> root_paths(const json::Value& roots) {
    std::vector<fs::path> out;
    if (!roots.is_array()) return out;
    for (const json::Value& root : roots.as_array()) {
        const json::Value* path = root.find("path");
        if (path && path->is_string() && !path->as_string().empty()) out.emplace_back(std::string(path->as_string()));
    }
    return out;
}

Result<Opening> check_openable(const fs::path& file, const std::vector<fs::path>& roots, const fs::path& data_directory) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(SOURCE_UNAVAILABLE));
    auto real = resolved(file);
    if (!real) return fail(std::string(SOURCE_UNAVAILABLE));
    bool inside = false;
    for (const fs::path& root : roots) {
        auto folder = resolved(root);
        if (folder && platform::path_within(*real, *folder)) {
            inside = true;
            break;
        }
    }
    if (!inside && real->extension() == ".log") {
        auto data = resolved(data_directory);
        inside = data && platform::path_within(*real, *data);
    }
    if (!inside) return fail(std::string(OUTSIDE_FOLDERS));
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || runs_by_name(file) || runs_by_name(*real))
        return fail(std::string(RUNNABLE_REFUSED));
    // By content: what the first bytes say, and what the opener makes of each name with them. A file that
    // cannot be read here cannot be opened either.
    auto types = platform::file_content_types(*real, {file.filename().string(), real->filename().string()});
    if (!types) return fail(std::string(SOURCE_UNAVAILABLE));
    if (std::any_of(types->begin(), types->end(), runs_by_type)) return fail(std::string(RUNNABLE_REFUSED));
    // What the opener makes of the names (not of the bytes alone: a ".txt" file holding HTML opens as text).
    if (asks_by_name(file) || asks_by_name(*real) || std::any_of(types->begin() + 1, types->end(), asks_by_type))
        return Opening::AfterAsking;
    return Opening::Directly;
}

platform::MessageBox opening_question(std::string_view language, const fs::path& file) {
    const protocol::OpenerTexts& t = protocol::opener_texts(language);
    std::string question = t.question;
    if (auto at = question.find("{}"); at != std::string::npos) question.replace(at, 2, shown_name(file.filename().string()));
    return {t.title, std::move(question), t.open, t.cancel};
}

Result<void> open_with_default_app(const std::function<Result<void>(std::string_view)>& opener, const fs::path& file) {
    auto opened = opener(file.string());
    if (opened) return {};
    if (opened.error().message().starts_with(OPENER_EXIT_TEXT)) return fail(std::string(OPENER_FAILED));
    return fail(std::move(opened.error()));
}

}  // namespace nuv::library
