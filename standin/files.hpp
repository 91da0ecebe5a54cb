#pragma once
// Files the stand-in rewrites: written whole beside the target, flushed and put in place (core/file.hpp), so a
// reader or a crash sees the old text or the new one, never a part. And file names as replies show them.

#include "core/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace nuv::standin {

// Replaces `target` with `text`; the file gets `mode` (0600 for what only the owner may read). On failure
// the old file stays as it was and the error is `what` with the system's text as its cause.
Result<void> replace_file(const std::filesystem::path& target, std::string_view text, mode_t mode, std::string what);

// The whole content of `file`; the error names the file, with the system's text as its cause.
Result<std::string> read_file(const std::filesystem::path& file);

// A path or file name as replies show it: JSON carries only UTF-8, and a name on disk need not be, so each
// byte that is no part of UTF-8 is shown as U+FFFD. The file keeps its own bytes: `on_disk` leads a request
// that names it so back to it.
std::string shown(const std::filesystem::path& path);

// The file a request names. A path that exists, or that holds no U+FFFD, is taken as given. Otherwise each
// name holding U+FFFD that is not there is matched against its folder's entries as `shown` gives them: the one
// entry that matches stands for it; with none or several the path stays as given (and is not found).
std::filesystem::path on_disk(const std::filesystem::path& given);

// Refused where a request or a reply would need a name that is not UTF-8.
inline constexpr const char* TEXT_NAME_NOT_UTF8 = "名称不是 UTF-8 文本：{}";

// A text file with bytes that are not UTF-8: shown with U+FFFD for each, and not saved over.
inline constexpr const char* NOT_UTF8_READ_ONLY =
    "此文件含有不是 UTF-8 的字节，保存会丢失这些字节，因此以只读方式打开";

}  // namespace nuv::standin
