#pragma once
// Receiving a share package: decrypted when the share is encrypted, checked entry by entry while it is
// inflated into a private temporary folder inside the receive folder, then moved into a new folder named
// after the share.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "client/share/records.hpp"
#include "core/error.hpp"

namespace nuv::client {

struct ReceivedShare {
    std::string path;
    std::uint64_t markdown_count = 0;
    std::uint64_t image_count = 0;
};

// What an import may inflate: each entry, and all entries together. Checked on the inflated bytes as they
// come, whatever sizes the archive declares.
struct InflateLimits {
    std::uint64_t per_entry = 128ull << 20;
    std::uint64_t total = 512ull << 20;
};

// Blocks on file I/O; run on the blocking pool.
Result<ReceivedShare> import_share_package(std::span<const std::uint8_t> package,
                                           const std::filesystem::path& receive_folder, std::string_view share_name,
                                           const EncryptionInfo* encryption, const InflateLimits& limits = {});

}  // namespace nuv::client
