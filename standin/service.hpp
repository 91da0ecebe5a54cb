#pragma once
// The work behind every request: the state in "nuv.sqlite", the indexed folders and their full-text index,
// documents, search, questions answered from passages, conversations, notes and drafts. One `Service` per
// served data directory; its methods are called from several worker threads at once.

#include "core/error.hpp"
#include "protocol/events.hpp"
#include "protocol/frame.hpp"
#include "protocol/operation.hpp"
#include "protocol/service_info.hpp"
#include "protocol/settings.hpp"
#include "standin/database.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nuv::standin {

// What the stand-in says where it declines work that needs abilities it does not have.
inline constexpr const char* NOT_PROVIDED = "本地服务替身不提供此功能：{}";

// The keys and credentials, where the desktop's configuration export reads them: one JSON object of texts,
// "answer", "qip", "mineru:<provider>" and "mcp:<server id>" (the credentials as JSON text).
inline constexpr const char* SECRETS_FILE = "credentials.json";

// One request being answered: its id and whether it was cancelled.
struct RequestContext {
    std::string request_id;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    // Set by the client's cancel frame: nobody waits for the answer any more.
    std::shared_ptr<std::atomic<bool>> withdrawn = std::make_shared<std::atomic<bool>>(false);
    std::chrono::milliseconds delay{0};  // a test scenario's wait before the work, cut short by a cancel
    bool is_cancelled() const { return cancelled->load(); }
};

using EventSink = std::function<void(protocol::EventEnvelope)>;

class Service {
public:
    static Result<std::unique_ptr<Service>> open(std::filesystem::path data_directory, protocol::ServiceInfo info,
                                                 EventSink events);
    ~Service();

    const protocol::ServiceInfo& info() const { return info_; }

    // The reply to one request, or the error text the client receives.
    Result<protocol::Output> handle(const protocol::Operation& operation, RequestContext& context);

    // Cancels the question or graph computation that the interface named `id`.
    void cancel_work(const std::string& id);

    struct Impl;

private:
    Service() = default;
    protocol::ServiceInfo info_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nuv::standin
