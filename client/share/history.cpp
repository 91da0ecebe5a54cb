/*
 * Keeps the list of shares in a JSON file, with each request key encrypted while on disk.
 * update_share_history is the one route by which the main file is rewritten: under a file lock it
 * reads the records, merges those left in the pending file, drops expired and cancelled ones, runs
 * the caller's change and writes only if something differs. Elements that do not read travel as
 * raw JSON to the rejected file, so one bad element does not block the others. DataProtector
 * encrypts and decrypts the keys with a per-user key file, made the first time something is
 * protected. load_share_history is the same update with a callback that only copies, so loading
 * can also rewrite the files.
 */
#include "client/share/history.hpp"

#include <cstdlib>

#include "client/share/files.hpp"
#include "core/encoding.hpp"
#include "core/file.hpp"
#include "platform/process/file_lock.hpp"
#include "platform/process/known_folders.hpp"
#include "protocol/json/codec.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"

namespace nuv::client {
namespace {

// Passed to both sealing and opening, so protect and unprotect have to keep using the same value.
constexpr std::string_view PROTECT_MAGIC = "NUVDP01";

// Tells a key stored in the clear from a protected one by its form alone. read_record takes a
// matching value as it stands, and the next write of the history stores it protected.
bool is_plain_key(std::string_view s) {
    if (s.size() != 43) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

// One element of the history array as a record, or nothing when it does not read.
std::optional<StoredRecord> read_record(const json::Value& v, const DataProtector& protector) {
    if (!v.is_object()) return std::nullopt;
    StoredRecord r;
    bool code = false, name = false, shared = false, expires = false, id = false, key = false, cancelled = false;
    // Accepts a member once and only as a string. `seen` is both the guard against a duplicate
    // member and the proof of presence that the check after the loop relies on.
    auto text = [](const json::Value& x, std::string& out, bool& seen) {
        if (seen || !x.is_string()) return false;
        out = x.as_string();
        return seen = true;
    };
    for (const json::Member& m : v.as_object()) {
        const json::Value& x = m.value;
        if (m.key == "code") {
            if (!text(x, r.share.code, code)) return std::nullopt;
        } else if (m.key == "name") {
            if (!text(x, r.share.name, name)) return std::nullopt;
        } else if (m.key == "expires_at") {
            if (!text(x, r.share.expires_at, expires)) return std::nullopt;
        } else if (m.key == "request_id") {
            if (!text(x, r.request_id, id)) return std::nullopt;
        } else if (m.key == "request_key") {
            if (!text(x, r.request_key, key)) return std::nullopt;
        } else if (m.key == "shared_at") {
            if (shared || x.kind() != json::Kind::UInt) return std::nullopt;
            r.share.shared_at = x.as_uint();
            shared = true;
        } else if (m.key == "cancelled") {
            if (cancelled || !x.is_bool()) return std::nullopt;
            r.cancelled = x.as_bool();
            cancelled = true;
        }
    }
    // `cancelled` may be absent and then stays false; the other six members are required. Members
    // with unknown names were passed over in the loop.
    if (!(code && name && shared && expires && id && key)) return std::nullopt;
    if (!is_plain_key(r.request_key)) {
        auto plain = protector.unprotect(r.request_key);
        if (!plain) return std::nullopt;  // never cancel with a key that cannot be recovered
        r.request_key = std::move(*plain);
    }
    return r;
}

std::filesystem::path history_path(const ShareHistoryFiles& f) { return f.data_directory / "share-history.json"; }
std::filesystem::path rejected_path(const ShareHistoryFiles& f) { return f.data_directory / "share-history.rejected.json"; }
std::filesystem::path pending_path(const ShareHistoryFiles& f) { return f.data_directory / "share-history.pending.json"; }

// Appends `values` to the array in `path` (created when missing; a damaged file is kept and a new one begun).
Result<void> append_values(const std::filesystem::path& path, const std::vector<json::Value>& values) {
    // With nothing to add, the file is neither read nor created.
    if (values.empty()) return {};
    json::Value all = json::Value(json::Array{});
    // A read error ends the call here, before the file is replaced; only a missing file counts as
    // an empty start.
    auto old = NUV_TRY(read_whole_file(path));
    if (old) {
        auto parsed = json::parse(*old);
        if (parsed && parsed->is_array()) all = std::move(*parsed);
    }
    for (const json::Value& v : values) all.as_array().push_back(v);
    return replace_file(path, json::to_text(all), OWNER_ONLY);
}

}  // namespace

DataProtector::DataProtector(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

DataProtector DataProtector::for_current_user() {
    std::filesystem::path base;
    // A variable that is set but empty counts as unset, here and for HOME, so the key path is not
    // built on an empty base.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::filesystem::path(h) / ".local/share";
    else base = "/tmp";
    return DataProtector(base / "nuv-davo" / "data-protection.key");
}

Result<Bytes> DataProtector::key(bool create) const {
    // Has three outcomes: an error, nothing when the file is missing, or a key of exactly 32
    // bytes. It runs again below when another creator won.
    auto stored = [&]() -> Result<std::optional<Bytes>> {
        auto text = NUV_TRY(read_whole_file(key_file_));
        if (!text) return std::optional<Bytes>{};
        auto k = base64_decode_bytes(std::string_view(*text));
        // A damaged key file is an error and is not replaced, since values sealed with the old key
        // could not be opened with a new one.
        if (!k || k->size() != 32) return fail("the data-protection key file is damaged");
        return std::optional<Bytes>(std::move(*k));
    };
    auto existing = NUV_TRY(stored());
    if (existing) return std::move(*existing);
    // unprotect asks with `create` false: a fresh key could not open anything that was sealed
    // before it existed.
    if (!create) return fail("no data-protection key on this account");
    std::error_code ec;
    std::filesystem::create_directories(key_file_.parent_path(), ec);
    if (ec) return fail(io_error(ec));
    std::filesystem::permissions(key_file_.parent_path(), std::filesystem::perms::owner_all, ec);
    // The key is made once: of several first uses at the same time (threads or processes) one creates the
    // file, and every other reads the key that won instead of sealing with one that would be lost.
    Bytes k = secure_random(32);
    auto created = NUV_TRY(create_file(key_file_, base64_encode(k), OWNER_ONLY));
    if (created) return k;
    auto won = NUV_TRY(stored());
    if (!won) return fail("the data-protection key file disappeared while it was made");
    return std::move(*won);
}

Result<std::string> DataProtector::protect(std::string_view plain) const {
    auto k = NUV_TRY(key(true));
    auto sealed = NUV_TRY(seal_with_magic(PROTECT_MAGIC, as_bytes(plain), k));
    return base64_encode(sealed);
}

Result<std::string> DataProtector::unprotect(std::string_view text) const {
    auto sealed = base64_decode_bytes(text);
    if (!sealed) return fail("the protected value is not base64");
    auto k = NUV_TRY(key(false));
    auto plain = open_with_magic(PROTECT_MAGIC, *sealed, k);
    if (!plain) return fail("the protected value cannot be unprotected on this account");
    return std::string(plain->begin(), plain->end());
}

Result<HistoryRead> read_share_history_records(std::string_view text, const DataProtector& protector) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(Error("分享记录文件损坏", Error(parsed.error().to_string())));
    if (!parsed->is_array())
        return fail(Error("分享记录文件损坏", Error("invalid type: " + json::describe_unexpected(*parsed) +
                                                      ", expected a sequence")));
    HistoryRead out;
    for (json::Value& v : parsed->as_array()) {
        // read_record only looks at the element, so when it gives nothing, `v` is still whole and
        // can be moved aside unchanged. Both lists keep the order of the array.
        if (auto r = read_record(v, protector)) out.records.push_back(std::move(*r));
        else out.set_aside.push_back(std::move(v));
    }
    return out;
}

Result<std::string> write_share_history_records(const std::vector<StoredRecord>& records,
                                                const DataProtector& protector) {
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const StoredRecord& r = records[i];
        // One key that cannot be protected fails the whole text, so a caller does not get a list
        // with a record left out.
        auto key = NUV_TRY(protector.protect(r.request_key));
        if (i) out += ',';
        out += "{\"code\":";
        json::write_string(out, r.share.code);
        out += ",\"name\":";
        json::write_string(out, r.share.name);
        out += ",\"shared_at\":";
        json::write_uint(out, r.share.shared_at);
        out += ",\"expires_at\":";
        json::write_string(out, r.share.expires_at);
        out += ",\"request_id\":";
        json::write_string(out, r.request_id);
        out += ",\"request_key\":";
        json::write_string(out, key);
        // `cancelled` is not among the written members, so a record read back from this text has
        // it false.
        out += '}';
    }
    out += ']';
    return out;
}

Result<std::int64_t> rfc3339_millis(std::string_view s) {
    auto bad = [] { return fail("invalid RFC 3339 date-time"); };
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        // Gives nothing when the text is too short. The seconds end at index 18, so once all six
        // numbers are present, the separator positions tested below are within the text.
        if (at + n > s.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
         se = digits(17, 2);
    if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        s[13] != ':' || s[16] != ':')
        return bad();
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    // The month has to be checked before it indexes DAYS.
    if (*mo < 1 || *mo > 12 || *d < 1 || *h > 23 || *mi > 59 || *se > 60) return bad();
    static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
    // The table gives February 29 days, so the 29th needs its own test in years that are not leap
    // years.
    if (*d > DAYS[*mo - 1] || (*mo == 2 && *d == 29 && !leap)) return bad();
    std::size_t i = 19;
    std::int64_t millis = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t start = i;
        int scale = 100;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // The scale goes 100, 10, 1, 0, so digits past the third are read but cut off: ".1239"
            // gives 123 and ".5" gives 500.
            if (scale > 0) millis += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return bad();
    }
    std::int64_t offset_min = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
        if (!oh || !om || i + 3 >= s.size() || s[i + 3] != ':' || *oh > 23 || *om > 59) return bad();
        // Local time is ahead of UTC by this amount, so it is subtracted later:
        // "1970-01-01T08:00:00+08:00" has offset 480 and comes out as 0.
        offset_min = (*oh * 60 + *om) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return bad();
    }
    if (i != s.size()) return bad();
    // Days from the civil date (proleptic Gregorian).
    int yy = *y - (*mo <= 2);
    // Years are counted from March, which puts the leap day at the end, and grouped in eras of 400
    // years with 146097 days each. For 1970-01-01, yy is 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 is 719468, so the day number is 0.
    int era = (yy >= 0 ? yy : yy - 399) / 400;
    int yoe = yy - era * 400;
    int doy = (153 * (*mo + (*mo > 2 ? -3 : 9)) + 2) / 5 + *d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    std::int64_t secs = days * 86400 + *h * 3600 + *mi * 60 + *se - offset_min * 60;
    return secs * 1000 + millis;
}

