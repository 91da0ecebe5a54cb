#pragma once
// The share history: the records of "share-history.json" with their request keys protected at rest, and the
// locked read-filter-change-write of the file under "share-history.lock".
//
// A record that cannot be read (wrong form, a key that cannot be unprotected, an expiry that is not RFC 3339)
// is moved to "share-history.rejected.json" instead of failing every later read; only a file that is not a
// JSON array at all is refused as damaged. An upload whose record cannot be written to the history leaves it
// in "share-history.pending.json", which the next locked update merges back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/share/cipher.hpp"
#include "core/error.hpp"
#include "protocol/json/value.hpp"

namespace nuv::client {

struct ShareRecord {
    std::string code;
    std::string name;
    std::uint64_t shared_at = 0;  // milliseconds since the Unix epoch
    std::string expires_at;       // RFC 3339, as the service sent it
    friend bool operator==(const ShareRecord&, const ShareRecord&) = default;
};

struct StoredRecord {
    ShareRecord share;
    std::string request_id;
    std::string request_key;  // plain, in memory
    bool cancelled = false;
    friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

// Protects request keys at rest with a per-user key kept in a private key file (the Linux counterpart of the
// system's per-user data protection).
class DataProtector {
public:
    explicit DataProtector(std::filesystem::path key_file);
    // $XDG_DATA_HOME/nuv-davo/data-protection.key (else ~/.local/share/…).
    static DataProtector for_current_user();

    Result<std::string> protect(std::string_view plain) const;     // base64 text
    Result<std::string> unprotect(std::string_view text) const;

private:
    Result<Bytes> key(bool create) const;
    std::filesystem::path key_file_;
};

struct HistoryRead {
    std::vector<StoredRecord> records;
    std::vector<json::Value> set_aside;  // elements that could not be read, as they stood
};

// "[...]" of records; elements that do not read are set aside. Fails only when the text is not a JSON array.
Result<HistoryRead> read_share_history_records(std::string_view text, const DataProtector& protector);
// One compact line: code, name, shared_at, expires_at, request_id, request_key (protected).
Result<std::string> write_share_history_records(const std::vector<StoredRecord>& records,
                                                const DataProtector& protector);

// Milliseconds since the Unix epoch of an RFC 3339 date-time.
Result<std::int64_t> rfc3339_millis(std::string_view text);

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct ShareHistoryFiles {
    std::filesystem::path data_directory;
    DataProtector protector = DataProtector::for_current_user();
    Clock now = [] { return std::chrono::system_clock::now(); };
    // A caller that must not block for long (the main thread) waits at most this long for the lock.
    std::optional<std::chrono::milliseconds> lock_wait;
};

// Under the lock: reads, drops what is not current, merges pending records, lets `change` act on the list
// (returning whether it changed it) and writes when anything changed. Errors: "分享记录文件损坏" (cause: the
// JSON error), file-system texts, and those of `change`.
using HistoryChange = std::function<Result<bool>(std::vector<StoredRecord>& current, std::uint64_t now_ms)>;
Result<void> update_share_history(const ShareHistoryFiles& files, const HistoryChange& change);

// The current records, newest first.
Result<std::vector<ShareRecord>> load_share_history(const ShareHistoryFiles& files);

// Keeps `record` where the user can reach it when the history cannot take it.
Result<void> keep_pending_record(const ShareHistoryFiles& files, const StoredRecord& record);

}  // namespace nuv::client
