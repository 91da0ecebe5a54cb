/*
 * Locates the browser clipper packages in a resource folder and matches a folder against known
 * roots. The listing goes through the same path lookup as a single request, so both agree on file
 * names. Replies about added roots are decoded into the records that the root search takes.
 */
#include "src/imports/clipper.hpp"

#include "protocol/json/record.hpp"
#include "src/imports/files.hpp"
#include "src/imports/records.hpp"

namespace nuv::imports {

Result<std::filesystem::path> web_clipper_package(const std::filesystem::path& resource_folder,
                                                  std::string_view browser) {
    std::string_view file;
    if (browser == "chrome") file = "nuv-web-clipper-chrome.zip";
    else if (browser == "safari") file = "nuv-web-clipper-safari.dmg";
    else return fail(std::string(UNSUPPORTED_BROWSER));
    return resource_folder / "clipper" / std::string(file);
}

// The error code overload keeps this from throwing: a missing or unreadable path counts as absent.
bool package_present(const std::filesystem::path& package) {
    std::error_code ec;
    return std::filesystem::is_regular_file(package, ec);
}

Result<json::Value> web_clipper_packages(const std::filesystem::path& resource_folder) {
    ClipperPackages present;
    for (std::string_view browser : CLIPPER_BROWSERS) {
        auto package = NUV_TRY(web_clipper_package(resource_folder, browser));
        if (package_present(package)) present.packages.emplace_back(browser);
    }
    return json::to_value(present);
}

Result<std::vector<protocol::Root>> read_added_root_reply(json::Value reply) {
    auto roots = json::read_value<std::vector<protocol::Root>>(std::move(reply), json::Source::Value);
    if (!roots) return fail(roots.error().to_string());
    return std::move(*roots);
}

// The first match in list order wins, even if a later root is nested deeper. Paths are compared as
// given and then resolved, so if root /a links to /b, the folder /b/x is covered too.
std::optional<protocol::Root> covering_root(const std::vector<protocol::Root>& roots, const std::filesystem::path& folder) {
    const std::filesystem::path target = canonical_or_self(folder);
    for (const protocol::Root& root : roots) {
        const std::filesystem::path path(root.path);
        if (path_starts_with(folder, path) || path_starts_with(target, canonical_or_self(path))) return root;
    }
    return std::nullopt;
}

}  // namespace nuv::imports
