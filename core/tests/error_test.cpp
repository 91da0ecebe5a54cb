/*
 * Pins down how errors chain and travel. wrap puts a new message in front and keeps the earlier
 * error as its cause, error_to_string prints the chain from the outermost message inwards, and
 * NUV_TRY hands a failed Result to the caller as the function's own return.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace {

nuv::Result<int> parse_port(bool ok) {
    if (!ok) return nuv::fail(nuv::Error("连接记录无效").wrap("NUV 服务连接失败"));
    return 8080;
}

TEST(Error, ToStringJoinsMessageAndCausesInOrder) {
    EXPECT_EQ(nuv::error_to_string(nuv::Error("only")), "only");
    nuv::Error chain = nuv::Error("disk full").wrap("写入失败").wrap("保存设置失败");
    EXPECT_EQ(nuv::error_to_string(chain), "保存设置失败: 写入失败: disk full");
    ASSERT_NE(chain.cause(), nullptr);
    EXPECT_EQ(chain.cause()->message(), "写入失败");
}

TEST(Error, ResultCarriesValueOrError) {
    EXPECT_EQ(parse_port(true).value(), 8080);
    auto failed = parse_port(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(nuv::error_to_string(failed.error()), "NUV 服务连接失败: 连接记录无效");
    EXPECT_EQ(failed.error(), nuv::Error("连接记录无效").wrap("NUV 服务连接失败"));
    // Equality takes in the causes: the same outer message without its cause is a different error.
    EXPECT_FALSE(failed.error() == nuv::Error("NUV 服务连接失败"));
}

nuv::Result<std::string> name_of(int id) {
    if (id < 0) return nuv::fail("没有这个编号");
    return "n" + std::to_string(id);
}
nuv::Result<void> check(bool ok) {
    if (!ok) return nuv::fail("检查失败");
    return {};
}
nuv::Result<std::size_t> both(int id, bool ok) {
    // A failed check returns from here, before name_of is called.
    NUV_TRY(check(ok));
    std::string name = NUV_TRY(name_of(id));
    return name.size();
}

TEST(Error, TryTakesTheValueOrReturnsTheError) {
    // Id 12 gives "n12", hence three characters.
    EXPECT_EQ(both(12, true).value(), 3u);
    EXPECT_EQ(both(-1, true).error(), nuv::Error("没有这个编号"));
    EXPECT_EQ(both(12, false).error(), nuv::Error("检查失败"));
}

}  // namespace
