#pragma once
// Building a share package from a folder of Markdown notes or one Markdown file: the Markdown files, the local
// images they show, "package.zip" written in a private temporary folder, encrypted into "package.enc" under a
// fresh key.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/share/cipher.hpp"
#include "client/share/files.hpp"
#include "core/error.hpp"

namespace nuv::client {

inline constexpr std::size_t MAX_SHARE_ENTRIES = 2000;

struct PreparedShare {
    std::string id;  // version-4 UUID
    std::string name;
    std::uint64_t markdown_count = 0;
    std::uint64_t image_count = 0;
    std::uint64_t removed_nul_count = 0;
    std::uint64_t size = 0;       // bytes of package.zip
    std::string request_key;      // 43 characters of base64url of 32 random bytes
    Bytes encryption_key;         // 32 bytes
    std::unique_ptr<TempDir> package_dir;  // holds package.enc; removed with the record

    std::filesystem::path package_path() const { return package_dir->path() / "package.enc"; }
};

// The private folder (0700) that holds the packages being prepared: "nuv-davo-shares-<uid>" in the system's
// temporary folder. It is used only when it is a real folder of this user; when another user made it, or a
// link stands in its place, each package gets a private folder directly in the temporary folder instead.
std::filesystem::path share_temp_root();
// Removes what an earlier run left in it (called at start-up), only when it is a folder of ours.
void clean_share_temp_root();

// Blocks on file I/O; run on the blocking pool.
Result<PreparedShare> build_share_package(std::string_view chosen_path);

// The image references of one Markdown text, in document order (image destinations and the src of HTML img
// elements without srcset).
std::vector<std::string> collect_image_references(std::string_view markdown);

}  // namespace nuv::client