Result<void> update_share_history(const ShareHistoryFiles& files, const HistoryChange& change) {
    std::error_code ec;
    platform::create_private_folder(files.data_directory, ec);
    if (ec) return fail(io_error(ec));
    // Waits for another writer of the records (a thread or a process), at most `lock_wait` when given.
    auto lock = platform::FileLock::acquire_waiting(files.data_directory / "share-history.lock", files.lock_wait);
    if (!lock) return fail(std::move(lock.error()));
    // No error, but the lock was not obtained within the wait. Once held, `lock` stays in scope to
    // the end of the function and so covers the reads and the writes.
    if (!*lock) return fail("分享记录正被占用，请稍后重试");
    auto text = NUV_TRY(read_whole_file(history_path(files)));
    HistoryRead read;
    // A missing history is an empty one. A text that is not a JSON array returns here, before any
    // of the files is touched.
    if (text) {
        auto r = NUV_TRY(read_share_history_records(*text, files.protector));
        read = std::move(r);
    }
    auto now = files.now();
    auto since = now.time_since_epoch();
    // Checked before the cast below, which would turn a negative time into a huge unsigned one and
    // make every record look expired.
    if (since.count() < 0) return fail("system clock is set before the Unix epoch");
    auto now_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    // Elements set aside have to leave the history file, so they alone are reason enough to
    // rewrite it.
    bool changed = !read.set_aside.empty();

    // Records an earlier upload could not write come back first.
    auto pending_text = read_whole_file(pending_path(files));
    bool had_pending = pending_text && *pending_text;
    if (had_pending) {
        if (auto p = read_share_history_records(**pending_text, files.protector)) {
            for (auto& r : p->records) {
                bool present = false;
                // The request id decides identity: a pending record whose id is already in the
                // history is skipped, which avoids a duplicate.
                for (const auto& k : read.records) present = present || k.request_id == r.request_id;
                if (!present) read.records.insert(read.records.begin(), std::move(r)), changed = true;
            }
            for (auto& v : p->set_aside) read.set_aside.push_back(std::move(v));
        }
    }

    std::vector<StoredRecord> current;
    for (auto& r : read.records) {
        auto expires = rfc3339_millis(r.share.expires_at);
        if (!expires) {
            // Kept aside as it stood, so the rest of the history stays usable.
            auto raw = write_share_history_records({r}, files.protector);
            if (raw) {
                // The rejected file takes JSON values, so the record goes through the writer,
                // which protects its key, and is parsed back; the array holds just this one
                // element.
                auto v = json::parse(*raw);
                if (v && v->is_array() && !v->as_array().empty()) read.set_aside.push_back(std::move(v->as_array()[0]));
            }
            changed = true;
            continue;
        }
        // An expiry equal to the current time already counts as past. The negative test comes
        // first because the comparison is made on unsigned values.
        if (*expires < 0 || static_cast<std::uint64_t>(*expires) <= now_ms || r.cancelled) {
            changed = true;
            continue;
        }
        current.push_back(std::move(r));
    }
    // Runs under the lock and sees only current records. If it fails, no file has been written
    // yet; an empty function counts as no change. It must return true after editing the list, or
    // the edit is lost when nothing else calls for a write.
    auto altered = NUV_TRY(change ? change(current, now_ms) : Result<bool>(false));
    if (!changed && !altered) return {};
    // Comes before the history is replaced: if a later step fails, the elements are still in the
    // old history and may be appended twice, but they are not lost.
    NUV_TRY(append_values(rejected_path(files), read.set_aside));
    auto out = NUV_TRY(write_share_history_records(current, files.protector));
    NUV_TRY(replace_file(history_path(files), out, OWNER_ONLY));
    // Removed only after the history that now holds its records is written, so a failed write
    // leaves them pending for the next update.
    if (had_pending) std::filesystem::remove(pending_path(files), ec);
    return {};
}

Result<std::vector<ShareRecord>> load_share_history(const ShareHistoryFiles& files) {
    std::vector<ShareRecord> out;
    // Returning false says the callback changed nothing; expired or pending records can still
    // cause a write.
    NUV_TRY(update_share_history(files, [&](std::vector<StoredRecord>& current, std::uint64_t) -> Result<bool> {
                for (const auto& r : current) out.push_back(r.share);
                return false;
            }));
    return out;
}

Result<void> keep_pending_record(const ShareHistoryFiles& files, const StoredRecord& record) {
    std::vector<StoredRecord> all;
    auto old = read_whole_file(pending_path(files));
    if (old && *old)
        if (auto p = read_share_history_records(**old, files.protector)) all = std::move(p->records);
    // Goes to the front, ahead of records kept earlier.
    all.insert(all.begin(), record);
    auto text = NUV_TRY(write_share_history_records(all, files.protector));
    return replace_file(pending_path(files), text, OWNER_ONLY);
}

}  // namespace nuv::client
