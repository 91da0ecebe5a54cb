#include "src/app/sites.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "src/app/folders.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"

namespace nuv::app {

namespace fs = std::filesystem;
using config_packages::Record;

namespace {

class Database {
public:
    static Result<Database> open(const fs::path& path) {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        Database out(db);
        if (rc != SQLITE_OK) return fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_busy_timeout(db, 2000);
        return out;
    }
    Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    ~Database() {
        if (db_) sqlite3_close(db_);
    }
    sqlite3* get() const { return db_; }
    Error error() const { return Error(sqlite3_errmsg(db_)); }

    Result<void> exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            return fail(std::move(text));
        }
        return {};
    }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

class Statement {
public:
    Statement(Database& db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    void bind(int i, std::string_view text) {
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bind_null(int i) { sqlite3_bind_null(stmt_, i); }
    std::string column(int i) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
    }
    bool column_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

constexpr const char* CREATE_TABLES =
    "CREATE TABLE IF NOT EXISTS published_sites (id TEXT PRIMARY KEY, site_id TEXT NOT NULL UNIQUE, "
    "management_key TEXT NOT NULL, folder_path TEXT NOT NULL, settings TEXT NOT NULL, sync_progress TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS subscribed_sites (id TEXT PRIMARY KEY, site_id TEXT NOT NULL UNIQUE, "
    "rss_url TEXT NOT NULL, read_credential TEXT, local_path TEXT NOT NULL, settings TEXT NOT NULL, "
    "sync_progress TEXT NOT NULL);";

// A stored JSON text back as a value; text that is not JSON is kept as a string.
json::Value stored_value(const std::string& text) {
    auto v = json::parse(text, json::ParseOptions{json::Duplicates::Keep, false});
    return v ? std::move(*v) : json::Value(text);
}

}  // namespace

Result<std::vector<Record>> load_channel_sites(const fs::path& database) {
    auto db = Database::open(database);
    if (!db) return fail(std::move(db.error()));
    if (auto r = db->exec(CREATE_TABLES); !r) return fail(std::move(r.error()));
    std::vector<Record> out;
    {
        Statement s(*db, "SELECT id, site_id, management_key, folder_path, settings, sync_progress FROM published_sites");
        if (!s) return fail(db->error());
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            out.push_back(Record{s.column(0), s.column(1),
                                 config_packages::site_source::Published{s.column(3), s.column(2)},
                                 stored_value(s.column(4)), stored_value(s.column(5))});
        if (rc != SQLITE_DONE) return fail(db->error());
    }
    {
        Statement s(*db, "SELECT id, site_id, rss_url, read_credential, local_path, settings, sync_progress "
                         "FROM subscribed_sites");
        if (!s) return fail(db->error());
        int rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            std::optional<std::string> credential;
            if (!s.column_null(3)) credential = s.column(3);
            out.push_back(Record{s.column(0), s.column(1),
                                 config_packages::site_source::Subscribed{s.column(4), s.column(2), credential},
                                 stored_value(s.column(5)), stored_value(s.column(6))});
        }
        if (rc != SQLITE_DONE) return fail(db->error());
    }
    return out;
}

Result<void> save_channel_sites(const fs::path& database, const std::vector<Record>& records) {
    auto db = Database::open(database);
    if (!db) return fail(std::move(db.error()));
    if (auto r = db->exec("BEGIN IMMEDIATE"); !r) return r;
    for (const Record& record : records) {
        const std::string settings = json::to_text(record.settings), progress = json::to_text(record.progress);
        int rc;
        if (const auto* p = std::get_if<config_packages::site_source::Published>(&record.source)) {
            Statement s(*db,
                        "INSERT INTO published_sites (id, site_id, management_key, folder_path, settings, "
                        "sync_progress) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET "
                        "folder_path=excluded.folder_path, settings=excluded.settings, "
                        "sync_progress=excluded.sync_progress");
            if (!s) {
                (void)db->exec("ROLLBACK");
                return fail(db->error());
            }
            s.bind(1, record.id), s.bind(2, record.code), s.bind(3, p->owner), s.bind(4, p->path);
            s.bind(5, settings), s.bind(6, progress);
            rc = sqlite3_step(s.get());
        } else {
            const auto& sub = std::get<config_packages::site_source::Subscribed>(record.source);
            Statement s(*db,
                        "INSERT INTO subscribed_sites (id, site_id, rss_url, read_credential, local_path, settings, "
                        "sync_progress) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET "
                        "rss_url=excluded.rss_url, read_credential=excluded.read_credential, "
                        "local_path=excluded.local_path, settings=excluded.settings, "
                        "sync_progress=excluded.sync_progress");
            if (!s) {
                (void)db->exec("ROLLBACK");
                return fail(db->error());
            }
            s.bind(1, record.id), s.bind(2, record.code), s.bind(3, sub.rss_url);
            if (sub.credential) s.bind(4, *sub.credential);
            else s.bind_null(4);
            s.bind(5, sub.local_path), s.bind(6, settings), s.bind(7, progress);
            rc = sqlite3_step(s.get());
        }
        if (rc != SQLITE_DONE) {
            Error e = db->error();
            (void)db->exec("ROLLBACK");
            return fail(std::move(e));
        }
    }
    return db->exec("COMMIT");
}

Result<void> delete_channel_site(const fs::path& database, std::string_view id, bool published) {
    auto db = Database::open(database);
    if (!db) return fail(std::move(db.error()));
    Statement s(*db, published ? "DELETE FROM published_sites WHERE id=?1" : "DELETE FROM subscribed_sites WHERE id=?1");
    if (!s) return fail(db->error());
    s.bind(1, id);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return fail(db->error());
    return {};
}

Result<fs::path> prepare_subscription_folder(std::string_view channel, std::string_view folder,
                                             const std::optional<fs::path>& documents) {
    bool code_ok = channel.size() == 12;
    for (char c : channel) code_ok = code_ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (!code_ok) return fail("网站无效");
    bool name_ok = !folder.empty() && folder.size() <= 220 && folder.front() != '.';
    for (std::size_t i = 0; name_ok && i < folder.size(); ++i) {
        const auto c = static_cast<unsigned char>(folder[i]);
        if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7f) name_ok = false;
        // U+0080 to U+009F, encoded C2 80 to C2 9F
        if (c == 0xc2 && i + 1 < folder.size()) {
            const auto d = static_cast<unsigned char>(folder[i + 1]);
            if (d >= 0x80 && d <= 0x9f) name_ok = false;
        }
    }
    if (!name_ok) return fail("无效订阅目录");
    if (!documents) return fail("无法获取文稿目录");
    const fs::path dir = *documents / "nuv-davo" / "subscriptions" / fs::path(std::string(folder));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(Error("无法创建订阅目录", Error(ec.message())));
    return dir;
}

