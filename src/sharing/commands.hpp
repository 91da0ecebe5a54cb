#pragma once
// The share commands: prepare, close, upload, receive, cancel, history, settings, clipboard and the proxy
// test. Each takes its JSON arguments and the services it needs, and returns its JSON result or its error
// (whose text, with its causes, is what the interface shows). The blocking ones (prepare, upload, receive,
// cancel, the proxy test) are meant for the blocking pool; the synchronous ones run on the main thread.
//
// Every command takes calls only from the main window ("无权访问分享" otherwise).

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "client/http/client.hpp"
#include "client/proxy/network_proxy.hpp"
#include "client/share/builder.hpp"
#include "client/share/history.hpp"
#include "client/share/records.hpp"
#include "core/error.hpp"
#include "platform/shell/shell.hpp"
#include "protocol/json/args.hpp"
#include "protocol/json/value.hpp"

namespace nuv::share {

// The prepared shares of this run, by id. An upload in progress holds its own reference, so closing a share
// while it uploads deletes its folder only when the upload ends.
class Shares {
public:
    void insert(std::shared_ptr<client::PreparedShare> share);
    std::shared_ptr<client::PreparedShare> find(const std::string& id) const;
    void remove(const std::string& id);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<client::PreparedShare>> shares_;
};

// Where the share commands find their files and the share service.
struct ShareEnvironment {
    std::filesystem::path data_directory;
    client::ShareService service = client::default_share_service();
    client::ProxySources proxy_sources = client::default_proxy_sources();
    std::optional<std::string> documents;  // the user's Documents folder
    client::DataProtector protector = client::DataProtector::for_current_user();
    client::Clock now = [] { return std::chrono::system_clock::now(); };

    client::ShareHistoryFiles history_files() const;
};

// The window that issued the call.
struct Caller {
    std::string window_label;
};

Result<json::Value> prepare_share(json::CommandArgs& args, const Caller& caller, Shares& shares);
Result<json::Value> close_share(json::CommandArgs& args, const Caller& caller, Shares& shares);

struct UploadControl {
    std::function<void(const client::Progress&)> on_progress;
    const std::atomic<bool>* cancel = nullptr;
};
Result<json::Value> upload_share(json::CommandArgs& args, const Caller& caller, Shares& shares,
                                 const ShareEnvironment& env, const UploadControl& control = {});

Result<json::Value> receive_share(json::CommandArgs& args, const Caller& caller, const ShareEnvironment& env);
Result<json::Value> cancel_share(json::CommandArgs& args, const Caller& caller, const ShareEnvironment& env);
// Waits at most two seconds for the history lock.
Result<json::Value> get_share_history(const Caller& caller, const ShareEnvironment& env);

Result<json::Value> get_share_settings(const Caller& caller, const ShareEnvironment& env);
Result<json::Value> save_share_settings(json::CommandArgs& args, const Caller& caller, const ShareEnvironment& env);
Result<json::Value> share_clipboard(const Caller& caller, const ShareEnvironment& env, shell::Clipboard& clipboard);

// Forwards the proxy settings as entered (wire form, mode defaulted) to the local service; `service_request`
// wraps them into the proxy-test request and returns the reply's payload.
using ProxyTestRequest = std::function<Result<json::Value>(json::Value proxy)>;
Result<json::Value> test_proxy_connection(json::CommandArgs& args, const ProxyTestRequest& service_request);

// One round of the history clean-up: drops expired records; a failure is one line on `err`.
void share_history_cleanup_once(const ShareEnvironment& env, std::ostream& err);

}  // namespace nuv::share
