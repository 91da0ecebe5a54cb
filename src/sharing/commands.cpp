/*
 * Takes a share through its life on both the sending and the receiving side. prepare_share builds
 * a package and puts it in Shares under its id; upload_share looks it up there, sends it and
 * records in the history on disk what a later cancel needs. cancel_share and get_share_history
 * work from that history alone, so they do not need the prepared share to be open still.
 * receive_share goes from a typed code through lookup, checks and download to an import into a
 * folder. Shares is the state in memory that commands on different threads have in common, so its
 * map is touched only under its mutex.
 */
#include "src/sharing/commands.hpp"

#include <fmt/format.h>

#include "client/proxy/settings.hpp"
#include "client/share/reader.hpp"
#include "client/share/rules.hpp"
#include "client/share/service.hpp"
#include "client/share/share_settings.hpp"
#include "src/sharing/records.hpp"

namespace nuv::share {
namespace {

using client::StoredRecord;

// The label must match exactly. Commands with arguments read those first, so a malformed call from
// another window gets the argument error and not this refusal.
Result<void> from_main(const Caller& caller) {
    if (caller.window_label != "main") return fail("无权访问分享");
    return {};
}

// A clock set before 1970 gives 0. Without that test a time of -5 ms would turn into
// 18446744073709551611 in the cast to unsigned.
std::uint64_t millis(const client::Clock& now) {
    auto since = now().time_since_epoch();
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

void Shares::insert(std::shared_ptr<client::PreparedShare> share) {
    std::lock_guard lock(mutex_);
    // The id is copied out before the pointer is moved, so the key does not depend on `share`
    // while the map takes it over. An id that is already present has its share replaced.
    std::string id = share->id;
    shares_.insert_or_assign(std::move(id), std::move(share));
}
// Hands out a reference of its own: the share stays usable for the finder even if remove() drops
// the map's entry a moment later. An unknown id gives null.
std::shared_ptr<client::PreparedShare> Shares::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = shares_.find(id);
    return it == shares_.end() ? nullptr : it->second;
}
void Shares::remove(const std::string& id) {
    std::shared_ptr<client::PreparedShare> released;
    {
        std::lock_guard lock(mutex_);
        auto it = shares_.find(id);
        // An unknown id is no error, so closing a share twice succeeds both times.
        if (it == shares_.end()) return;
        released = std::move(it->second);
        shares_.erase(it);
    }
    // The folder goes with the last reference, outside the lock.
}
std::size_t Shares::size() const {
    std::lock_guard lock(mutex_);
    return shares_.size();
}

// Builds a new value on each call, so a caller may adjust its copy, as get_share_history does with
// lock_wait, without changing the wait of other commands.
client::ShareHistoryFiles ShareEnvironment::history_files() const {
    return client::ShareHistoryFiles{data_directory, protector, now, std::nullopt};
}

Result<json::Value> prepare_share(json::CommandArgs& args, const Caller& caller, Shares& shares) {
    auto path = NUV_TRY(json::string_command_arg(args, "path"));
    NUV_TRY(from_main(caller));
    auto built = NUV_TRY(client::build_share_package(path));
    auto share = std::make_shared<client::PreparedShare>(std::move(built));
    // The answer is made before the share is handed over: after the move below, `share` is null
    // and its fields can no longer be read.
    json::Value result = json::to_value(PreparedShareInfo{share->id, share->name, share->markdown_count,
                                                          share->image_count, share->removed_nul_count, share->size});
    shares.insert(std::move(share));
    return result;
}

Result<json::Value> close_share(json::CommandArgs& args, const Caller& caller, Shares& shares) {
    auto id = NUV_TRY(json::string_command_arg(args, "id"));
    NUV_TRY(from_main(caller));
    shares.remove(id);
    return json::Value();
}

Result<json::Value> upload_share(json::CommandArgs& args, const Caller& caller, Shares& shares,
                                 const ShareEnvironment& env, const UploadControl& control) {
    auto id = NUV_TRY(json::string_command_arg(args, "id"));
    NUV_TRY(from_main(caller));
    // This reference is held until the function returns. A close_share in the meantime only takes
    // the share out of the map, and the package folder stays readable for the upload.
    std::shared_ptr<client::PreparedShare> share = shares.find(id);
    if (!share) return fail("分享准备已失效，请重新选择");

    auto package = NUV_TRY(client::read_whole_file(share->package_path()));
    if (!package) return fail(client::io_error_from_errno(ENOENT));
    // Same as "greater than the limit": a package of exactly MAX_SHARE_PACKAGE bytes passes, and
    // one byte more is refused before a connection is set up.
    if (package->size() >= client::MAX_SHARE_PACKAGE + 1) return fail("分享内容不能超过 50 MB");
    auto bytes = std::make_shared<const client::Bytes>(package->begin(), package->end());

    auto http = NUV_TRY(client::build_public_http_client(env.data_directory, env.service, env.proxy_sources));
    auto uploaded =
        NUV_TRY(client::upload_package(http, env.service, *share, bytes, control.on_progress, control.cancel));

    StoredRecord record;
    // The share time starts as 0, meaning "not set yet"; the history update fills it in, and the
    // failure path below tests for that 0.
    record.share = client::ShareRecord{uploaded.code, uploaded.name, 0, uploaded.expires_at};
    record.request_id = share->id;
    record.request_key = share->request_key;
    // The history is updated only after the service has accepted the package, since the code and
    // the expiry come from its answer. The request id identifies the share: uploading the same
    // prepared share again finds its record, returns false for "nothing changed" and keeps the
    // first record with its time.
    auto saved = client::update_share_history(
        env.history_files(), [&](std::vector<StoredRecord>& current, std::uint64_t now_ms) -> Result<bool> {
            for (const auto& r : current)
                if (r.request_id == record.request_id) return false;
            record.share.shared_at = now_ms;
            // New records go to the front, which keeps the history newest first.
            current.insert(current.begin(), record);
            return true;
        });
    if (!saved) {
        // The share exists at the service: keep what cancelling it needs where the next history update finds it.
        if (record.share.shared_at == 0) record.share.shared_at = millis(env.now);
        (void)client::keep_pending_record(env.history_files(), record);
        return fail(Error("分享已上传，但本地记录保存失败", std::move(saved.error())));
    }
    return json::to_value(uploaded);
}

// Checks what the service says about the share before acting on it: name, size and download
// address are settled before the first package byte is fetched, and the import into `directory`
// comes last. A refusal at an earlier step therefore leaves the folder untouched.
Result<json::Value> receive_share(json::CommandArgs& args, const Caller& caller, const ShareEnvironment& env) {
    auto code_text = NUV_TRY(json::string_command_arg(args, "code"));
    auto directory = NUV_TRY(json::string_command_arg(args, "directory"));
    NUV_TRY(from_main(caller));
    auto code = NUV_TRY(client::parse_share_code(code_text));
    auto http = NUV_TRY(client::build_public_http_client(env.data_directory, env.service, env.proxy_sources));
    auto info = NUV_TRY(client::lookup_share(http, env.service, code));
    NUV_TRY(client::check_portable_name(info.name));
    // The name is used for the import below the chosen directory, so it has to be a single path
    // component; "a/b" would reach into a subfolder.
    if (info.name.find('/') != std::string::npos) return fail("分享名称无效");
    // Tests the size the service announced, which spares the download of a package that is too
    // large.
    if (info.size > client::MAX_SHARE_PACKAGE) return fail("分享文件不能超过 50 MB");
    auto checked = NUV_TRY(client::check_share_download_request(info.download, env.service));
    auto package = NUV_TRY(client::download_package(http, checked, info));
    // A share without encryption details passes null. The pointer refers into `info`, which
    // outlives the call.
    auto received = NUV_TRY(client::import_share_package(package, directory, info.name,
                                                         info.encryption ? &*info.encryption : nullptr));
    return json::to_value(ReceivedShareInfo{received.path, received.markdown_count, received.image_count});
}

// Works in three steps: find the record, ask the service, then delete the record. The order
// matters because the record holds the request key; deleting it first would leave nothing to try
// again with if the service refuses or cannot be reached.
Result<json::Value> cancel_share(json::CommandArgs& args, const Caller& caller, const ShareEnvironment& env) {
    auto code = NUV_TRY(json::string_command_arg(args, "code"));
    NUV_TRY(from_main(caller));
    std::optional<StoredRecord> found;
    // Used here only to read. Returning false reports the list as unchanged, and an unknown code
    // ends the command before a request is sent.
    NUV_TRY(client::update_share_history(
        env.history_files(), [&](std::vector<StoredRecord>& current, std::uint64_t) -> Result<bool> {
            for (const auto& r : current)
                if (r.share.code == code) {
                    found = r;
                    break;
                }
            if (!found) return fail("找不到分享记录");
            return false;
        }));

    auto http = NUV_TRY(client::build_public_http_client(env.data_directory, env.service, env.proxy_sources));
    NUV_TRY(client::cancel_share_request(http, env.service, code, found->request_id, found->request_key));

    NUV_TRY(client::update_share_history(
        env.history_files(), [&](std::vector<StoredRecord>& current, std::uint64_t) -> Result<bool> {
            // Looks through the list afresh, because it may have changed while the request was
            // under way. Matching is by request id, the same identity upload_share uses against
            // duplicates.
            std::erase_if(current, [&](const StoredRecord& r) { return r.request_id == found->request_id; });
            return true;
        }));
    return json::Value();
}

Result<json::Value> get_share_history(const Caller& caller, const ShareEnvironment& env) {
    NUV_TRY(from_main(caller));
    auto files = env.history_files();
    // This command runs on the main thread, so a lock held elsewhere must not hold up the
    // interface for long.
    files.lock_wait = std::chrono::seconds(2);
    auto records = NUV_TRY(client::load_share_history(files));
    std::vector<ShareHistoryEntry> out;
    out.reserve(records.size());
    for (const auto& r : records) out.push_back({r.code, r.name, r.shared_at, r.expires_at});
    return json::to_value(out);
}

Result<json::Value> get_share_settings(const Caller& caller, const ShareEnvironment& env) {
    NUV_TRY(from_main(caller));
    auto settings = NUV_TRY(client::load_share_settings(env.data_directory, env.documents));
    return json::to_value(settings);
}

Result<json::Value> save_share_settings(json::CommandArgs& args, const Caller& caller, const ShareEnvironment& env) {
    auto settings = NUV_TRY(args.get<client::ShareSettings>("settings"));
    NUV_TRY(from_main(caller));
    NUV_TRY(client::save_share_settings(env.data_directory, settings));
    return json::Value();
}

// Offers a share code only when the clipboard clearly holds one. Having nothing to offer is a null
// result, not an error; errors come only from the window check, the settings or the clipboard
// itself.
Result<json::Value> share_clipboard(const Caller& caller, const ShareEnvironment& env, shell::Clipboard& clipboard) {
    NUV_TRY(from_main(caller));
    auto settings = NUV_TRY(client::load_share_settings(env.data_directory, env.documents));
    // Tested before the read, so with the setting off the clipboard's content is never fetched.
    if (!settings.clipboard) return json::Value();
    auto text = NUV_TRY(clipboard.read_text());
    if (!text) return json::Value();
    std::string whole = *text;
    // Text after the first NUL is ignored: "NUV-ABCD2345\0xyz" counts as "NUV-ABCD2345".
    if (auto nul = whole.find('\0'); nul != std::string::npos) whole.resize(nul);
    std::string form(client::trim_unicode_white_space(whole));
    // Only ASCII letters change, so the bytes of the Chinese prefix stay intact in UTF-8.
    // "nuv-abcd2345" becomes "NUV-ABCD2345" and passes the prefix test.
    for (char& c : form)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A bare "ABCD2345" is not offered, since any copied eight-letter word could look like a code.
    // receive_share has no such condition, because there the user typed the text as a code.
    if (!form.starts_with("NUV-") && !form.starts_with("分享码：") && !form.starts_with("SHARE CODE:"))
        return json::Value();
    // Parses the original text, as `form` served only the prefix test. Text with the right prefix
    // but no valid code also gives null.
    auto code = client::parse_share_code(whole);
    if (!code) return json::Value();
    return json::Value(*code);
}

Result<json::Value> test_proxy_connection(json::CommandArgs& args, const ProxyTestRequest& service_request) {
    // Taken as raw JSON so that read_proxy_wire can do the checking; its message is then wrapped
    // to name the argument and the command, like other argument errors.
    auto raw = NUV_TRY(args.get<json::Value>("proxy"));
    auto proxy = client::read_proxy_wire(std::move(raw));
    if (!proxy) return fail(args.invalid("proxy", proxy.error().message()));
    return service_request(client::proxy_wire_value(*proxy));
}

// Loading is all the work there is: the records themselves are not used, and only a failure leaves
// a trace.
void share_history_cleanup_once(const ShareEnvironment& env, std::ostream& err) {
    auto records = client::load_share_history(env.history_files());
    if (!records) err << fmt::format("清理过期分享记录失败：{}\n", error_to_string(records.error()));
}

}  // namespace nuv::share
