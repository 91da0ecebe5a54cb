/*
 * Loads the stored proxy settings and builds an HTTP client from them. load_proxy_settings gets
 * the JSON text through stored_settings_text, has proxy_from_settings_json read it, then sets the
 * stored password from the key file; build_public_http_client passes the result to
 * build_network_proxy. read_proxy_wire and proxy_wire_value convert the same settings from and to
 * a JSON value. A missing database means default settings, whereas a failed read is returned as an
 * error and not replaced by defaults.
 */
#include "client/proxy/settings.hpp"

#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "client/share/files.hpp"
#include "core/sqlite.hpp"
#include "protocol/json/text.hpp"
#include "protocol/settings_proxy.hpp"

namespace nuv::client {
namespace {

// The proxy settings' stored form is the settings model's own: every key may be missing.
using ProxyWire = protocol::ModelProxyWire;

// The settings database's failures: "无法打开代理设置数据库" when it cannot be opened, else "无法读取代理设置",
// with SQLite's text as the cause.
Error proxy_database_failure(const sqlite::Failure& f) {
    return Error(f.what.starts_with("open ") ? "无法打开代理设置数据库" : "无法读取代理设置", Error(f.message));
}

// The first column of the first row as text; nothing when there is no row.
Result<std::optional<std::string>> query_text(sqlite::Database& db, std::string_view sql) {
    auto st = NUV_TRY(db.prepare(sql));
    if (!NUV_TRY(st.step())) return std::optional<std::string>{};
    // Keeps two cases apart: no row means nothing is stored, but a row holding NULL, a number or a
    // blob is an error.
    if (st.type(0) != SQLITE_TEXT) return fail(Error("无法读取代理设置", Error("the stored settings are not text")));
    return std::optional<std::string>(st.text(0));
}

}  // namespace

namespace {
ProxyInput from_wire(ProxyWire wire) {
    ProxyInput out;
    out.url = std::move(wire.url);
    out.username = std::move(wire.username);
    out.bypass = std::move(wire.bypass);
    out.password = std::move(wire.password);
    out.has_password = wire.has_password;
    // Without a stored mode the address decides: a blank one means System, any other Custom. It
    // reads out.url because wire.url has already been moved from.
    out.mode = wire.mode ? *wire.mode : (trim_unicode_white_space(out.url).empty() ? ProxyMode::System : ProxyMode::Custom);
    return out;
}
}  // namespace

Result<ProxyInput> read_proxy_wire(json::Value value) {
    json::Reader r(json::Source::Value);
    ProxyWire wire;
    if (!json::Codec<ProxyWire>::read(json::ValueNode{&value}, wire, r)) return fail(r.error().to_string());
    return from_wire(std::move(wire));
}

// The stored password is never written; only has_password tells of it. The "password" key appears
// just when the input itself carries one.
json::Value proxy_wire_value(const ProxyInput& p) {
    // Indexed by the mode's numeric value, so the names must stay in the order of the enum.
    static constexpr std::string_view MODES[] = {"system", "custom", "none"};
    json::Object o;
    o.push_back(json::Member{"mode", json::Value(MODES[static_cast<int>(p.mode)])});
    o.push_back(json::Member{"url", json::Value(p.url)});
    o.push_back(json::Member{"username", json::Value(p.username)});
    o.push_back(json::Member{"bypass", json::Value(p.bypass)});
    o.push_back(json::Member{"has_password", json::Value(p.has_password)});
    if (p.password) o.push_back(json::Member{"password", json::Value(*p.password)});
    return json::Value(std::move(o));
}

Result<ProxyInput> proxy_from_settings_json(std::string_view text) {
    // Duplicate keys are kept so that the loop below can see and refuse a second "model_proxy";
    // repeats of other keys pass unnoticed.
    auto parsed = json::parse(text, json::ParseOptions{json::Duplicates::Keep, true});
    if (!parsed) return fail(parsed.error().to_string());
    if (!parsed->is_object()) return fail("invalid type: " + json::describe_unexpected(*parsed) + ", expected struct Settings");
    json::Value* member = nullptr;
    for (json::Member& m : parsed->as_object()) {
        if (m.key != "model_proxy") continue;
        if (member) return fail(json::ReadError{"duplicate field `model_proxy`", json::position_of(text, m.value.offset())}.to_string());
        member = &m.value;
    }
    // An absent member gives the defaults, while an explicit null is refused below.
    if (member == nullptr) return ProxyInput{};
    json::Reader r(json::Source::Text, text);
    ProxyWire wire;
    if (member->is_null()) return fail("invalid type: null, expected struct ModelProxyWire");
    if (!json::Codec<ProxyWire>::read(json::ValueNode{member}, wire, r)) return fail(r.error().to_string());
    return from_wire(std::move(wire));
}

Result<std::optional<std::string>> stored_settings_text(const std::filesystem::path& data_directory) {
    std::error_code ec;
    auto db_path = data_directory / "nuv.sqlite";
    // Asked before opening, because a read-only open does not create the file and would report a
    // missing database as a failure.
    bool exists = std::filesystem::exists(db_path, ec);
    if (ec) return fail(io_error(ec));
    if (!exists) return std::optional<std::string>{};
    auto db = NUV_TRY(sqlite::Database::open(
        db_path, {.access = sqlite::Database::Access::ReadOnly, .wording = proxy_database_failure}));
    return query_text(db, "SELECT value FROM preferences WHERE id=1");
}

// Combines the database's settings with the key file's password.
Result<ProxyInput> load_proxy_settings(const std::filesystem::path& data_directory) {
    std::error_code ec;
    bool exists = std::filesystem::exists(data_directory / "nuv.sqlite", ec);
    if (ec) return fail(io_error(ec));
    // Returns before the key file is read, so without a database a saved password is not reported
    // either.
    if (!exists) return ProxyInput{};
    auto value = NUV_TRY(stored_settings_text(data_directory));
    ProxyInput out;
    if (value) {
        auto read = NUV_TRY(proxy_from_settings_json(*value));
        out = std::move(read);
    }
    auto credentials = read_whole_file(data_directory / "credentials.json");
    if (!credentials) return fail(std::move(credentials.error()));
    // The stored password comes from the "proxy" entry of the key file alone; without the file or
    // that entry it stays unset.
    out.stored_password.reset();
    if (*credentials) {
        auto members = json::read_text<std::map<std::string, std::string>>(**credentials);
        if (!members) return fail(Error("本地密钥文件格式无效", Error(members.error().to_string())));
        if (auto it = members->find("proxy"); it != members->end()) out.stored_password = it->second;
    }
    // Replaces the flag read from the settings JSON, so it agrees with the key file even when the
    // two differ.
    out.has_password = out.stored_password.has_value();
    return out;
}

// An error in the settings, a proxy address or a bypass pattern yields no client at all, rather
// than one that ignores the proxy.
Result<HttpClient> build_public_http_client(const std::filesystem::path& data_directory, const ShareService& service,
                                            const ProxySources& sources) {
    auto settings = NUV_TRY(load_proxy_settings(data_directory));
    HttpClientOptions options;
    auto proxy = NUV_TRY(build_network_proxy(settings, sources));
    options.proxy = std::move(proxy);
    options.connect_to = service.connect_to;
    options.ca_file = service.ca_file;
    return HttpClient(std::move(options));
}

}  // namespace nuv::client
