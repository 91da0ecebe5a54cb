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
    EXPECT_FALSE(failed.error() == nuv::Error("NUV 服务连接失败"));
}

}  // namespace
