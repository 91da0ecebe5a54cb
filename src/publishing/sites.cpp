/*
 * Keeps published and subscribed site records in SQLite and answers the commands that list, save
 * and delete them. Each command opens its own connection through open_sites_database, which
 * refuses callers other than the main window. Saving seals the secrets and inserts or updates by
 * id; loading opens the seals again and sets key_needs_reentry where that fails. A later save
 * reads that flag to decide whether a stored secret is kept. prepare_site_tables has to run first,
 * because the commands open the database without creating it.
 */
#include "src/publishing/sites.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"
#include "client/share/files.hpp"
#include "platform/process/known_folders.hpp"

namespace nuv::publishing {
namespace {

// settings and sync_progress hold JSON; their TEXT type makes SQLite store a bound number as text.
// site_id is unique beside id, while the upserts below resolve conflicts on id alone, so the same
// site_id under another id is rejected.
constexpr const char* CREATE_TABLES =
    "CREATE TABLE IF NOT EXISTS published_sites ("
    "id TEXT PRIMARY KEY NOT NULL, site_id TEXT NOT NULL UNIQUE, management_key TEXT NOT NULL, "
    "folder_path TEXT NOT NULL, settings TEXT NOT NULL, sync_progress TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS subscribed_sites ("
    "id TEXT PRIMARY KEY NOT NULL, site_id TEXT NOT NULL UNIQUE, rss_url TEXT NOT NULL, read_credential TEXT, "
    "local_path TEXT NOT NULL, settings TEXT NOT NULL, sync_progress TEXT NOT NULL);";

Error fmt_column_error(int index, std::string_view expected) {
    return Error(fmt::format("Invalid column type at index {}: expected {}", index, expected));
}

// Sealed secrets carry this prefix; anything else is a value stored in the clear by an earlier version.
constexpr std::string_view SEALED_PREFIX = "nuv-sealed:";

// The prefix stays outside the protected bytes, so unseal can recognise a sealed value before
// opening it. An empty secret is sealed too.
Result<std::string> seal(std::string_view secret, const client::DataProtector& protector) {
    auto sealed = protector.protect(secret);
    if (!sealed) return fail(Error("无法保护网站密钥", std::move(sealed.error())));
    return std::string(SEALED_PREFIX) + *sealed;
}

// The secret as stored: opened when sealed, as it stands when stored in the clear by an earlier version;
// nothing when its seal cannot be opened on this account.
std::optional<std::string> unseal(std::string stored, const client::DataProtector& protector) {
    if (!stored.starts_with(SEALED_PREFIX)) return stored;
    // Only the part after the 11-byte prefix goes to the protector: for "nuv-sealed:AB" that is
    // "AB".
    auto plain = protector.unprotect(std::string_view(stored).substr(SEALED_PREFIX.size()));
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

// Whether the published row `id` holds a management key that cannot be opened here.
Result<bool> stored_key_unreadable(Database& db, const std::string& id, const client::DataProtector& protector) {
    auto st = NUV_TRY(db.prepare("SELECT management_key FROM published_sites WHERE id=?1"));
    auto row = NUV_TRY(st.bind(1, id).step());
    // A missing row, a value that is not text and a value stored in the clear all give false, and
    // save_channel_sites then leaves a stored key alone.
    if (!row || st.type(0) != SQLITE_TEXT) return false;
    return !unseal(st.text(0), protector);
}

// Numbers and null are bound natively, other kinds as their JSON text. A string is therefore bound
// with its quotes, which lets column_as_json parse it back as a string.
Result<void> json_value_to_sql(Statement& st, int index, const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null: st.bind_null(index); return {};
        case json::Kind::Int: st.bind(index, v.as_int()); return {};
        case json::Kind::UInt:
            // SQLite integers are signed 64-bit. 9223372036854775807 still binds as an integer;
            // 9223372036854775808 leaves the switch and is bound as text.
            if (v.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                st.bind(index, static_cast<std::int64_t>(v.as_uint()));
                return {};
            }
            break;
        case json::Kind::Float: st.bind(index, v.as_float()); return {};
        default: break;
    }
    auto text = json::try_to_text(v);
    if (!text) return fail(Error(text.error().what()));
    st.bind(index, *text);
    return {};
}

// Goes by the storage class of the cell, which can differ from what was bound: the integer 5 bound
// to a TEXT column is stored as '5' and returns through the parser as the number 5.
Result<json::Value> column_as_json(const Statement& st, int index) {
    switch (st.type(index)) {
        case SQLITE_NULL: return json::Value();
        case SQLITE_INTEGER: return json::Value(st.integer(index));
        case SQLITE_FLOAT: {
            double d = st.real(index);
            if (!std::isfinite(d)) return fail(fmt_column_error(index, "a finite number"));
            return json::Value(d);
        }
        default: {
            auto parsed = json::parse(st.text_view(index), json::ParseOptions{json::Duplicates::Keep, false});
            if (!parsed) return fail(Error(fmt::format("column {}: invalid JSON", index), Error(parsed.error().to_string())));
            return std::move(*parsed);
        }
    }
}

Result<std::string> column_as_text(const Statement& st, int index) {
    if (st.type(index) != SQLITE_TEXT) return fail(fmt_column_error(index, "TEXT"));
    std::string text = st.text(index);
    // SQLite does not verify the encoding of stored text. first_invalid_utf8 gives the size when
    // it finds no bad byte.
    if (json::first_invalid_utf8(text) != text.size()) return fail(fmt_column_error(index, "UTF-8 text"));
    return text;
}

}  // namespace

Result<void> prepare_site_tables(const std::filesystem::path& data_directory) {
    std::error_code ec;
    platform::create_private_folder(data_directory, ec);
    if (ec) return fail(client::io_error(ec));
    auto db = NUV_TRY(Database::open(data_directory / DATABASE_FILE, {.create = true}));
    // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
    // halfway through the batch.
    NUV_TRY(db.exec("BEGIN IMMEDIATE"));
    // The result is held, not returned at once, because the transaction has to be ended whether
    // the batch worked or not.
    auto created = db.exec(CREATE_TABLES);
    auto finished = sqlite::finish_transaction(db, created.has_value());
    if (!created) return created;
    return finished;
}

Result<Database> open_sites_database(const Caller& caller, const SiteEnvironment& env) {
    if (!caller.is_main_window()) return fail("无权访问网站记录");
    return Database::open(env.data_directory / DATABASE_FILE, {.create = false});
}

// Builds the whole list or fails: the first malformed cell in either table ends the load with its
// error. A secret that cannot be opened is the exception and only marks its record.
Result<std::vector<SiteRecord>> load_channel_sites(Database& db, const client::DataProtector& protector) {
    NUV_TRY(db.exec(CREATE_TABLES));
    std::vector<SiteRecord> out;
    {
        auto st = NUV_TRY(db.prepare("SELECT id, site_id, management_key, folder_path, settings, sync_progress FROM published_sites"));
        for (;;) {
            auto row = NUV_TRY(st.step());
            if (!row) break;
            site_source::Published p;
            SiteRecord r;
            auto id = column_as_text(st, 0);
            auto code = column_as_text(st, 1);
            auto owner = column_as_text(st, 2);
            auto path = column_as_text(st, 3);
            auto settings = column_as_json(st, 4);
            auto progress = column_as_json(st, 5);
            // All six cells are read first, then the first error in column order is reported. The
            // results are dereferenced only after this loop has passed.
            for (const Error* e : {id ? nullptr : &id.error(), code ? nullptr : &code.error(),
                                   owner ? nullptr : &owner.error(), path ? nullptr : &path.error(),
                                   settings ? nullptr : &settings.error(), progress ? nullptr : &progress.error()})
                if (e) return fail(*e);
            // A key whose seal cannot be opened here fails neither the list nor the other records.
            auto key = unseal(std::move(*owner), protector);
            // An unreadable key is listed as an empty string; the flag tells it apart from a key
            // that really is empty.
            r.key_needs_reentry = !key;
            p.owner = key.value_or(std::string());
            p.path = std::move(*path);
            r.id = std::move(*id);
            r.code = std::move(*code);
            r.source = std::move(p);
            r.settings = std::move(*settings);
            r.progress = std::move(*progress);
            out.push_back(std::move(r));
        }
    }
    auto st = NUV_TRY(db.prepare(
                "SELECT id, site_id, rss_url, read_credential, local_path, settings, sync_progress FROM subscribed_sites"));
    for (;;) {
        auto row = NUV_TRY(st.step());
        if (!row) break;
        site_source::Subscribed s;
        SiteRecord r;
        auto id = column_as_text(st, 0);
        auto code = column_as_text(st, 1);
        auto rss = column_as_text(st, 2);
        std::optional<Result<std::string>> credential;
        if (!st.is_null(3)) credential = column_as_text(st, 3);
        auto local = column_as_text(st, 4);
        auto settings = column_as_json(st, 5);
        auto progress = column_as_json(st, 6);
        for (const Error* e : {id ? nullptr : &id.error(), code ? nullptr : &code.error(), rss ? nullptr : &rss.error(),
                               credential && !*credential ? &credential->error() : nullptr,
                               local ? nullptr : &local.error(), settings ? nullptr : &settings.error(),
                               progress ? nullptr : &progress.error()})
            if (e) return fail(*e);
        if (credential) {
            s.credential = unseal(std::move(**credential), protector);
            r.key_needs_reentry = !s.credential;
        }
        s.rss_url = std::move(*rss);
        s.local_path = std::move(*local);
        r.id = std::move(*id);
        r.code = std::move(*code);
        r.source = std::move(s);
        r.settings = std::move(*settings);
        r.progress = std::move(*progress);
        out.push_back(std::move(r));
    }
    return out;
}

// Writes the record as an upsert on id. Columns missing from the DO UPDATE list keep their stored
// values, which is how a secret survives a save. site_id is in none of these lists, so an existing
// row keeps the code it was inserted with.
Result<void> save_channel_sites(Database& db, const SiteRecord& record, const client::DataProtector& protector) {
    using namespace site_source;
    std::optional<Statement> st;
    // Both bindings have already run as arguments when this is called. They fill different
    // parameters, so their order does not matter.
    auto bind = [&](auto... results) -> Result<void> {
        for (const Result<void>& r : {results...})
            if (!r) return r;
        return {};
    };
    Result<void> bound;
    if (const auto* p = std::get_if<Published>(&record.source)) {
        // Sealed even when an update will not use it, because the same statement inserts the row
        // when the id is new.
        auto key = NUV_TRY(seal(p->owner, protector));
        // A stored management key is never replaced, unless it cannot be opened here and the user entered it
        // again.
        bool reentered = false;
        // Replacing the key takes three things: the flag is clear, the key is not empty and the
        // stored one cannot be opened. A record listed with an unreadable key and saved back with
        // its flag set, after a settings change for example, leaves the stored key alone.
        if (!record.key_needs_reentry && !p->owner.empty()) {
            auto unreadable = NUV_TRY(stored_key_unreadable(db, record.id, protector));
            reentered = unreadable;
        }
        auto prepared = NUV_TRY(db.prepare(
                    reentered ? "INSERT INTO published_sites (id, site_id, management_key, folder_path, settings, sync_progress) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET "
                                "management_key=excluded.management_key, folder_path=excluded.folder_path, "
                                "settings=excluded.settings, sync_progress=excluded.sync_progress"
                              : "INSERT INTO published_sites (id, site_id, management_key, folder_path, settings, sync_progress) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET folder_path=excluded.folder_path, "
                                "settings=excluded.settings, sync_progress=excluded.sync_progress"));
        st.emplace(std::move(prepared));
        // These four values fill ?1 to ?4, so the JSON values follow at 5 and 6.
        st->bind_all(record.id, record.code, key, p->path);
        bound = bind(json_value_to_sql(*st, 5, record.settings), json_value_to_sql(*st, 6, record.progress));
    } else {
        const auto& s = std::get<Subscribed>(record.source);
        // Stays empty when the record has no credential. With the flag clear, the update then
        // writes NULL over a stored one, so saving without a credential removes it.
        std::optional<std::string> credential;
        if (s.credential) {
            auto sealed = NUV_TRY(seal(*s.credential, protector));
            credential = std::move(sealed);
        }
        // A record listed without the credential it could not open keeps the stored one when saved back.
        auto prepared = NUV_TRY(db.prepare(
                    record.key_needs_reentry
                        ? "INSERT INTO subscribed_sites (id, site_id, rss_url, read_credential, local_path, settings, sync_progress) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET rss_url=excluded.rss_url, "
                          "local_path=excluded.local_path, settings=excluded.settings, sync_progress=excluded.sync_progress"
                        : "INSERT INTO subscribed_sites (id, site_id, rss_url, read_credential, local_path, settings, sync_progress) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET rss_url=excluded.rss_url, "
                          "read_credential=excluded.read_credential, local_path=excluded.local_path, settings=excluded.settings, "
                          "sync_progress=excluded.sync_progress"));
        st.emplace(std::move(prepared));
        st->bind_all(record.id, record.code, s.rss_url, credential, s.local_path);
        bound = bind(json_value_to_sql(*st, 6, record.settings), json_value_to_sql(*st, 7, record.progress));
    }
    if (!bound) return bound;
    // The row is written here, so a broken constraint, such as a site_id already used by another
    // id, comes back as an error from this call.
    auto row = NUV_TRY(st->step());
    if (row) return fail("the site record statement produced a row");
    return {};
}

// The result is one flat array, published records first. An error in either table fails the
// command instead of shortening the list.
Result<json::Value> list_sites(const Caller& caller, const SiteEnvironment& env) {
    auto db = NUV_TRY(open_sites_database(caller, env));
    auto records = NUV_TRY(load_channel_sites(db, env.protector));
    json::Array out;
    for (const SiteRecord& r : records) out.push_back(json::Codec<SiteRecord>::to_value(r));
    return json::Value(std::move(out));
}

Result<json::Value> save_site(json::CommandArgs& args, const Caller& caller, const SiteEnvironment& env) {
    // The record is decoded before the database is opened, so a malformed one ends the command
    // without touching the file.
    auto record = args.get<SiteRecord>("record");
    if (!record) return fail(std::move(record.error()));
    auto db = NUV_TRY(open_sites_database(caller, env));
    NUV_TRY(save_channel_sites(db, *record, env.protector));
    return json::Value();
}

Result<json::Value> delete_site(json::CommandArgs& args, const Caller& caller, const SiteEnvironment& env) {
    auto id = json::string_command_arg(args, "id");
    if (!id) return fail(std::move(id.error()));
    // Ids are unique within a table, not across both, so the caller has to say which table holds
    // the row.
    auto published = json::bool_command_arg(args, "published");
    if (!published) return fail(std::move(published.error()));
    auto db = NUV_TRY(open_sites_database(caller, env));
    auto st = NUV_TRY(db.prepare(*published ? "DELETE FROM published_sites WHERE id=?1" : "DELETE FROM subscribed_sites WHERE id=?1"));
    // A DELETE that matches nothing also completes, so removing an unknown id succeeds.
    NUV_TRY(st.bind(1, *id).step());
    return json::Value();
}

}  // namespace nuv::publishing
