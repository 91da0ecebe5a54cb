#pragma once
// Apple Notes: the private copy of the Notes database that a session keeps, the read-only queries that the
// converter runs on it, and the attachment files it reads from the Notes folder. The source itself is
// prepared only by a macOS build; the queries and attachments work on any session that has a Notes folder.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "protocol/json/value.hpp"
#include "src/imports/note_import.hpp"

namespace nuv::imports {

inline constexpr std::string_view NO_NOTES_DATABASE = "此导入没有备忘录数据库";
inline constexpr std::string_view NO_NOTES_ATTACHMENTS = "此导入没有备忘录附件";
inline constexpr std::string_view NOTES_READ_ONLY = "只允许读取备忘录数据库";
inline constexpr std::string_view INVALID_SQL_PARAMETER = "Invalid SQL parameter";
inline constexpr std::string_view MULTIPLE_STATEMENTS = "Multiple statements provided";
inline constexpr std::string_view ATTACHMENT_OUTSIDE = "附件位于备忘录文件夹之外";
inline constexpr std::string_view ATTACHMENT_MISSING = "找不到附件：{}";

// The statement that lists the Notes folders offered for selection.
inline constexpr std::string_view NOTES_FOLDERS_SQL =
    "SELECT z_pk AS ID, ztitle2 AS NAME FROM ziccloudsyncingobject WHERE z_ent=(SELECT z_ent FROM z_primarykey "
    "WHERE z_name='ICFolder') AND ztitle2 IS NOT NULL AND (zfoldertype IS NULL OR zfoldertype NOT IN (1,3)) "
    "ORDER BY ztitle2";

// Runs one read-only SELECT with positional parameters on the database file, opened read-only for this call
// alone, and returns its rows as objects. Besides the checks of the statement's form, the statement runs
// under an authorizer that allows only reads, with ATTACH, extension loading and schema writes shut off.
Result<json::Value> query_notes_database(const std::filesystem::path& database, std::string_view sql,
                                         const json::Array& params);

// Copies the Notes database with SQLite's online backup, 100 pages a step.
Result<void> copy_notes_database(const std::filesystem::path& source, const std::filesystem::path& copy);

// The Apple Notes part of preparing a session: checks that NoteStore.sqlite of `notes_folder` may be read,
// copies it into the session, lists its folders, and records the Notes folder in canonical form.
Result<json::Value> prepare_apple_notes(NoteImportSession& session, const std::filesystem::path& notes_folder);

// The attachment `path` of `account`, from <folder>/Accounts/<account>/<path> or else <folder>/<path>, as
// Base64, refused when it lies (after its links) outside the Notes folder.
Result<std::string> read_notes_attachment(const std::filesystem::path& notes_folder, std::string_view account,
                                          std::string_view path);

}  // namespace nuv::imports
