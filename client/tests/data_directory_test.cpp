#include "client/data_directory.hpp"
#include "client/endpoint.hpp"
#include "client/tests/peer.hpp"
#include "client/tests/support.hpp"
#include "platform/desktop/recording_desktop.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace nuv;
using namespace nuv::client;
using fixture::Env;
using fixture::TempDir;
using fixture::write_file;

std::string outcome(const Result<std::filesystem::path>& r) { return r ? r->string() : "error: " + error_to_string(r.error()); }

TEST(DataDirectory, EnvironmentOverrides) {
    TempDir tmp;
    struct Case {
        const char *data_dir, *desktop_dir;
        std::string expected;
        bool override_;
    } cases[] = {
        {"/a", "/b", "/a", true},
        {nullptr, "/b/not-there", "/b/not-there", true},
        // an empty value counts as unset
        {"", "/b", "/b", true},
        {"", "", (tmp.path() / "share" / DEFAULT_DATA_FOLDER).string(), false},
        {nullptr, nullptr, (tmp.path() / "share" / DEFAULT_DATA_FOLDER).string(), false},
    };
    for (const Case& c : cases) {
        Env env;
        env.set(DATA_DIR_VARIABLE, c.data_dir);
        env.set(DESKTOP_DATA_DIR_VARIABLE, c.desktop_dir);
        env.set("XDG_DATA_HOME", (tmp.path() / "share").c_str());
        EXPECT_EQ(outcome(resolve_data_directory()), c.expected);
        EXPECT_EQ(has_environment_override(), c.override_);
    }
}

TEST(DataDirectory, LocationRecord) {
    TempDir tmp;
    auto share = tmp.path() / "share";
    auto good = tmp.path() / "data";
    std::filesystem::create_directories(good);
    write_file(good / DATABASE_FILE, "");
    auto folder_db = tmp.path() / "folder-db";
    std::filesystem::create_directories(folder_db / DATABASE_FILE);
    std::filesystem::create_directories(share);
    struct Case {
        std::string record;
        std::string expected;
    } cases[] = {
        {"  \"" + good.string() + "\"\r\n", good.string()},
        {"\"relative/path\"", "error: 应用数据目录不可用：relative/path"},
        {"\"\"", "error: 应用数据目录不可用："},
        {"\"" + folder_db.string() + "\"", "error: 应用数据目录不可用：" + folder_db.string()},
        {"\"" + (tmp.path() / "gone").string() + "\"", "error: 应用数据目录不可用：" + (tmp.path() / "gone").string()},
        {"\"/bad\xff\"", "error: 应用数据位置配置无效: the input is not valid UTF-8"},
        {"42", "error: 应用数据位置配置无效: invalid type: integer `42`, expected a string at line 1 column 1"},
        {"\"a\" \"b\"", "error: 应用数据位置配置无效: trailing characters at line 1 column 5"},
        {"", "error: 应用数据位置配置无效: EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF\"" + good.string() + "\"", "error: 应用数据位置配置无效: expected value at line 1 column 1"},
    };
    Env env;
    env.set(DATA_DIR_VARIABLE, nullptr);
    env.set(DESKTOP_DATA_DIR_VARIABLE, nullptr);
    env.set("XDG_DATA_HOME", share.c_str());
    for (const Case& c : cases) {
        write_file(share / LOCATION_RECORD, c.record);
        auto got = outcome(resolve_data_directory());
        if (c.expected.find("配置无效") != std::string::npos) {
            // the reader's wording is its own; the message and that a cause follows are ours
            EXPECT_EQ(got.rfind("error: 应用数据位置配置无效: ", 0), 0u) << c.record << " -> " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.record;
        }
    }
    if (::geteuid() != 0) {
        write_file(share / LOCATION_RECORD, "\"/x\"");
        ::chmod((share / LOCATION_RECORD).c_str(), 0);
        EXPECT_EQ(outcome(resolve_data_directory()), "error: 无法读取应用数据位置配置: Permission denied");
    }
}

TEST(DataDirectory, LocateCliExecutable) {
    platform::RecordingDesktop desktop;
    EXPECT_EQ(locate_cli_executable(desktop).value(), "/opt/nuv-davo/bin/nuv");
    desktop.executable_directory_ = fail("no executable");
    EXPECT_EQ(locate_cli_executable(desktop).error().message(), "no executable");
}

// A new data directory is its owner's alone; the folders above it and a folder that is already there keep
// their modes.
TEST(DataDirectory, CreatedForItsOwnerAlone) {
    TempDir tmp;
    namespace fs = std::filesystem;
    auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all); };
    fs::path fresh = tmp.path() / "above" / "data";
    ASSERT_TRUE(create_data_directory(fresh));
    EXPECT_EQ(mode(fresh), 0700u);
    fs::create_directories(tmp.path() / "plain");
    EXPECT_EQ(mode(fresh.parent_path()), mode(tmp.path() / "plain"));
    ASSERT_TRUE(create_data_directory(fresh));  // already there

    fs::path chosen = tmp.path() / "chosen";
    fs::create_directories(chosen);
    fs::permissions(chosen, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_TRUE(create_data_directory(chosen));
    EXPECT_EQ(mode(chosen), 0750u);

    write_file(tmp.path() / "a-file", "");
    EXPECT_FALSE(create_data_directory(tmp.path() / "a-file"));
    EXPECT_FALSE(create_data_directory(tmp.path() / "a-file" / "data"));
}

TEST(Endpoint, ReadsTheRecord) {
    TempDir tmp;
    EXPECT_EQ(read_endpoint(tmp.path()).value(), std::nullopt);
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {R"({"protocol_version":2,"port":4000,"pid":7,"token":"t","extra":true})", "2/4000/7/t"},
        {R"({"token":"t","pid":7,"port":4000,"protocol_version":1})", "1/4000/7/t"},
        {R"({"protocol_version":2,"port":70000,"pid":7,"token":"t"})",
         "NUV 服务连接记录无效: invalid value: integer `70000`, expected u16 at line 1 column 30"},
        {R"({"protocol_version":2,"port":4000,"pid":7})", "NUV 服务连接记录无效: missing field `token` at line 1 column 1"},
        {R"({"protocol_version":2,"port":4000,"pid":7,"pid":8,"token":"t"})",
         "NUV 服务连接记录无效: duplicate field `pid` at line 1 column 49"},
    };
    for (const Case& c : cases) {
        write_file(tmp.path() / ENDPOINT_FILE, c.text);
        auto r = read_endpoint(tmp.path());
        std::string got = r ? std::to_string((*r)->protocol_version) + "/" + std::to_string((*r)->port) + "/" +
                                  std::to_string((*r)->pid) + "/" + (*r)->token
                            : error_to_string(r.error());
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
