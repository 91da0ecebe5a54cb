#pragma once
// Handing files and folders to the desktop: showing them in the file manager and opening files with their
// default application. A path from the interface is acted on only after the local service authorised it,
// and only the path it answered is used. A file is opened only when it is a regular file inside an indexed
// folder (or a log of the service in the data directory) and would not run as a program.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/desktop/desktop.hpp"
#include "protocol/json/value.hpp"

namespace nuv::library {

inline constexpr std::string_view SOURCE_UNAVAILABLE = "原文件不可用";
inline constexpr std::string_view OPENER_FAILED = "无法用系统默认应用打开原文件";
inline constexpr std::string_view DOCLING_LOG_MISSING = "尚未生成安装日志";
inline constexpr std::string_view RUNNABLE_REFUSED = "不能打开可执行文件或启动器";
inline constexpr std::string_view OUTSIDE_FOLDERS = "文件不在已添加的文件夹内";
inline constexpr std::string_view NO_PATH_REPLY = "NUV 服务没有返回可打开的路径";

// The Docling installer's log: "docling/install-diagnostics.log" in the data directory.
std::filesystem::path docling_log_path(const std::filesystem::path& data_directory);

// Whether the path, its links followed, is a regular file whose metadata can be read.
bool is_plain_file(const std::filesystem::path& path);

// The path that an authorisation reply names: the payload must be a text holding a full path.
Result<std::filesystem::path> authorised_path(const json::Value& reply);

// The folder paths of a list of roots as the service reports them.
std::vector<std::filesystem::path> root_paths(const json::Value& roots);

// How a file that passed the checks goes to the opener.
enum class Opening {
    Directly,
    // The file may run what it holds once its application opens it: a page or image that a browser runs
    // script from (HTML, XHTML, SVG, XML, web archives, compiled help), a macro-enabled office file, a
    // registry file, a Windows library or search description. The user is asked first.
    AfterAsking,
};

// The checks before `file` goes to the opener: a regular file ("原文件不可用"), inside one of `roots` or a
// ".log" file inside `data_directory`, both compared with links resolved ("文件不在已添加的文件夹内"), and
// nothing that would run instead of opening ("不能打开可执行文件或启动器"): a file with a run bit, a content
// type that runs code (a program, installer, package, script, launcher or shortcut, or an archive that its
// handler runs) by the file's first bytes or by its name with them, and, as a second guard, such a file's
// extension. Then whether to ask first (Opening), by the content type the opener gives the file's name with
// its first bytes, or by its extension. Blocking (reads metadata and the file's first bytes).
Result<Opening> check_openable(const std::filesystem::path& file, const std::vector<std::filesystem::path>& roots,
                               const std::filesystem::path& data_directory);

// The question before a file is opened AfterAsking, in the interface language `language`: the file's name
// set apart from the text around it, its bidirectional controls shown as marks ("<U+202E>") so that the name
// reads as it is stored.
platform::MessageBox opening_question(std::string_view language, const std::filesystem::path& file);

// Opens `file` with `opener` (the desktop's default handler, which waits for its opener to end): an opener that
// ended unsuccessfully gives "无法用系统默认应用打开原文件", one that could not start or be waited for its
// own text. Blocking.
Result<void> open_with_default_app(const std::function<Result<void>(std::string_view)>& opener,
                                   const std::filesystem::path& file);

}  // namespace nuv::library
