// The harness's requests and replies: the one unit of the tests that compiles the whole `Output`.

#include "standin/tests/harness.hpp"

#include "protocol/documents.hpp"
#include "protocol/index_status.hpp"
#include "protocol/output.hpp"

#include <fmt/format.h>

namespace nuv::standin::testing {

Reply::Reply(protocol::Output output) : output_(std::make_shared<const protocol::Output>(std::move(output))) {}

Reply::Reply() : Reply(protocol::Output(protocol::OutputUnit{})) {}

std::string_view Reply::type() const { return output_->type(); }

// The body is visible only in this unit, so other units link against the instantiations below; a
// payload type missing there would be an undefined symbol.
template <class T>
const T* Reply::get_if() const {
    return std::get_if<T>(output_.get());
}

// Every payload type, once.
#define NUV_REPLY_KIND(I) \
    template const std::variant_alternative_t<I, protocol::detail::OutputBase>* \
    Reply::get_if<std::variant_alternative_t<I, protocol::detail::OutputBase>>() const;
// Pastes the tens digit before each unit: 1 gives 10 to 19. With 0 it would give 08 and 09, which
// are invalid octal literals, so the first ten stand singly.
#define NUV_REPLY_KINDS_10(D) \
    NUV_REPLY_KIND(D##0) NUV_REPLY_KIND(D##1) NUV_REPLY_KIND(D##2) NUV_REPLY_KIND(D##3) NUV_REPLY_KIND(D##4) \
    NUV_REPLY_KIND(D##5) NUV_REPLY_KIND(D##6) NUV_REPLY_KIND(D##7) NUV_REPLY_KIND(D##8) NUV_REPLY_KIND(D##9)
NUV_REPLY_KIND(0) NUV_REPLY_KIND(1) NUV_REPLY_KIND(2) NUV_REPLY_KIND(3) NUV_REPLY_KIND(4)
NUV_REPLY_KIND(5) NUV_REPLY_KIND(6) NUV_REPLY_KIND(7) NUV_REPLY_KIND(8) NUV_REPLY_KIND(9)
NUV_REPLY_KINDS_10(1)
NUV_REPLY_KINDS_10(2)
NUV_REPLY_KIND(30) NUV_REPLY_KIND(31) NUV_REPLY_KIND(32) NUV_REPLY_KIND(33) NUV_REPLY_KIND(34)
NUV_REPLY_KIND(35) NUV_REPLY_KIND(36)
#undef NUV_REPLY_KINDS_10
#undef NUV_REPLY_KIND
static_assert(protocol::OUTPUT_KIND_COUNT == 37, "instantiate Reply::get_if for every payload type");

std::string Reply::text() const {
    std::string text;
    protocol::write_output(text, *output_);
    return text;
}

std::expected<json::Value, std::string> Reply::value() const {
    return protocol::output_to_value(protocol::Output(*output_));
}

namespace {
// The client and the text are taken by value, so the coroutine's frame owns them after the
// caller's references are gone.
asio::awaitable<Result<Reply>> reply_of(std::shared_ptr<client::ServiceClient> c, OperationJson op,
                                        std::chrono::seconds limit) {
    if (!op) co_return fail(fmt::format("NUV 服务写入失败：{}", op.error().what()));
    auto r = co_await client::send_request_text_typed(std::move(c), std::move(*op), limit);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return Reply(std::move(*r));
}
}  // namespace

std::future<Result<Reply>> request_json_started(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c,
                                                OperationJson op, std::chrono::seconds limit) {
    return asio::co_spawn(rt.io(), reply_of(c, std::move(op), limit), asio::use_future);
}

Result<Reply> request_json_now(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, OperationJson op,
                               std::chrono::seconds limit) {
    return rt.run(reply_of(c, std::move(op), limit));
}

void wait_for_index(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, std::chrono::seconds limit) {
    namespace o = protocol::operation;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto status = request_now(rt, c, o::GetIndexStatus{});
        auto roots = request_now(rt, c, o::ListRoots{});
        if (!status || !roots) return;
        const auto* st = status->get_if<protocol::IndexStatus>();
        const auto* listed = roots->get_if<std::vector<protocol::Root>>();
        // While indexing is paused, folders may stay pending, and waiting for them could use up
        // the whole limit.
        if (!st || !listed || st->paused) return;
        bool busy = !st->tasks.empty();
        // Either sign is enough: with no tasks and the statuses "ready" and "pending", `busy` ends
        // up true.
        for (const auto& r : *listed) busy |= r.status == "pending" || r.status == "indexing";
        if (!busy) return;
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the folder passes did not end";
}

Result<Reply> request_json(Runtime& rt, const std::shared_ptr<client::ServiceClient>& c, OperationJson op, bool pass,
                           std::chrono::seconds limit) {
    auto r = request_json_now(rt, c, std::move(op), limit);
    if (!r || !pass) return r;
    wait_for_index(rt, c);
    // The first reply was made before the wait, so the folder statuses in it may be out of date.
    if (r->type() == "roots") return request_now(rt, c, protocol::operation::ListRoots{}, limit);
    return r;
}

std::vector<protocol::Candidate> search_hits(Served& s, const std::string& text) {
    auto r = request_now(s.rt, s.c, protocol::operation::SearchQuick{"q", text, {}, 0});
    std::vector<protocol::Candidate> out;
    if (!r) return out;
    // Binding the range to a member of the returned temporary keeps the whole page alive for the
    // loop.
    for (const auto& h : payload_as<protocol::QuickSearchPage>(*r).hits)
        if (const auto* c = std::get_if<protocol::Candidate>(&h)) out.push_back(*c);
    return out;
}

}  // namespace nuv::standin::testing
