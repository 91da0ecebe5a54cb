// The frame of a forwarded request, beside the request writer's. Kept apart from the connection's and the
// service's tests: it is the one client test that builds the whole request.
#include "client/connection.hpp"
#include "protocol/frame.hpp"
#include "protocol/operation.hpp"

#include <gtest/gtest.h>

namespace {

using namespace nuv;
using namespace nuv::client;

// The request frame around an operation written on its own, as a forwarding command sends it, is the request
// writer's frame of the same operation, byte for byte (every kind's operation: protocol's operation_json_test).
std::string writer_frame(protocol::Operation op) {
    std::string text;
    auto written = protocol::serialize_Frame(protocol::Frame(protocol::frame::Request{"id-1", std::move(op)}), text);
    return written ? text : "write error: " + std::string(written.error().what());
}
template <class Op>
std::string relay_frame(const Op& op) {
    auto operation = protocol::operation_json(op);
    return operation ? request_frame_text("id-1", *operation) : "write error: " + std::string(operation.error().what());
}

TEST(ServiceRelay, TheFrameIsTheRequestWritersFrame) {
    namespace op = protocol::operation;
    const auto check = [](const auto& op) { EXPECT_EQ(relay_frame(op), writer_frame(protocol::Operation(op))); };
    check(op::SearchEntries{"s-1", "say \"hi\"\n\u00e9\u6587", {"/kb/a", "/kb/b"}, 3});
    check(op::ListEntries{"/kb", true});
    check(op::ListEntries{"/kb", std::nullopt});
    check(op::SaveDocument{"/kb/a.md", "# Title\n\tbody\x01", std::string("abc")});
    check(op::SaveDocument{"/kb/a.md", "", std::nullopt});
    check(op::InstallDoclingProfiles{{protocol::DoclingProfile{}}});
    check(op::TrashFolder{"/kb/old"});
    // A text that is not UTF-8 fails both (the offset that the error names is counted from the operation).
    EXPECT_TRUE(relay_frame(op::ReadDocument{"/kb/\xff.md"}).starts_with("write error: "));
    EXPECT_TRUE(writer_frame(op::ReadDocument{"/kb/\xff.md"}).starts_with("write error: "));
}

TEST(ServiceRelay, TheCancelFrameIsTheFrameWritersFrame) {
    for (const std::string id : {"id-1", "", "say \"hi\"\n\u6587"}) {
        std::string written;
        ASSERT_TRUE(protocol::serialize_Frame(protocol::Frame(protocol::frame::Cancel{id}), written));
        EXPECT_EQ(cancel_frame_text(id), written) << id;
    }
}

}  // namespace
