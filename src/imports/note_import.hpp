#pragma once
// Note imports: the session registry `Imports` and its sessions, and the blocking work of the note-import
// commands (preparing a session, reading the import folder, staging a converted file, copying the staged
// output into the import folder). The conversion itself runs in the interface's converter frame.
//
// Locks: the registry's map is guarded by a mutex held only for a look-up, an insert or a removal, so the
// main thread's close never waits for disk work. The disk work of every note-import command runs on the
// blocking pool under `work`, which keeps the converter's reads, writes and queries and the finishing copy
// apart as before; no task of the asynchronous runtime ever holds it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/share/files.hpp"
#include "core/error.hpp"
#include "protocol/json/value.hpp"

namespace nuv::imports {

namespace fs = std::filesystem;

inline constexpr std::string_view UNKNOWN_SOURCE = "未知的导入来源";
inline constexpr std::string_view APPLE_NOTES_MACOS_ONLY = "Apple Notes 导入仅支持 macOS";
inline constexpr std::string_view APPLE_NOTES_PERMISSION_REQUIRED = "APPLE_NOTES_PERMISSION_REQUIRED";
inline constexpr std::string_view APPLE_NOTES_UNREADABLE = "无法读取 Apple Notes 数据文件：{}";
inline constexpr std::string_view IMPORT_CLOSED = "导入已关闭";
inline constexpr std::string_view IMPORT_FOLDER_HAS_LINK = "导入目录包含符号链接，请选择其他位置";
inline constexpr std::string_view FILE_CHANGED = "文件已更改，请重新导入：{}";
inline constexpr std::string_view IMPORT_FOLDER_TOO_LARGE = "导入目录中的文件超过 {} MiB，无法一次读取，请选择其他位置";
inline constexpr std::string_view NO_DOCUMENTS_FOLDER = "无法获取文稿目录";

// The most file data that reading the import folder hands the converter in one reply.
inline constexpr std::uint64_t IMPORT_FOLDER_READ_LIMIT = 256ull << 20;

enum class NoteSource { Notion, Evernote, Keep, Apple };
// The source named exactly by `name`, or none.
std::optional<NoteSource> note_source(std::string_view name);
// The name of the import folder: "Notion", "Evernote", "Google Keep", "Apple Notes".
std::string_view source_label(NoteSource source);

// The default base folder: <Documents>/nuv-davo/notes, or <home>/nuv-davo/notes without a Documents folder.
Result<fs::path> default_note_base_folder();

struct NoteImportSession {
    fs::path destination;                 // the import folder
    std::optional<fs::path> apple_folder;  // canonical; Apple Notes sessions only
    client::TempDir temporary_folder;     // private (0700); removed with the session
    bool copied = false;                  // the staged output is in `destination`; guarded by `Imports::work`

    fs::path staging_folder() const { return temporary_folder.path() / "output"; }
    fs::path notes_copy() const { return temporary_folder.path() / "notes.sqlite"; }
};

class Imports {
public:
    // Session folders go into a private folder of this user under `temporary_root`; at construction the
    // folders that processes no longer running left there are removed.
    explicit Imports(fs::path temporary_root);
    ~Imports();
    Imports(const Imports&) = delete;

    // The folder in which this process makes its session folders (created on first use).
    Result<fs::path> session_parent();

    // A session id: microseconds since the Unix epoch, but always above every id given before, so two
    // preparations never share one.
    Result<std::uint64_t> next_id();

    void insert(std::uint64_t id, std::shared_ptr<NoteImportSession> session);
    std::shared_ptr<NoteImportSession> find(std::uint64_t id) const;
    // Takes the session out; the caller releases it (its folder goes with the last reference).
    std::shared_ptr<NoteImportSession> remove(std::uint64_t id);
    std::size_t size() const;

    // Held by the disk work of the note-import commands, on the blocking pool only.
    std::mutex work;

private:
    fs::path root_;
    mutable std::mutex map_mutex_;
    std::map<std::uint64_t, std::shared_ptr<NoteImportSession>> sessions_;
    std::uint64_t last_id_ = 0;
};

// Removes the session folders that processes no longer running left under `private_folder`.
void remove_stale_session_folders(const fs::path& private_folder);

// The blocking half of preparing: a new session's temporary folder for a session of `source` whose import
// folder is `base` joined with the source's label.
Result<std::shared_ptr<NoteImportSession>> make_session(Imports& imports, NoteSource source, const fs::path& base);

// Every file below the import folder as {"path", "data"} entries, depth first; "[]" when the folder does not
// exist. Refuses links anywhere and more than `limit` bytes of file data.
Result<json::Value> read_import_folder(const fs::path& destination, std::uint64_t limit = IMPORT_FOLDER_READ_LIMIT);

// Stages one converted file: `path` checked, its folders made, `data` decoded and written whole.
Result<void> stage_import_file(const NoteImportSession& session, std::string_view path, std::string_view data);

// Copies the staged folder into the import folder without overwriting anything that differs.
Result<void> copy_staged_output(const fs::path& source, const fs::path& target);

}  // namespace nuv::imports