CommandResult list_sites(Call& call) {
    auto state = app_state_argument(call.app, call.command, "appState");
    if (!state) return std::unexpected(state.error());
    if (call.window_label != "main") return std::unexpected(std::string(SITES_REFUSED));
    auto records = load_channel_sites((*state)->data_directory / "nuv.sqlite");
    if (!records) return std::unexpected(error_to_string(records.error()));
    std::string text;
    config_packages::write_site_records(text, *records);
    return *json::parse(text, json::ParseOptions{json::Duplicates::Keep, false});
}

CommandResult save_site(Call& call) {
    auto state = app_state_argument(call.app, call.command, "appState");
    if (!state) return std::unexpected(state.error());
    auto record = call.args.get<Record>("record");
    if (!record) return std::unexpected(error_to_string(record.error()));
    if (call.window_label != "main") return std::unexpected(std::string(SITES_REFUSED));
    if (auto r = save_channel_sites((*state)->data_directory / "nuv.sqlite", {std::move(*record)}); !r)
        return std::unexpected(error_to_string(r.error()));
    return json::Value();
}

CommandResult delete_site(Call& call) {
    auto state = app_state_argument(call.app, call.command, "appState");
    if (!state) return std::unexpected(state.error());
    auto id = call.args.get<std::string>("id");
    if (!id) return std::unexpected(error_to_string(id.error()));
    auto published = call.args.get<bool>("published");
    if (!published) return std::unexpected(error_to_string(published.error()));
    if (call.window_label != "main") return std::unexpected(std::string(SITES_REFUSED));
    if (auto r = delete_channel_site((*state)->data_directory / "nuv.sqlite", *id, *published); !r)
        return std::unexpected(error_to_string(r.error()));
    return json::Value();
}

CommandResult channel_folder(Call& call) {
    auto channel = call.args.get<std::string>("channel");
    if (!channel) return std::unexpected(error_to_string(channel.error()));
    auto folder = call.args.get<std::string>("folder");
    if (!folder) return std::unexpected(error_to_string(folder.error()));
    if (call.window_label != "main") return std::unexpected(std::string(SUBSCRIPTION_REFUSED));
    auto dir = prepare_subscription_folder(*channel, *folder, user_documents());
    if (!dir) return std::unexpected(error_to_string(dir.error()));
    return json::Value(dir->string());
}

}  // namespace nuv::app
