/*
 * Copies a Notes database into an import session, runs single SELECT statements on a database file
 * and reads attachments as Base64. Preparation comes first: it probes the store, copies it, lists
 * the folders by a query on the copy, and then records the canonical Notes folder in the session.
 * A query passes through checks of its form, a second compilation under an authorizer, parameter
 * binding and stepping, and its rows become JSON objects. No connection outlives the call that
 * opened it, so calls share nothing but the files and the session.
 */
#include "src/imports/apple_notes.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <variant>

#include "client/text.hpp"
#include "src/imports/files.hpp"

namespace nuv::imports {

namespace {

// Owns one SQLite handle and closes it on every way out of a function. Pass it by reference, since
// a copy would close the same handle twice. In the query function it is declared before the
// statements, so they are finalized first.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db) sqlite3_close_v2(db);
    }
    // SQLite leaves the handle null when it can't allocate the connection, which is why null is
    // reported as lack of memory.
    Error error() const { return Error(db ? sqlite3_errmsg(db) : "out of memory"); }
};

// Owns one compiled statement. The pointer stays null when compiling fails or when the text holds
// no statement, and then there is nothing to finalize.
struct Prepared {
    sqlite3_stmt* stmt = nullptr;
    ~Prepared() {
        if (stmt) sqlite3_finalize(stmt);
    }
};

// A failed open can still leave a handle behind. It stays in `c`, so the message can be read from
// it here and the destructor closes it later.
Result<void> open(Connection& c, const std::filesystem::path& file, int flags) {
    if (sqlite3_open_v2(file.c_str(), &c.db, flags, nullptr) != SQLITE_OK) return fail(c.error());
    return {};
}

// The functions a query may call: those that only compute a value from their arguments and the rows (core
// scalar functions with the LIKE, GLOB and JSON operators, dates and times, mathematics, JSON, aggregates and
// window functions). Every other one is denied: the extension loader, fts3_tokenizer (which discloses and
// installs native pointers), the full-text (MATCH and its helpers) and R-tree functions, random values, and
// what reports on the connection or the library.
constexpr std::string_view VALUE_FUNCTIONS[] = {
    "->", "->>", "abs", "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "avg", "ceil", "ceiling",
    "char", "coalesce", "concat", "concat_ws", "cos", "cosh", "count", "cume_dist", "date", "datetime", "degrees",
    "dense_rank", "exp", "first_value", "floor", "format", "glob", "group_concat", "hex", "if", "ifnull", "iif",
    "instr", "json", "json_array", "json_array_length", "json_error_position", "json_extract", "json_group_array",
    "json_group_object", "json_insert", "json_object", "json_patch", "json_pretty", "json_quote", "json_remove",
    "json_replace", "json_set", "json_type", "json_valid", "jsonb", "jsonb_array", "jsonb_extract",
    "jsonb_group_array", "jsonb_group_object", "jsonb_insert", "jsonb_object", "jsonb_patch", "jsonb_remove",
    "jsonb_replace", "jsonb_set", "julianday", "lag", "last_value", "lead", "length", "like", "likelihood",
    "likely", "ln", "log", "log10", "log2", "lower", "ltrim", "max", "min", "mod", "nth_value", "ntile", "nullif",
    "octet_length", "percent_rank", "pi", "pow", "power", "printf", "quote", "radians", "rank", "replace",
    "round", "row_number", "rtrim", "sign", "sin", "sinh", "soundex", "sqrt", "strftime", "string_agg", "substr",
    "substring", "sum", "tan", "tanh", "time", "timediff", "total", "trim", "trunc", "typeof", "unhex",
    "unicode", "unistr", "unistr_quote", "unixepoch", "unlikely", "upper", "zeroblob",
};

// SQLite matches function names without regard to ASCII case, so the name is lowered before it is
// compared with the lower-case list: "SUBSTR" is found as "substr". A null name is refused.
bool value_function(const char* name) {
    if (!name) return false;
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(std::begin(VALUE_FUNCTIONS), std::end(VALUE_FUNCTIONS), lower) != std::end(VALUE_FUNCTIONS);
}

// Reads only: selecting, reading columns, calling value functions, recursive common table expressions.
// Everything else (writes, ATTACH, PRAGMA, schema changes, transactions, other functions) is denied.
int reads_only(void*, int action, const char*, const char* function, const char*, const char*) {
    // For SQLITE_FUNCTION the function's name arrives in the second string argument. The default
    // branch refuses whatever is not listed, including action codes that a newer SQLite may add. A
    // refusal makes the compilation fail, so the statement can't be run.
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_RECURSIVE: return SQLITE_OK;
        case SQLITE_FUNCTION: return value_function(function) ? SQLITE_OK : SQLITE_DENY;
        default: return SQLITE_DENY;
    }
}

