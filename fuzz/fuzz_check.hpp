#pragma once
// The checks of the fuzz targets: a broken one prints what broke and aborts, which libFuzzer reports as a
// finding with the input that caused it.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace nuv::fuzz {

inline std::string_view text_of(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A new folder of the process in the temporary folder, "<prefix>-XXXXXX" (links resolved), removed when the
// process ends. One a process: call it once and keep the path.
inline std::filesystem::path scratch_folder(std::string_view prefix) {
    static std::filesystem::path made;
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    FUZZ_CHECK(made.empty());
    made = std::filesystem::canonical(pattern);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    return made;
}

}  // namespace nuv::fuzz
