#pragma once
// A thin RAII wrapper over SQLite: one database handle and prepared statements with bound parameters.

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace nuv::standin {

// A damaged database, named with the way out.
inline constexpr const char* DATABASE_DAMAGED =
    "数据库已损坏：{}。请重新启动 NUV 服务：损坏的文件会被另存一份，索引从已添加的文件夹重建";

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Statement(const Statement&) = delete;
    ~Statement();

    // Binds parameter `i` (from 1).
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

    // Steps once: true with a row, false when done; an error for a failed step.
    Result<bool> step();
    // Ready for another run with new parameters.
    void reset();
    // Steps to the end.
    Result<void> run();

    std::string text(int column) const;
    // The column's text where SQLite keeps it: valid until the next step, reset or read of the column.
    std::string_view text_view(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    bool is_null(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class Database {
public:
    // A read-only connection reads what the writers committed (the database is in WAL mode) and never waits
    // for them.
    enum class Access { ReadWrite, ReadOnly };
    static Result<Database> open(const std::filesystem::path& file, Access access = Access::ReadWrite);
    Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Database(const Database&) = delete;
    ~Database();

    Result<Statement> prepare(std::string_view sql);
    // Runs statements that take no parameters (schema, transactions).
    Result<void> exec(const char* sql);
    std::int64_t last_insert_id() const;
    std::int64_t changes() const;
    // Copies the whole database into a new file (the backup interface: consistent while in use).
    Result<void> backup_to(const std::filesystem::path& file);
    // SQLite's own check of the file ("PRAGMA quick_check"): empty when it is whole, else what it found.
    Result<std::string> damage();
    // The handle, for registering SQL functions.
    sqlite3* handle() const { return db_; }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

}  // namespace nuv::standin
