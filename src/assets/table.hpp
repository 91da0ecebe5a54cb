#pragma once
// The asset table that the build generates from the interface's distribution folder (nuv_pack_assets): one
// Brotli stream per file in a read-only blob, and the SHA-256 sources of the script files and of each page's
// inline scripts.

#include <cstddef>
#include <string_view>
#include <vector>

namespace nuv::assets {

struct AssetRecord {
    std::string_view path;  // "/" and the file's path in the folder, "/" separators
    std::size_t offset;     // of its Brotli stream in the blob
    std::size_t packed_size;
    std::size_t size;       // unpacked
};

struct PageHashes {
    std::string_view path;
    std::vector<std::string_view> scripts;  // "'sha256-…'" of the page's inline scripts
};

extern const unsigned char* const ASSET_BLOB;
extern const std::size_t ASSET_BLOB_SIZE;
extern const AssetRecord ASSET_RECORDS[];
extern const std::size_t ASSET_COUNT;
extern const std::vector<std::string_view> SCRIPT_ASSET_HASHES;  // sorted
extern const std::vector<PageHashes> PAGE_HASHES;

}  // namespace nuv::assets
