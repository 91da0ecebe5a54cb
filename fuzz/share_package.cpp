// Feeds arbitrary bytes to the share package reader as a plain package received into a folder of its own.
// Whatever the bytes, the import either gives one new folder directly inside the receive folder that holds
// only folders and plain files, as many Markdown files and images as it reports and at least one Markdown
// file, or it fails with a text and leaves the receive folder as empty as it was.

#include "client/share/reader.hpp"
#include "client/share/rules.hpp"
#include "fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {
namespace fs = std::filesystem;

const fs::path& receive_folder() {
    static const fs::path folder = nuv::fuzz::scratch_folder("nuv-fuzz-share");
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& into = receive_folder();
    const nuv::client::InflateLimits limits{1 << 20, 4 << 20};
    auto got = nuv::client::import_share_package({data, size}, into, "share", nullptr, limits);
    if (!got) {
        FUZZ_CHECK(!got.error().message().empty());
        FUZZ_CHECK(fs::is_empty(into));
        return 0;
    }
    const fs::path folder(got->path);
    FUZZ_CHECK(folder.parent_path() == into);
    FUZZ_CHECK(got->markdown_count >= 1);
    std::uint64_t markdown = 0, images = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const auto status = e.symlink_status();
        if (fs::is_directory(status)) continue;
        FUZZ_CHECK(fs::is_regular_file(status));
        (nuv::client::lowercase_extension(e.path().filename().string()) == "md" ? markdown : images) += 1;
    }
    FUZZ_CHECK(markdown == got->markdown_count);
    FUZZ_CHECK(images == got->image_count);
    fs::remove_all(folder);
    FUZZ_CHECK(fs::is_empty(into));
    return 0;
}
