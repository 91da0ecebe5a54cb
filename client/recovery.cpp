/*
 * Asks the user for another data folder when the current one is unavailable, and runs the
 * command-line tool's "service recover" on the choice. The two public functions call each other:
 * the dialog posts the recovery to the blocking executor, and a failed recovery opens the dialog
 * again with its failure text. The cycle ends with a restart on exit code 0, or with an exit when
 * the user declines or picks no folder.
 */
#include "client/recovery.hpp"

#include "client/data_directory.hpp"
#include "client/text.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/process/process.hpp"
#include "protocol/json/path.hpp"

#include <chrono>

namespace nuv::client {
namespace {

// How long "service recover" may run before it is killed.
constexpr std::chrono::minutes RECOVER_LIMIT{10};

struct Texts {
    const char* title;
    const char* explanation;
    const char* accept;
    const char* refuse;
};

// Any language other than "zh-CN" gets the English texts. Both sets are static, so the returned
// reference stays valid.
const Texts& texts_for(const std::string& language) {
    static const Texts chinese{"应用数据目录不可用",
                               "请重新连接原磁盘，或选择包含现有 NUV 数据库的文件夹，例如迁移时保留的旧目录。选用旧目录会恢复到备份时的状态。",
                               "选择数据目录", "退出"};
    static const Texts english{
        "Application data folder unavailable",
        "Reconnect the original drive, or choose a folder containing an existing NUV database, such as the retained "
        "backup. Choosing the backup restores its earlier state.",
        "Choose data folder", "Quit"};
    return language == "zh-CN" ? chinese : english;
}

}  // namespace

void show_data_folder_unavailable_dialog(platform::Desktop& app, asio::any_io_executor blocking, std::string failure,
                                         std::string language) {
    const Texts& t = texts_for(language);
    platform::MessageBox box{t.title, std::string(t.explanation) + "\n\n" + failure, t.accept, t.refuse};
    // The callbacks may run after this function has returned, so they copy what they need; only
    // `app` is held by reference and must outlive them.
    app.message(std::move(box), [&app, blocking, language, accept = std::string(t.accept)](bool accepted) {
        if (!accepted) return app.request_exit(0);
        app.pick_folder(accept, [&app, blocking, language](std::optional<std::filesystem::path> folder) {
            if (!folder) return app.request_exit(0);
            // Posted because the recovery waits for a child process, for up to RECOVER_LIMIT.
            asio::post(blocking, [&app, blocking, language, folder = *folder] {
                recover_data_folder(app, blocking, folder, language);
            });
        });
    });
}

// Blocks its thread until the tool ends, so it belongs on the blocking executor. A tool that is
// not found, a failed run and a non-zero exit code all lead back to the dialog.
void recover_data_folder(platform::Desktop& app, asio::any_io_executor blocking, const std::filesystem::path& folder,
                         std::string language) {
    std::string failure;
    if (auto cli = locate_cli_executable(app); !cli) {
        failure = error_to_string(cli.error());
    } else {
        platform::Command command{*cli, {"service", "recover", "--directory", folder.string()}, {}, {}};
        auto run = platform::run_hidden_captured(command, RECOVER_LIMIT);
        if (!run) {
            failure = error_to_string(run.error());
        } else if (run->exit_code == 0) {
            return app.request_restart();
        } else {
            failure = std::string(trim_white_space(utf8_lossy(run->err)));
        }
    }
    show_data_folder_unavailable_dialog(app, blocking, std::move(failure), std::move(language));
}

}  // namespace nuv::client
