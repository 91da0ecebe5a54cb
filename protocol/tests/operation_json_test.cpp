// A request kind written on its own (protocol::operation_json, as a forwarding command sends it) against the
// request's writer.
#include "protocol/operation.hpp"

#include <gtest/gtest.h>

#include "protocol/tests/sample_operation.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;

template <std::size_t I>
void expect_written_alike(std::uint64_t seed) {
    // A failed ASSERT leaves just this helper, so the remaining kinds are still checked; it also
    // keeps `*alone` from being read when writing failed.
    Operation op;
    samples::Sampler(seed).emplace_alternative(op, I);
    auto alone = operation_json(std::get<I>(op));
    ASSERT_TRUE(alone) << OPERATION_NAMES[I];
    EXPECT_EQ(*alone, json::to_text(op)) << OPERATION_NAMES[I];
}

TEST(OperationJson, IsTheRequestWritersTextForEveryKind) {
    // std::get needs its index at compile time, hence a pack instead of a loop. Kinds are sampled
    // with two seeds: index 32 uses 33 and 1032.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (expect_written_alike<I>(I + 1), ...);
        (expect_written_alike<I>(I + 1000), ...);
    }(std::make_index_sequence<OPERATION_KIND_COUNT>{});
    EXPECT_EQ(operation_json(operation::ListRoots{}).value(), R"({"operation":"list_roots"})");
    EXPECT_EQ(operation_json(operation::TrashFolder{"/kb/\"old\""}).value(),
              R"({"operation":"trash_folder","args":{"path":"/kb/\"old\""}})");
}

TEST(OperationJson, ATextThatIsNotUtf8FailsAsTheWritersDoes) {
    // The byte 0xff never occurs in UTF-8; the dot after it ends the hex escape.
    const operation::ReadDocument op{"/kb/\xff.md"};
    EXPECT_FALSE(operation_json(op));
    EXPECT_FALSE(json::try_to_text(Operation(op)));
}

}  // namespace
