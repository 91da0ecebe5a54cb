#include "standin/database.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace nuv::standin {

Error database_failure(const sqlite::Failure& f) {
    // Statements run whole say only SQLite's text.
    if (f.what == "exec") return Error("数据库操作失败", Error(f.message));
    // A damaged file is named, with the way out: the service puts a damaged database aside at its start and
    // builds the index again from the folders.
    if (f.db && (f.code == SQLITE_CORRUPT || f.code == SQLITE_NOTADB)) {
        const char* file = sqlite3_db_filename(f.db, "main");
        return Error(fmt::format(fmt::runtime(DATABASE_DAMAGED), file && *file ? file : "nuv.sqlite"),
                     Error(f.what + ": " + f.message));
    }
    return Error("数据库操作失败", Error(f.what + ": " + f.message));
}

Result<Database> open_database(const std::filesystem::path& file, Database::Access access) {
    return Database::open(file, {.access = access, .wording = database_failure});
}

}  // namespace nuv::standin
