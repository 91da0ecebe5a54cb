#pragma once
// The stand-in's connections to its database (core/sqlite.hpp), with its own wording of their failures.

#include "core/sqlite.hpp"

#include <filesystem>

namespace nuv::standin {

// The service's database in its data directory.
inline constexpr const char* DATABASE_FILE = "nuv.sqlite";

using sqlite::Database;
using sqlite::Statement;

// A damaged database, named with the way out.
inline constexpr const char* DATABASE_DAMAGED =
    "数据库已损坏：{}。请重新启动 NUV 服务：损坏的文件会被另存一份，索引从已添加的文件夹重建";

// "数据库操作失败" with the step and SQLite's text as its cause; a damaged file is named (`DATABASE_DAMAGED`).
Error database_failure(const sqlite::Failure& failure);

// A connection whose failures read as `database_failure` words them; a read-write one creates the file.
Result<Database> open_database(const std::filesystem::path& file, Database::Access access = Database::Access::ReadWrite);

}  // namespace nuv::standin
