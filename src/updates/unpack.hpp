#pragma once
// Installing a release package. On Linux a release package is a ZIP archive of the program folder.
// Installing unpacks it into a new folder beside the program folder, then exchanges the two folders in one
// rename, so that the program folder holds either the old files or the new ones and never a mixture; the old
// folder is deleted afterwards.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace nuv::updates {

// The largest release package that is downloaded, and the largest entry one may hold.
inline constexpr std::uint64_t MAX_UPDATE_PACKAGE = std::uint64_t{2} << 30;

// The file in the program folder that a release package must carry: the program itself.
inline constexpr std::string_view PROGRAM_FILE = "nuv-davo";

// A package unpacked beside the program folder, waiting to take its place. Deleted unless installed.
class StagedUpdate {
public:
    StagedUpdate() = default;
    StagedUpdate(std::filesystem::path staging, std::filesystem::path program_folder)
        : staging_(std::move(staging)), program_folder_(std::move(program_folder)) {}
    StagedUpdate(StagedUpdate&& other) noexcept;
    StagedUpdate& operator=(StagedUpdate&& other) noexcept;
    ~StagedUpdate();

    const std::filesystem::path& folder() const { return staging_; }
    // Exchanges the unpacked folder with the program folder, then deletes the old files.
    Result<void> install();

private:
    // Deletes the unpacked folder, if any.
    void discard() noexcept;
    std::filesystem::path staging_;
    std::filesystem::path program_folder_;
};

// Unpacks a verified package into a new folder beside `program_folder`. Entries with absolute paths, ".."
// components or links that leave the package are refused, as is a package without the program file. A
// folder entry is one whose name ends with "/" or whose Unix mode says folder; a file entry whose mode has no
// type bits is a regular file.
Result<StagedUpdate> stage_update(std::string_view package, const std::filesystem::path& program_folder);

}  // namespace nuv::updates
