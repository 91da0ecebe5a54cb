#pragma once
// A thin RAII layer over SQLite: one connection, prepared statements with bound parameters, and the end of a
// transaction by rule.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace nuv::publishing {

class Statement {
public:
    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    Result<void> bind_text(int index, std::string_view text);
    Result<void> bind_null(int index);
    Result<void> bind_int(int index, std::int64_t value);
    Result<void> bind_real(int index, double value);

    // True while a row is available, false once the statement is done.
    Result<bool> step();

    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int column_type(int index) const;
    std::int64_t column_int(int index) const;
    double column_real(int index) const;
    // The bytes of a TEXT or BLOB cell.
    std::string column_bytes(int index) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Result<void> check(int rc);
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class Database {
public:
    struct Options {
        bool create = false;  // create the file (mode 0600) when it is missing
        int busy_timeout_ms = 5000;
    };
    static Result<Database> open(const std::filesystem::path& file, Options options);

    Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Database& operator=(Database&&) = delete;
    ~Database();

    Result<void> exec(const char* sql);
    Result<Statement> prepare(std::string_view sql);
    bool autocommit() const;
    sqlite3* handle() const noexcept { return db_; }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// SQLite's own message for the connection's last failure.
Error sqlite_error(sqlite3* db);

// Ends the transaction the connection is in: nothing when it is back in autocommit mode; "COMMIT" when
// `commit` (and "ROLLBACK" after a failed COMMIT, reporting the COMMIT error); "ROLLBACK" otherwise.
Result<void> finish_sqlite_transaction(Database& db, bool commit);

}  // namespace nuv::publishing
