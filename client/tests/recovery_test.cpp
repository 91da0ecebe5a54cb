#include "client/recovery.hpp"
#include "client/tests/support.hpp"
#include "platform/desktop/recording_desktop.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace nuv;
using namespace nuv::client;
using fixture::Env;
using fixture::TempDir;

const std::string EXPLANATION_ZH =
    "请重新连接原磁盘，或选择包含现有 NUV 数据库的文件夹，例如迁移时保留的旧目录。选用旧目录会恢复到备份时的状态。";

// A desktop whose program folder holds bin/nuv, the test CLI.
struct Program {
    TempDir tmp;
    platform::RecordingDesktop desktop;
    asio::thread_pool pool{1};
    Program() {
        std::filesystem::create_directories(tmp.path() / "bin");
        std::filesystem::create_symlink(NUV_TEST_CLI, tmp.path() / "bin" / "nuv");
        desktop.executable_directory_ = tmp.path();
    }
    void settle() { pool.join(); }
};

TEST(Recovery, Outcomes) {
    struct Case {
        std::vector<bool> answers;                            // accept/refuse of each dialog shown
        std::vector<std::optional<std::string>> folders;      // picker answers
        const char* exit_code;
        const char* err;
        int dialogs;
        std::vector<int> exits;
        int restarts;
        std::string second_failure;  // failure text of the second dialog, if any
    } cases[] = {
        {{false}, {}, "0", "", 1, {0}, 0, ""},
        {{true}, {std::nullopt}, "0", "", 1, {0}, 0, ""},
        {{true}, {"/picked"}, "0", "", 1, {}, 1, ""},
        {{true, false}, {"/picked"}, "3", "  folder has no database\n", 2, {0}, 0, "folder has no database"},
        {{true, false}, {"/picked"}, "1", "", 2, {0}, 0, ""},
    };
    for (const Case& c : cases) {
        Program s;
        Env env;
        env.set("NUV_TEST_EXIT", c.exit_code);
        env.set("NUV_TEST_STDERR", c.err);
        env.set("NUV_TEST_LOG", (s.tmp.path() / "log").c_str());
        for (bool a : c.answers) s.desktop.answer_message(a);
        for (auto& f : c.folders) s.desktop.answer_folder(f ? std::optional<std::filesystem::path>(*f) : std::nullopt);
        show_data_folder_unavailable_dialog(s.desktop, s.pool.get_executor(), "应用数据目录不可用：/gone", "zh-CN");
        s.settle();
        auto boxes = s.desktop.messages();
        ASSERT_EQ(boxes.size(), static_cast<std::size_t>(c.dialogs));
        EXPECT_EQ(boxes[0].title, "应用数据目录不可用");
        EXPECT_EQ(boxes[0].message, EXPLANATION_ZH + "\n\n应用数据目录不可用：/gone");
        EXPECT_EQ(boxes[0].accept_label, "选择数据目录");
        EXPECT_EQ(boxes[0].refuse_label, "退出");
        if (c.dialogs > 1) EXPECT_EQ(boxes[1].message, EXPLANATION_ZH + "\n\n" + c.second_failure);
        EXPECT_EQ(s.desktop.exits(), c.exits);
        EXPECT_EQ(s.desktop.restarts(), c.restarts);
        if (!c.folders.empty() && c.folders[0]) {
            EXPECT_EQ(s.desktop.picker_titles(), std::vector<std::string>{"选择数据目录"});
            std::string line;
            std::getline(std::ifstream(s.tmp.path() / "log"), line);
            EXPECT_EQ(line, "service recover --directory /picked");
        }
    }
}

TEST(Recovery, MissingCliAndEnglishTexts) {
    Program s;
    std::filesystem::remove(s.tmp.path() / "bin" / "nuv");
    s.desktop.answer_message(true);
    s.desktop.answer_folder(std::filesystem::path("/picked"));
    s.desktop.answer_message(false);
    show_data_folder_unavailable_dialog(s.desktop, s.pool.get_executor(), "x", "en");
    s.settle();
    auto boxes = s.desktop.messages();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Application data folder unavailable");
    EXPECT_EQ(boxes[0].accept_label, "Choose data folder");
    EXPECT_EQ(boxes[0].refuse_label, "Quit");
    EXPECT_TRUE(boxes[1].message.ends_with("\n\nNo such file or directory")) << boxes[1].message;
}

}  // namespace
