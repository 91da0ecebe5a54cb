#pragma once
// A thin RAII wrapper over SQLite: one connection, prepared statements with bound parameters, the end of a
// transaction by rule. Each user words its failures its own way (`Wording`).

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace nuv::sqlite {

// What failed: `what` names the step as "open <file>", "prepare", "bind", "step", "exec" or "backup"; `code`
// is SQLite's result code (0 when the system refused to create the file, `system` then holding its errno),
// `message` SQLite's text (or the system's); `db` the connection, when there is one.
struct Failure {
    std::string what;
    int code = 0;
    int system = 0;
    std::string message;
    sqlite3* db = nullptr;
};
using Wording = Error (*)(const Failure&);

// SQLite's message as it stands; the system's "… (os error N)" for a file that cannot be created.
Error plain_wording(const Failure& failure);

class Statement {
public:
    Statement(Statement&& o) noexcept
        : db_(o.db_),
          stmt_(std::exchange(o.stmt_, nullptr)),
          wording_(o.wording_),
          bind_code_(o.bind_code_),
          bind_message_(std::move(o.bind_message_)) {}
    Statement(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Binds parameter `i` (from 1); a parameter the statement does not have is left out. A bind that fails
    // (a text beyond SQLite's limit) is reported by the next step.
    Statement& bind(int i, std::string_view text);
    Statement& bind(int i, std::int64_t n);
    Statement& bind(int i, double d);
    Statement& bind_null(int i);
    Statement& bind(int i, const std::optional<std::string>& text) {
        return text ? bind(i, std::string_view(*text)) : bind_null(i);
    }
    Statement& bind(int i, const char* text) { return bind(i, std::string_view(text)); }
    Statement& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
    Statement& bind(int i, int n) { return bind(i, static_cast<std::int64_t>(n)); }
    Statement& bind(int i, std::uint64_t n) { return bind(i, static_cast<std::int64_t>(n)); }
    Statement& bind(int i, bool b) { return bind(i, static_cast<std::int64_t>(b ? 1 : 0)); }

    // Binds every argument in order, from parameter 1.
    template <class... A>
    Statement& bind_all(const A&... a) {
        int i = 0;
        (bind(++i, a), ...);
        return *this;
    }

    // Steps once: true with a row, false when done; an error for a failed step (or a failed bind before it).
    Result<bool> step();
    // Ready for another run with new parameters.
    void reset();
    // Steps to the end.
    Result<void> run();

    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int type(int column) const;
    // The bytes of a TEXT or BLOB cell (a number as text; empty for NULL).
    std::string text(int column) const;
    // The same where SQLite keeps it: valid until the next step, reset or read of the column.
    std::string_view text_view(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    bool is_null(int column) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt, Wording wording) : db_(db), stmt_(stmt), wording_(wording) {}
    Statement& bound(int rc);
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    Wording wording_;
    int bind_code_ = 0;  // the first failed bind's code since the last reset
    std::string bind_message_;
};

class Database {
public:
    // A read-only connection reads what the writers committed (a database in WAL mode) and never waits for them.
    enum class Access { ReadWrite, ReadOnly };
    struct Options {
        Access access = Access::ReadWrite;
        // A read-write connection creates a missing file, for its owner alone (mode 0600: SQLite would use the
        // umask, and it gives the -wal, -shm and -journal files the database file's mode). An existing file
        // stays as it is.
        bool create = true;
        int busy_timeout_ms = 5000;
        Wording wording = plain_wording;
    };
    static Result<Database> open(const std::filesystem::path& file, const Options& options);
    Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)), wording_(o.wording_) {}
    Database(const Database&) = delete;
    Database& operator=(Database&&) = delete;
    ~Database();

    Result<Statement> prepare(std::string_view sql);
    // Runs statements that take no parameters (schema, transactions).
    Result<void> exec(const char* sql);
    std::int64_t last_insert_id() const;
    std::int64_t changes() const;
    // Whether no transaction is open.
    bool autocommit() const;
    // Copies the whole database into a new file (the backup interface: consistent while in use).
    Result<void> backup_to(const std::filesystem::path& file);
    // SQLite's own check of the file ("PRAGMA quick_check"): empty when it is whole, else what it found.
    Result<std::string> damage();
    // The handle, for registering SQL functions.
    sqlite3* handle() const noexcept { return db_; }

private:
    Database(sqlite3* db, Wording wording) : db_(db), wording_(wording) {}
    Error failure(std::string what) const;
    sqlite3* db_;
    Wording wording_;
};

// Ends the transaction the connection is in: nothing when it is back in autocommit mode; "COMMIT" when
// `commit` (and "ROLLBACK" after a failed COMMIT, reporting the COMMIT error); "ROLLBACK" otherwise.
Result<void> finish_transaction(Database& db, bool commit);

}  // namespace nuv::sqlite