// Unicode White_Space, as UTF-8 at `p`: its length, or 0.
std::size_t white_space_at(std::string_view s, std::size_t p) {
    // `p` must be below s.size(), as the byte is read unchecked. Both callers test this first.
    const auto b = static_cast<unsigned char>(s[p]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0d)) return 1;
    // substr stops at the end of the text, so a sequence cut short there compares unequal instead
    // of reading past it.
    auto at = [&](std::string_view seq) { return s.substr(p, seq.size()) == seq; };
    if (at("\xc2\x85") || at("\xc2\xa0")) return 2;
    if (at("\xe1\x9a\x80") || at("\xe3\x80\x80") || at("\xe2\x80\xaf") || at("\xe2\x81\x9f") || at("\xe2\x80\xa8") ||
        at("\xe2\x80\xa9"))
        return 3;
    if (p + 2 < s.size() && b == 0xe2 && static_cast<unsigned char>(s[p + 1]) == 0x80) {
        const auto c = static_cast<unsigned char>(s[p + 2]);
        if (c >= 0x80 && c <= 0x8a) return 3;  // U+2000 to U+200A
    }
    return 0;
}

// The word ends only at white space, so the test is stricter than SQL. "  select 1" gives p = 2, e
// = 8 and the word "select", which passes. "SELECT*", "SELECT(1)", a leading comment and a leading
// WITH are all refused; a common table expression has to stand inside the SELECT. Empty text gives
// an empty word and fails on its length.
bool first_word_is_select(std::string_view sql) {
    std::size_t p = 0;
    while (p < sql.size()) {
        const std::size_t w = white_space_at(sql, p);
        if (w == 0) break;
        p += w;
    }
    std::size_t e = p;
    while (e < sql.size() && white_space_at(sql, e) == 0) ++e;
    const std::string_view word = sql.substr(p, e - p);
    if (word.size() != 6) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        char c = word[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != "SELECT"[i]) return false;
    }
    return true;
}

using SqlParam = std::variant<std::monostate, std::int64_t, double, std::string>;

Result<SqlParam> sql_param(const json::Value& v) {
    if (v.is_null()) return SqlParam{};
    if (v.is_int()) return SqlParam{v.as_int()};
    // SQLite integers are signed 64-bit. Up to 9223372036854775807 the value is kept exactly; from
    // 9223372036854775808 on it is bound as a double and may lose its low digits.
    if (v.is_uint()) {
        if (v.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return SqlParam{static_cast<std::int64_t>(v.as_uint())};
        return SqlParam{static_cast<double>(v.as_uint())};
    }
    if (v.is_float()) return SqlParam{v.as_float()};
    if (v.is_string()) return SqlParam{v.as_string()};
    return fail(std::string(INVALID_SQL_PARAMETER));
}

// Turns a column of the current row into JSON, so it must run before the next step. The stored
// type of the value decides, not the column's declared type, so one column may give different JSON
// types in different rows.
json::Value cell(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: return json::Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
        case SQLITE_FLOAT: {
            const double d = sqlite3_column_double(stmt, i);
            // JSON has no infinity or NaN, so such a value becomes null.
            return std::isfinite(d) ? json::Value(d) : json::Value();
        }
        case SQLITE_TEXT: {
            // The text is fetched before its length because fetching may convert it to UTF-8, and
            // the length must be that of the converted bytes. Taking the length from SQLite also
            // keeps text after an embedded zero byte.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            const int n = sqlite3_column_bytes(stmt, i);
            return json::Value(client::utf8_lossy(std::string_view(text ? text : "", static_cast<std::size_t>(n))));
        }
        case SQLITE_BLOB: {
            // SQLite returns a null pointer for an empty blob, which is then encoded as an empty
            // string.
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, i));
            const int n = sqlite3_column_bytes(stmt, i);
            return json::Value(base64_encode(std::string_view(blob ? blob : "", static_cast<std::size_t>(n))));
        }
        default: return json::Value();
    }
}

}  // namespace

