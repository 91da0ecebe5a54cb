/*
 * Wraps one SQLite connection and its prepared statements, turning failures to open, bind, step or
 * execute into Results and releasing handles in destructors. Database::open yields the connection,
 * prepare compiles a statement on it, and the statement is then bound, stepped and read. A
 * Statement borrows the connection pointer, so it has to be destroyed before its Database.
 */
#include "src/publishing/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include "client/share/files.hpp"

namespace nuv::publishing {

Error sqlite_error(sqlite3* db) {
    return Error(db ? sqlite3_errmsg(db) : "out of memory");
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Result<void> Statement::check(int rc) {
    if (rc != SQLITE_OK) return fail(sqlite_error(db_));
    return {};
}

Result<void> Statement::bind_text(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
    // step.
    return check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}
Result<void> Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }
Result<void> Statement::bind_int(int index, std::int64_t value) { return check(sqlite3_bind_int64(stmt_, index, value)); }
Result<void> Statement::bind_real(int index, double value) { return check(sqlite3_bind_double(stmt_, index, value)); }

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite_error(db_));
}

int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }
std::int64_t Statement::column_int(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_real(int index) const { return sqlite3_column_double(stmt_, index); }
std::string Statement::column_bytes(int index) const {
    const void* data = column_type(index) == SQLITE_BLOB ? sqlite3_column_blob(stmt_, index)
                                                          : static_cast<const void*>(sqlite3_column_text(stmt_, index));
    // Asked after the text call, which may convert the cell, so the length matches the converted
    // bytes. A NULL cell ends up as an empty string; column_type tells the two apart.
    int n = sqlite3_column_bytes(stmt_, index);
    if (data == nullptr || n <= 0) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(n));
}

Result<Database> Database::open(const std::filesystem::path& file, Options options) {
    if (options.create) {
        // SQLite would create the file with the process's umask; the database holds private records, so it is
        // created for its owner alone. An existing file is left as it is.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        else if (errno != EEXIST) return fail(client::io_error_from_errno(errno));
    }
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error. NOMUTEX means that two threads must
    // not use this connection at the same time.
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the connection, so it is taken before the close.
        Error e = sqlite_error(db);
        sqlite3_close(db);
        return fail(std::move(e));
    }
    sqlite3_busy_timeout(db, options.busy_timeout_ms);
    return Database(db);
}

Database::~Database() {
    if (db_) sqlite3_close(db_);
}

Result<void> Database::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite_error(db_));
    return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return fail(sqlite_error(db_));
    return Statement(db_, stmt);
}

bool Database::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

Result<void> finish_sqlite_transaction(Database& db, bool commit) {
    // SQLite may have rolled back by itself after an error, and a ROLLBACK would then fail.
    // Success is returned even so, which leaves the caller to report the original error.
    if (db.autocommit()) return {};
    if (commit) {
        auto committed = db.exec("COMMIT");
        if (committed) return {};
        // A COMMIT that failed because the database was busy leaves the transaction open.
        if (!db.autocommit()) (void)db.exec("ROLLBACK");
        return committed;
    }
    return db.exec("ROLLBACK");
}

}  // namespace nuv::publishing
