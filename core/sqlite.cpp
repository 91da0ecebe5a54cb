/*
 * Runs the SQLite calls behind the connection and its prepared statements. A failed call is
 * gathered into a Failure and turned into an Error by the wording function chosen when the
 * database was opened, which the connection passes on to the statements it prepares. Binding does
 * not report errors itself: the first bad bind is kept in the statement and comes out of the next
 * step. SQLite keeps only the latest error of a connection, so messages are read before the handle
 * is used again or closed.
 */
#include "core/sqlite.hpp"

#include "core/file.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace nuv::sqlite {

namespace {

// A null `db` means SQLite could not even allocate the connection, so there is no handle to ask
// and the failure is reported as out of memory.
Failure failure_of(sqlite3* db, std::string what) {
    return Failure{std::move(what), db ? sqlite3_errcode(db) : SQLITE_NOMEM, 0, db ? sqlite3_errmsg(db) : "out of memory", db};
}

// A database file that does not exist yet is made for its owner alone; an existing one stays as it is.
Result<void> create_private(const std::filesystem::path& file, Wording wording) {
    // O_EXCL makes the test for an existing file and the creation one step, so the mode is given
    // only to a file made here. The empty file left behind is a valid empty database to SQLite.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno == EEXIST) return {};
    // Saved first, since building the message may change errno.
    const int e = errno;
    return fail(wording(Failure{"open " + file.string(), 0, e, std::strerror(e), nullptr}));
}

}  // namespace

Error plain_wording(const Failure& failure) {
    if (failure.code == 0 && failure.system != 0) return os_error(failure.system);
    return Error(failure.message);
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bound(int rc) {
    // A parameter the statement does not have is no failure: one binder may serve a statement and its count.
    if (rc != SQLITE_OK && rc != SQLITE_RANGE && bind_code_ == SQLITE_OK) {
        // Only the first failure is kept, and its text is copied now because a later bind on the
        // connection would replace it.
        bind_code_ = rc;
        bind_message_ = sqlite3_errmsg(db_);
    }
    return *this;
}

Statement& Statement::bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may be gone before the
    // step.
    return bound(sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Statement& Statement::bind(int i, std::int64_t n) { return bound(sqlite3_bind_int64(stmt_, i, n)); }
Statement& Statement::bind(int i, double d) { return bound(sqlite3_bind_double(stmt_, i, d)); }
Statement& Statement::bind_null(int i) { return bound(sqlite3_bind_null(stmt_, i)); }

Result<bool> Statement::step() {
    if (bind_code_ != SQLITE_OK) return fail(wording_(Failure{"bind", bind_code_, 0, bind_message_, db_}));
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(wording_(failure_of(db_, "step")));
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bound values; without this a parameter not bound again would
    // silently reuse the last run's value.
    sqlite3_clear_bindings(stmt_);
    bind_code_ = SQLITE_OK;
    bind_message_.clear();
}

Result<void> Statement::run() {
    while (true) {
        auto row = NUV_TRY(step());
        if (!row) return {};
    }
}

int Statement::type(int column) const { return sqlite3_column_type(stmt_, column); }
std::string Statement::text(int column) const { return std::string(text_view(column)); }
std::string_view Statement::text_view(int column) const {
    // A BLOB's bytes come unchanged through the text interface.
    const auto* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    // The size is asked after the text, because fetching the text may convert the cell: the
    // integer 42 becomes two bytes. Passing it also keeps zero bytes inside the value.
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}
// Tells NULL from an empty text, which `text` returns alike.
std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Result<Database> Database::open(const std::filesystem::path& file, const Options& options) {
    const bool writes = options.access == Access::ReadWrite;
    if (writes && options.create)
        NUV_TRY(create_private(file, options.wording));
    int flags = writes ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (writes && options.create) flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    // FULLMUTEX lets threads share the connection, one call at a time.
    if (sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        Error e = options.wording(failure_of(db, "open " + file.string()));
        // A failed open usually still yields a handle, which must be closed, but only after its
        // message was read.
        sqlite3_close(db);
        return fail(std::move(e));
    }
    sqlite3_busy_timeout(db, options.busy_timeout_ms);
    return Database(db, options.wording);
}

Database::~Database() {
    // SQLite refuses to close a connection that still has unfinalized statements, so they must be
    // destroyed before it.
    if (db_) sqlite3_close(db_);
}

Error Database::failure(std::string what) const { return wording_(failure_of(db_, std::move(what))); }

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in `sql` is compiled; what follows it is ignored.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return fail(failure("prepare"));
    return Statement(db_, stmt, wording_);
}

Result<void> Database::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        Failure f = failure_of(db_, "exec");
        if (message) f.message = message;
        sqlite3_free(message);
        return fail(wording_(f));
    }
    return {};
}

Result<std::string> Database::damage() {
    auto st = NUV_TRY(prepare("PRAGMA quick_check"));
    std::string found;
    while (true) {
        auto row = NUV_TRY(st.step());
        if (!row) break;
        std::string_view line = st.text_view(0);
        if (line == "ok") continue;
        if (!found.empty()) found += "; ";
        found += line;
        // Tested after appending, so the text can pass the limit by one line: 390 characters plus
        // a separator and a line of 50 give 442, and the loop ends.
        if (found.size() > 400) break;
    }
    return found;
}

std::int64_t Database::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Database::changes() const { return sqlite3_changes64(db_); }
bool Database::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

Result<void> Database::backup_to(const std::filesystem::path& file) {
    NUV_TRY(create_private(file, wording_));
    sqlite3* dest = nullptr;
    if (sqlite3_open_v2(file.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        Error e = wording_(failure_of(dest, "open " + file.string()));
        sqlite3_close(dest);
        return fail(std::move(e));
    }
    sqlite3_backup* b = sqlite3_backup_init(dest, "main", db_, "main");
    int rc = SQLITE_ERROR;
    if (b) {
        // -1 copies all pages in a single step. An existing target passes create_private and has
        // its content replaced.
        rc = sqlite3_backup_step(b, -1);
        sqlite3_backup_finish(b);
    }
    Result<void> out;
    if (rc != SQLITE_DONE) out = fail(wording_(failure_of(dest, "backup")));
    sqlite3_close(dest);
    return out;
}

Result<void> finish_transaction(Database& db, bool commit) {
    if (db.autocommit()) return {};
    if (commit) {
        auto committed = db.exec("COMMIT");
        if (committed) return {};
        // Some failed commits make SQLite roll back by itself, while others, such as a busy
        // database, leave the transaction open. A ROLLBACK with none open would be an error.
        if (!db.autocommit()) (void)db.exec("ROLLBACK");
        return committed;
    }
    return db.exec("ROLLBACK");
}

}  // namespace nuv::sqlite
