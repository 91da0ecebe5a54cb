/*
 * Pins down how the client identifies builds: its own identity, the checks on a service's build,
 * version ordering, and the reading of an identity from a command-line program. Table cases
 * compare full outcome texts, so the wording of an error is tested along with the decision. The
 * program-reading cases run a test executable whose output, exit code, error text and delay are
 * set through environment variables before each call.
 */
#include "client/build_info.hpp"
#include "client/tests/support.hpp"
#include "platform/process/process.hpp"

#include <gtest/gtest.h>

namespace {

using namespace nuv;
using namespace nuv::client;
using fixture::Env;

// The reference for most checks below; cases vary one or two fields against it.
const BuildInfo RELEASE{"1.0.1", "release-00000000000000aa", "release", 2};

BuildInfo with(std::optional<std::string> version, std::string build_id, std::string channel = "release",
               std::uint32_t protocol = 2) {
    return BuildInfo{std::move(version), std::move(build_id), std::move(channel), protocol};
}

// Flattens success and failure into one string, so a single table column can hold either.
std::string outcome(const Result<void>& r) { return r ? "accepted" : error_to_string(r.error()); }

TEST(BuildInfo, OwnIdentity) {
    const auto& own = client_build_info();
    EXPECT_EQ(own.version, "1.0.1");
    EXPECT_EQ(own.channel, "release");
    EXPECT_EQ(own.protocol_version, 2u);
    // The 8 characters of "release-" and 16 more.
    EXPECT_EQ(own.build_id.size(), 24u);
    EXPECT_EQ(own.build_id.rfind("release-", 0), 0u);
}

TEST(BuildInfo, ServiceBuildChecks) {
    struct Case {
        BuildInfo candidate, reference;
        std::string expected;
    } cases[] = {
        {RELEASE, RELEASE, "accepted"},
        {with("1.0.1", "release-00000000000000bb"), RELEASE, "accepted"},
        {with("1.2.0", "release-00000000000000bb"), RELEASE, "accepted"},
        {with("1.0.0", "release-00000000000000bb"), RELEASE,
         "NUV 服务版本 1.0.0 低于客户端要求的 1.0.1，请升级 CLI；现有服务未修改"},
        {with("1.0.1-beta.1", "release-00000000000000bb"), RELEASE,
         "NUV 服务版本 1.0.1-beta.1 低于客户端要求的 1.0.1，请升级 CLI；现有服务未修改"},
        {with("1.0", "release-00000000000000bb"), RELEASE,
         "NUV 版本号无效: expected major.minor.patch in version `1.0`"},
        {with(std::nullopt, "release-00000000000000bb"), RELEASE,
         "NUV 服务未提供版本号，无法安全判断升级顺序。请更新 CLI 并重启服务。"},
        {with("9.9.9", "dev-1", "dev"), with("1.0.0", "dev-2", "dev"),
         "NUV 服务文件与当前客户端构建不同，请使用同一批开发产物"},
        {with("1.0.0", "dev-1", "dev"), with("2.0.0", "dev-1", "dev"), "accepted"},
        {RELEASE, with("1.0.1", "dev-1", "dev"),
         "NUV 服务构建类型为 release，当前客户端为 dev。请使用相同构建，或通过 NUV_DATA_DIR 隔离开发数据。"},
        {with("1.0.1", "release-00000000000000aa", "release", 3), RELEASE,
         "NUV 服务协议不兼容，请升级桌面端和 CLI；现有服务未修改"},
    };
    // The cases separate two rules. Between release builds the version decides: a differing build
    // id passes at 1.0.1 or 1.2.0, while 1.0.0 and the pre-release 1.0.1-beta.1 are too low.
    // Between dev builds the build id decides: 9.9.9 with another id is refused, and 1.0.0 against
    // 2.0.0 passes with the same id. Mixed channels fail, and protocol 3 against 2 fails even when
    // all else matches.
    for (const Case& c : cases) EXPECT_EQ(outcome(check_service_build(c.candidate, c.reference)), c.expected);
    // An older version and a foreign build id do not matter to the protocol check alone.
    EXPECT_EQ(outcome(check_protocol(with("0.1.0", "x"), RELEASE)), "accepted");
    EXPECT_EQ(require_service_version(with(std::nullopt, "x")).error().message(),
              "NUV 服务未提供版本号，无法安全判断升级顺序。请更新 CLI 并重启服务。");
}

TEST(BuildInfo, CompareVersions) {
    struct Case {
        const char *a, *b;
        Ordering expected;
    } cases[] = {
        {"1.0.1", "1.0.1", Ordering::Equal},      {"1.0.1", "1.0.2", Ordering::Lower},
        {"2.0.0", "1.99.99", Ordering::Higher},   {"1.10.0", "1.9.0", Ordering::Higher},
        {"1.0.0-alpha", "1.0.0", Ordering::Lower}, {"1.0.0-alpha", "1.0.0-alpha.1", Ordering::Lower},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", Ordering::Lower}, {"1.0.0-beta.2", "1.0.0-beta.11", Ordering::Lower},
        {"1.0.0-rc.1", "1.0.0-beta.11", Ordering::Higher}, {"1.0.0+b", "1.0.0+a", Ordering::Higher},
        {"1.0.0+1", "1.0.0", Ordering::Higher},
    };
    // Numeric parts compare as numbers, so 1.10.0 is above 1.9.0 and beta.11 above beta.2. A
    // pre-release ranks below its release, and a number below a word, as in alpha.1 and
    // alpha.beta. Build metadata breaks ties here: +b is above +a, and +1 above none.
    for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b).value(), c.expected) << c.a << " " << c.b;
    // Includes missing, extra and empty parts, a prefix letter, and leading zeros in both the core
    // and the pre-release.
    for (const char* bad : {"1.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1..0", "", "1.0.0.0", "a.b.c"}) {
        auto r = compare_versions(bad, "1.0.0");
        // Stops the test on a success, since the lines below read the error.
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "NUV 版本号无效") << bad;
        EXPECT_NE(r.error().cause(), nullptr) << bad;
    }
}

