// Feeds arbitrary bytes to the update unpacker as a verified release package, beside a program folder of its
// own. Whatever the bytes, the unpacker either stages a folder beside the program folder that holds the
// program file and nothing that leads out of it (only folders, plain files and links whose targets are plain
// relative names), or it fails with a text; either way, once the staged folder is dropped, nothing but the
// untouched program folder is left.

#include "fuzz_check.hpp"
#include "src/updates/unpack.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {
namespace fs = std::filesystem;

// The program folder: "nuv-davo" holding the program file "nuv-davo" with the text "old".
const fs::path& program_folder() {
    static const fs::path folder = [] {
        const fs::path root = nuv::fuzz::scratch_folder("nuv-fuzz-update");
        fs::create_directory(root / "nuv-davo");
        std::ofstream(root / "nuv-davo" / "nuv-davo", std::ios::binary) << "old";
        return root / "nuv-davo";
    }();
    return folder;
}

bool plain_relative(std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    for (const auto& part : fs::path(std::string(target)))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

bool untouched(const fs::path& program) {
    std::ifstream in(program / "nuv-davo", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    return text == "old" && std::distance(fs::directory_iterator(program), fs::directory_iterator()) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& program = program_folder();
    {
        auto staged = nuv::updates::stage_update({reinterpret_cast<const char*>(data), size}, program);
        if (!staged) {
            FUZZ_CHECK(!staged.error().message().empty());
        } else {
            const fs::path folder = staged->folder();
            FUZZ_CHECK(folder.parent_path() == program.parent_path());
            struct stat st{};
            FUZZ_CHECK(::lstat((folder / nuv::updates::PROGRAM_FILE).c_str(), &st) == 0 && S_ISREG(st.st_mode));
            for (const auto& e : fs::recursive_directory_iterator(folder)) {
                const auto status = e.symlink_status();
                if (fs::is_symlink(status)) {
                    FUZZ_CHECK(plain_relative(fs::read_symlink(e.path()).string()));
                    continue;
                }
                FUZZ_CHECK(fs::is_directory(status) || fs::is_regular_file(status));
                FUZZ_CHECK(::lstat(e.path().c_str(), &st) == 0 && (st.st_mode & (S_ISUID | S_ISGID)) == 0);
            }
        }
    }
    FUZZ_CHECK(untouched(program));
    FUZZ_CHECK(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()) == 1);
    return 0;
}
