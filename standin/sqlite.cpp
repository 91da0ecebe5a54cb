/*
 * Puts one SQLite connection and its prepared statements behind Result values, so that a failed
 * call comes back as an Error with SQLite's own wording inside. Database::open makes the
 * connection and prepare hands out a Statement; values are bound, step or run drives it, and
 * columns are read while it stands on a row. A Statement borrows the connection, also for its
 * error text, so it must be destroyed before its Database: sqlite3_close refuses a connection that
 * still has statements.
 */
#include "standin/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace nuv::standin {

namespace {
// Reads the state of the connection's latest call, so call it before closing the handle or using
// it again. A null handle is what SQLite leaves when it cannot allocate a connection, hence
// SQLITE_NOMEM.
Error sqlite_error(sqlite3* db, std::string_view what) {
    // A damaged file is named, with the way out: the service puts a damaged database aside at its start and
    // builds the index again from the folders.
    const int code = db ? sqlite3_errcode(db) : SQLITE_NOMEM;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
        const char* file = sqlite3_db_filename(db, "main");
        return Error(fmt::format(fmt::runtime(DATABASE_DAMAGED), file && *file ? file : "nuv.sqlite"),
                     Error(std::string(what) + ": " + sqlite3_errmsg(db)));
    }
    return Error("数据库操作失败", Error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory")));
}

// A database file that does not exist yet is created for its owner alone: SQLite would give it mode 0644,
// and it gives its -wal, -shm and -journal files the mode of the database file. An existing file stays as it is.
Result<void> create_private(const std::filesystem::path& file) {
    // O_EXCL makes the test for an existing file and the creation one step, so mode 0600 goes just
    // to a file made here.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The empty file is enough: SQLite takes a file of zero length as a new database.
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno == EEXIST) return {};
    return fail(Error("数据库操作失败", Error("open " + file.string() + ": " + std::strerror(errno))));
}
}  // namespace

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so the view may point into a
    // temporary. Bind before the first step or after reset; SQLite refuses new values in the
    // middle of a run.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::bind(int i, std::int64_t n) {
    sqlite3_bind_int64(stmt_, i, n);
    return *this;
}
Statement& Statement::bind(int i, double d) {
    sqlite3_bind_double(stmt_, i, d);
    return *this;
}
Statement& Statement::bind_null(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite_error(db_, "step"));
}

// sqlite3_reset keeps the bound values, so they are cleared too: a parameter left unbound in the
// next run is NULL, not the value of the last one.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Result<void> Statement::run() {
    while (true) {
        auto r = step();
        if (!r) return fail(r.error());
        if (!*r) return {};
    }
}

std::string Statement::text(int column) const { return std::string(text_view(column)); }
std::string_view Statement::text_view(int column) const {
    // The text is fetched before its length because this call may convert the value to UTF-8, and
    // sqlite3_column_bytes then counts the converted form. SQL NULL gives an empty view, like an
    // empty string; optional_text tells them apart.
    auto p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}
std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<Database> Database::open(const std::filesystem::path& file, Access access) {
    const bool writes = access == Access::ReadWrite;
    if (writes)
        if (auto made = create_private(file); !made) return fail(made.error());
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, a read-only open of a missing file fails. FULLMUTEX lets threads
    // share the connection, one call at a time.
    int rc = sqlite3_open_v2(file.c_str(), &db,
                             (writes ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // A failed open usually still leaves a handle to close, and the message lives in it, so the
    // error is built first.
    if (rc != SQLITE_OK) {
        Error e = sqlite_error(db, "open " + file.string());
        sqlite3_close(db);
        return fail(std::move(e));
    }
    sqlite3_busy_timeout(db, 5000);
    return Database(db);
}

Database::~Database() {
    if (db_) sqlite3_close(db_);
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return fail(sqlite_error(db_, "prepare"));
    return Statement(db_, stmt);
}

Result<void> Database::exec(const char* sql) {
    char* message = nullptr;
    // May run several statements and stops at the first that fails; earlier ones keep their effect
    // unless the SQL opened a transaction.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "error";
        sqlite3_free(message);
        return fail(Error("数据库操作失败", Error(text)));
    }
    return {};
}

Result<std::string> Database::damage() {
    auto st = prepare("PRAGMA quick_check");
    if (!st) return fail(st.error());
    std::string found;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        std::string line = st->text(0);
        if (line == "ok") continue;
        if (!found.empty()) found += "; ";
        found += line;
        // Tested after a line is added, so the text can pass 400 bytes by the rest of that last
        // line.
        if (found.size() > 400) break;
    }
    return found;
}

std::int64_t Database::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

Result<void> Database::backup_to(const std::filesystem::path& file) {
    if (auto made = create_private(file); !made) return fail(made.error());
    sqlite3* dest = nullptr;
    if (sqlite3_open_v2(file.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        Error e = sqlite_error(dest, "open " + file.string());
        sqlite3_close(dest);
        return fail(std::move(e));
    }
    sqlite3_backup* b = sqlite3_backup_init(dest, "main", db_, "main");
    int rc = SQLITE_ERROR;
    if (b) {
        // -1 copies all remaining pages in one call, which ends with SQLITE_DONE. Finishing the
        // backup must come before closing dest, and its errors are kept in dest, not in db_.
        rc = sqlite3_backup_step(b, -1);
        sqlite3_backup_finish(b);
    }
    Result<void> out;
    if (rc != SQLITE_DONE) out = fail(sqlite_error(dest, "backup"));
    sqlite3_close(dest);
    return out;
}

}  // namespace nuv::standin