TEST(BuildInfo, PrecedenceLeavesBuildMetadataOut) {
    auto v = [](const char* text) { return parse_semantic_version(text).value(); };
    // Unlike compare_versions, which puts 1.0.0+1 above 1.0.0, precedence treats a version with
    // metadata as equal to the same one without.
    EXPECT_EQ(version_precedence(v("1.0.1+7"), v("1.0.1")), Ordering::Equal);
    EXPECT_EQ(version_precedence(v("1.0.1-rc.1+7"), v("1.0.1")), Ordering::Lower);
    EXPECT_EQ(version_precedence(v("1.2.0"), v("1.0.1+9")), Ordering::Higher);
    // The parsed form must give back its text with the pre-release and metadata intact.
    EXPECT_EQ(v("1.2.3-rc.1.x+build.5").text(), "1.2.3-rc.1.x+build.5");
    EXPECT_EQ(v("10.0.0").text(), "10.0.0");
}

TEST(BuildInfo, ReadCliBuildInfo) {
    struct Case {
        const char* info;  // printed on standard output
        const char* exit;
        const char* err;
        std::string expected;
    } cases[] = {
        {R"({"version":"1.0.1","build_id":"b","channel":"release","protocol_version":2,"extra":1})", "0", "",
         "1.0.1/b/release/2"},
        {R"({"version":null,"build_id":"b","channel":"dev","protocol_version":2}  )", "0", "", "-/b/dev/2"},
        {R"({"build_id":"b","channel":"dev","protocol_version":2})", "0", "", "-/b/dev/2"},
        {R"({"version":"1.0.1","build_id":"b","protocol_version":2})", "0", "",
         "NUV 服务文件缺少构建身份，请重新构建: missing field `channel` at line 1 column 1"},
        {R"({"build_id":"b","build_id":"c","channel":"dev","protocol_version":2})", "0", "",
         "NUV 服务文件缺少构建身份，请重新构建: duplicate field `build_id` at line 1 column 28"},
        {"", "1", "", "无法检查 NUV 服务构建："},
        {"", "2", " broken\xff\n", "无法检查 NUV 服务构建： broken\xEF\xBF\xBD\n"},
    };
    for (const Case& c : cases) {
        Env env;
        env.set("NUV_TEST_BUILD_INFO", c.info);
        env.set("NUV_TEST_EXIT", c.exit);
        env.set("NUV_TEST_STDERR", c.err);
        // A zero exit leads to parsing of the output, where an unknown member is ignored and
        // trailing spaces are accepted. A non-zero exit yields the program's error text instead:
        // an invalid byte such as \xff becomes the three-byte replacement character, and empty
        // error text leaves the message ending at its colon.
        auto r = read_cli_build_info(NUV_TEST_CLI);
        // Joins the four fields for comparison; "-" stands for no version, so a null version and
        // an absent one give the same result.
        std::string got = r ? r->version.value_or("-") + "/" + r->build_id + "/" + r->channel + "/" +
                                  std::to_string(r->protocol_version)
                            : error_to_string(r.error());
        EXPECT_EQ(got, c.expected) << c.info;
    }
    // A program that cannot be started is reported with its path and the system's reason.
    auto missing = read_cli_build_info("/nonexistent/bin/nuv");
    EXPECT_EQ(error_to_string(missing.error()), "无法检查 NUV 服务构建：/nonexistent/bin/nuv: No such file or directory");
    Env env;
    // Sleeping 5000 ms against a limit of 200 ms makes the time-out come first by a wide margin.
    env.set("NUV_TEST_SLEEP_MS", "5000");
    auto slow = read_cli_build_info(NUV_TEST_CLI, std::chrono::milliseconds(200));
    EXPECT_EQ(error_to_string(slow.error()), std::string("无法检查 NUV 服务构建：") + NUV_TEST_CLI + ": " +
                                                  std::string(platform::RUN_TIMEOUT_TEXT));
}

}  // namespace
