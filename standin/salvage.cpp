// A damaged "nuv.sqlite": put aside under a dated name, what SQLite can still read of what the folders cannot
// give again (folders, settings, conversations, notes, drafts, the history, the files the user took out of
// the index) read out into a new database, and the index built again from the folders.

#include "standin/log.hpp"
#include "standin/service_impl.hpp"

#include <fmt/chrono.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nuv::standin {

namespace {

// The rows of `select` on the damaged database go into `insert` of the new one, column by column, for as
// long as the damaged file can be read; the number of rows kept.
std::size_t copy_rows(sqlite3* from, sqlite3* to, const char* select, const char* insert) {
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    std::size_t kept = 0;
    if (sqlite3_prepare_v2(from, select, -1, &read, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(to, insert, -1, &write, nullptr) == SQLITE_OK) {
        while (sqlite3_step(read) == SQLITE_ROW) {
            sqlite3_reset(write);
            for (int i = 0; i < sqlite3_column_count(read); ++i) sqlite3_bind_value(write, i + 1, sqlite3_column_value(read, i));
            if (sqlite3_step(write) == SQLITE_DONE) ++kept;
        }
    }
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    return kept;
}

}  // namespace

Result<std::optional<std::string>> check_database(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::optional<std::string>();
    auto db = open_database(file);
    if (!db) return std::optional<std::string>(error_to_string(db.error()));
    auto damage = db->damage();
    if (!damage) return std::optional<std::string>(error_to_string(damage.error()));
    if (damage->empty()) return std::optional<std::string>();
    return std::optional<std::string>(*damage);
}

Result<fs::path> put_aside(const fs::path& file) {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    fs::path aside = file;
    aside += fmt::format(".damaged-{:%Y%m%d-%H%M%S}", now);
    for (int n = 2; fs::exists(aside); ++n) aside = fs::path(file.string() + fmt::format(".damaged-{:%Y%m%d-%H%M%S}-{}", now, n));
    if (std::rename(file.c_str(), aside.c_str()) != 0)
        return fail(Error(fmt::format(fmt::runtime(DATABASE_DAMAGED), file.string()), Error(std::strerror(errno))));
    // Its journal goes with it, under the name SQLite looks for beside it.
    for (const char* part : {"-wal", "-shm"}) {
        fs::path from = file.string() + part;
        std::error_code ec;
        if (fs::exists(from, ec)) std::rename(from.c_str(), (aside.string() + part).c_str());
    }
    return aside;
}

std::size_t salvage_into(Database& fresh, const fs::path& aside) {
    sqlite3* old = nullptr;
    if (sqlite3_open_v2(aside.c_str(), &old, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(old);
        return 0;
    }
    // Folders (to be indexed again), removed folders and files (they stay out), settings and state,
    // conversations, drafts, notes and the history.
    const std::pair<const char*, const char*> tables[] = {
        {"SELECT path, name, options, added_at FROM roots",
         "INSERT OR IGNORE INTO roots(path, name, status, error, options, added_at) VALUES(?1, ?2, 'pending', NULL, ?3, ?4)"},
        {"SELECT path, removed_at FROM removed_roots", "INSERT OR IGNORE INTO removed_roots(path, removed_at) VALUES(?1, ?2)"},
        {"SELECT root, path, name, modified_ms FROM documents WHERE removed = 1",
         "INSERT OR IGNORE INTO documents(root, path, name, hash, modified_ms, removed) VALUES(?1, ?2, ?3, '', ?4, 1)"},
        {"SELECT id, value FROM preferences", "INSERT OR REPLACE INTO preferences(id, value) VALUES(?1, ?2)"},
        {"SELECT key, value FROM meta", "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)"},
        {"SELECT id, updated, body FROM conversations", "INSERT OR IGNORE INTO conversations(id, updated, body) VALUES(?1, ?2, ?3)"},
        {"SELECT path, body FROM drafts", "INSERT OR IGNORE INTO drafts(path, body) VALUES(?1, ?2)"},
        {"SELECT path, body FROM notes", "INSERT OR IGNORE INTO notes(path, body) VALUES(?1, ?2)"},
        {"SELECT path, name, started_at, finished_at, completed, total, checked, updated, failed, status, error, log FROM history",
         "INSERT INTO history(path, name, started_at, finished_at, completed, total, checked, updated, failed, status, error, log) "
         "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"},
    };
    std::size_t kept = 0;
    fresh.exec("BEGIN IMMEDIATE");
    for (const auto& [select, insert] : tables) {
        std::size_t n = copy_rows(old, fresh.handle(), select, insert);
        log_line(fmt::format("from the damaged database: {} rows of \"{}\"", n, select));
        kept += n;
    }
    fresh.exec("COMMIT");
    sqlite3_close(old);
    return kept;
}

}  // namespace nuv::standin