// The text is compiled once to check its form and once more under the authorizer, and only the
// second statement is stepped. Form, parameters and their number are all settled before the first
// row is read, so a refused call has run nothing.
Result<json::Value> query_notes_database(const std::filesystem::path& database, std::string_view sql,
                                         const json::Array& params) {
    Connection c;
    NUV_TRY(open(c, database, SQLITE_OPEN_READONLY));
    // These settings belong to the connection and come before any SQL is compiled, so they already
    // hold for the first compilation, which has no authorizer yet.
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_limit(c.db, SQLITE_LIMIT_ATTACHED, 0);

    const char* begin = sql.data();
    const char* end = sql.data() + sql.size();
    const char* tail = nullptr;
    Prepared first;
    if (sqlite3_prepare_v2(c.db, begin, static_cast<int>(sql.size()), &first.stmt, &tail) != SQLITE_OK)
        return fail(c.error());
    // After the statement only white space, comments and semicolons may follow. What follows is compiled
    // to see whether it holds a statement, and never run.
    while (tail && tail < end) {
        // "SELECT 1; SELECT 2" leaves " SELECT 2" as the tail, which compiles to a statement and
        // is refused. A tail holding just a comment compiles to null and passes. Each trial
        // statement is finalized at the end of its round.
        Prepared next;
        const char* rest = nullptr;
        if (sqlite3_prepare_v2(c.db, tail, static_cast<int>(end - tail), &next.stmt, &rest) != SQLITE_OK)
            return fail(c.error());
        if (next.stmt) return fail(std::string(MULTIPLE_STATEMENTS));
        // Without this stop, a tail that SQLite does not move past would be compiled forever.
        if (rest == tail) break;
        tail = rest;
    }
    // The statement is null when the text is empty or holds only comments. The word test and
    // SQLite's own read-only test are both needed: the first refuses other kinds of statement that
    // write nothing, the second a statement that would change the database.
    if (!first.stmt || !first_word_is_select(sql) || !sqlite3_stmt_readonly(first.stmt))
        return fail(std::string(NOTES_READ_ONLY));

    // The statement that runs is compiled again under the authorizer; a denial means it does more than read.
    sqlite3_set_authorizer(c.db, reads_only, nullptr);
    // The authorizer is consulted while compiling, so it must be installed before this call. It
    // stays installed because SQLite may compile the statement again during a step if the schema
    // has changed.
    Prepared stmt;
    if (sqlite3_prepare_v2(c.db, begin, static_cast<int>(sql.size()), &stmt.stmt, nullptr) != SQLITE_OK || !stmt.stmt)
        return fail(std::string(NOTES_READ_ONLY));

    const int columns = sqlite3_column_count(stmt.stmt);
    // Names are copied because SQLite's pointers may not survive a recompilation during a step. A
    // null name, as when memory runs out, becomes an empty key.
    std::vector<std::string> names;
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt.stmt, i);
        names.emplace_back(name ? name : "");
    }

    // All parameters are converted before any is bound, so an unusable one is reported ahead of a
    // wrong number of them.
    std::vector<SqlParam> values;
    for (const json::Value& v : params) {
        auto p = NUV_TRY(sql_param(v));
        values.push_back(std::move(p));
    }
    const int needed = sqlite3_bind_parameter_count(stmt.stmt);
    int bound = 0;
    for (const SqlParam& p : values) {
        // Counting stops at the first surplus value, so the message gives a capped number: four
        // values for two places report "Got 3, needed 2". One value for two places reports "Got 1,
        // needed 2".
        if (bound == needed) {
            ++bound;  // the first surplus parameter
            break;
        }
        // SQLite numbers parameters from 1, hence the increment before use.
        const int index = ++bound;
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(p)) rc = sqlite3_bind_null(stmt.stmt, index);
        else if (auto* i = std::get_if<std::int64_t>(&p)) rc = sqlite3_bind_int64(stmt.stmt, index, *i);
        else if (auto* d = std::get_if<double>(&p)) rc = sqlite3_bind_double(stmt.stmt, index, *d);
        else {
            const auto& s = std::get<std::string>(p);
            rc = sqlite3_bind_text64(stmt.stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        if (rc != SQLITE_OK) return fail(c.error());
    }
    // SQLite reads an unbound parameter as NULL, so without this check a missing value would
    // silently change the result.
    if (bound != needed)
        return fail(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", bound, needed));

    json::Array rows;
    for (;;) {
        const int rc = sqlite3_step(stmt.stmt);
        if (rc == SQLITE_DONE) break;
        // A failure midway discards the rows gathered so far; the caller gets either the full
        // result or an error.
        if (rc != SQLITE_ROW) return fail(c.error());
        json::Object row;
        for (int i = 0; i < columns; ++i) {
            json::Value v = cell(stmt.stmt, i);
            bool replaced = false;
            // Keys stay unique within a row: a later column of the same name overwrites the value
            // but keeps the first one's place. "SELECT 1 AS a, 2 AS b, 3 AS a" gives a = 3, then b
            // = 2.
            for (json::Member& m : row)
                if (m.key == names[static_cast<std::size_t>(i)]) {
                    m.value = std::move(v);
                    replaced = true;
                    break;
                }
            if (!replaced) row.push_back(json::Member{names[static_cast<std::size_t>(i)], std::move(v)});
        }
        rows.emplace_back(std::move(row));
    }
    // A query that matches nothing gives an empty array, not an error.
    return json::Value(std::move(rows));
}

Result<void> copy_notes_database(const std::filesystem::path& source, const std::filesystem::path& copy) {
    Connection from;
    NUV_TRY(open(from, source, SQLITE_OPEN_READONLY));
    Connection to;
    if (auto r = open(to, copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
        !r)
        return r;
    // SQLite records backup errors on the destination connection, so messages are taken from `to`,
    // here and after the copy.
    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!backup) return fail(to.error());
    int rc;
    for (;;) {
        rc = sqlite3_backup_step(backup, 100);
        if (rc == SQLITE_DONE) break;
        // SQLITE_OK means that pages remain, while busy and locked are passing states, so all
        // three wait and try again. The pause lets other users of the source get their turn
        // between steps.
        if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        break;
    }
    // Finishing is needed after a failed copy too: it releases the backup and leaves the error on
    // `to`. It must precede the closing of both connections.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return fail(to.error());
    return {};
}

Result<json::Value> prepare_apple_notes(NoteImportSession& session, const std::filesystem::path& notes_folder) {
    const std::filesystem::path store = notes_folder / "NoteStore.sqlite";
    // Opening the file directly yields an errno, which tells a refused permission from other
    // failures; the descriptor itself is not used.
    const int fd = ::open(store.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved at once, since later calls may overwrite it.
        const int e = errno;
        if (e == EACCES || e == EPERM) return fail(std::string(APPLE_NOTES_PERMISSION_REQUIRED));
        return fail(fmt::format(fmt::runtime(APPLE_NOTES_UNREADABLE), error_to_string(io_error_from_errno(e))));
    }
    ::close(fd);
    NUV_TRY(copy_notes_database(store, session.notes_copy()));
    auto folders = query_notes_database(session.notes_copy(), NOTES_FOLDERS_SQL, {});
    if (!folders) return fail(std::move(folders.error()));
    std::error_code ec;
    auto canonical = std::filesystem::canonical(notes_folder, ec);
    if (ec) return fail(io_error(ec));
    // The folder is recorded last, so a failure in any earlier step leaves this field as it was.
    // The canonical form matters because read_notes_attachment compares resolved paths.
    session.apple_folder = std::move(canonical);
    return folders;
}

// `notes_folder` must already be canonical, because the resolved attachment path is compared with
// it. Both names are checked as relative paths before they are joined to it.
Result<std::string> read_notes_attachment(const std::filesystem::path& notes_folder, std::string_view account,
                                          std::string_view path) {
    auto relative = NUV_TRY(check_relative_import_path(path));
    auto account_folder = NUV_TRY(check_relative_import_path(account));
    const std::filesystem::path candidates[] = {notes_folder / "Accounts" / account_folder / relative,
                                                notes_folder / relative};
    for (const auto& candidate : candidates) {
        std::error_code ec;
        auto canonical = std::filesystem::canonical(candidate, ec);
        // Only a missing file leads on to the second place. Any other failure, or a file that
        // resolves outside the folder, ends the call even if the second place holds a match.
        if (ec == std::errc::no_such_file_or_directory) continue;
        if (ec) return fail(io_error(ec));
        // The comparison follows canonical(), so a link inside the folder that points elsewhere is
        // judged by its target.
        if (!path_starts_with(canonical, notes_folder)) return fail(std::string(ATTACHMENT_OUTSIDE));
        auto bytes = NUV_TRY(read_file(canonical));
        return base64_encode(bytes);
    }
    return fail(fmt::format(fmt::runtime(ATTACHMENT_MISSING), path));
}

}  // namespace nuv::imports
