/*
 * Checks, moves and stops a data directory from the command line. Recovering and migrating both
 * require a readable database first and end by rewriting the location record, so a failure before
 * that leaves the record naming the old folder. Migrating also needs the service lock to be free,
 * and empties the destination again when a copy step fails. Stopping runs a coroutine on a private
 * io_context and blocks until it has an outcome.
 */
#include "standin/maintenance.hpp"

#include "client/connection.hpp"
#include "client/data_directory.hpp"
#include "client/endpoint.hpp"
#include "client/service.hpp"
#include "platform/process/file_lock.hpp"
#include "platform/process/known_folders.hpp"
#include "platform/paths.hpp"
#include "protocol/json/write.hpp"
#include "standin/files.hpp"
#include "standin/service.hpp"
#include "standin/database.hpp"

#include <asio.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace nuv::standin {

namespace fs = std::filesystem;

namespace {

// Whether the folder holds a regular file "nuv.sqlite" that SQLite reads as a database.
Result<void> check_database(const fs::path& directory) {
    std::error_code ec;
    fs::path file = directory / DATABASE_FILE;
    if (!fs::is_regular_file(file, ec)) return fail(fmt::format("所选文件夹中没有 NUV 数据库（nuv.sqlite）：{}", directory.string()));
    auto db = open_database(file);
    if (!db) return fail(Error(fmt::format("无法打开 NUV 数据库：{}", file.string()), db.error()));
    // SQLite can open a file without reading it, so a query is what shows whether the content is a
    // database. count(*) gives a row even for an empty schema, so a step without a row means the
    // read failed.
    auto probe = db->prepare("SELECT count(*) FROM sqlite_master");
    if (!probe || !probe->step())
        return fail(fmt::format("所选文件夹中的 nuv.sqlite 不是可用的 NUV 数据库：{}", directory.string()));
    return {};
}

// The location record names `directory`: one JSON string, written to a temporary file and renamed into place.
Result<void> write_location(const fs::path& directory) {
    auto app_data = platform::roaming_app_data();
    if (!app_data) return fail("无法获取用户配置目录");
    std::error_code ec;
    fs::create_directories(*app_data, ec);
    std::string text;
    // Written as JSON so that quotes and backslashes in the path are escaped.
    json::write_string(text, directory.string());
    text += '\n';
    return replace_file(*app_data / client::LOCATION_RECORD, text, 0644, "无法写入应用数据位置配置");
}

// Files that belong to a running service or to the database, which is copied on its own.
bool skipped_in_copy(const fs::path& name) {
    // The caller passes names from the top level of the source only, so a file of the same name
    // deeper down is copied along with its folder. A -wal or -journal file must not land beside
    // the new database, as SQLite could try to replay it there.
    std::string n = name.string();
    return n == "cli-instance.lock" || n == client::ENDPOINT_FILE || n == DATABASE_FILE || n == "nuv.sqlite-wal" ||
           n == "nuv.sqlite-shm" || n == "nuv.sqlite-journal";
}

}  // namespace

Result<fs::path> cli_data_directory() { return client::resolve_data_directory(); }

Result<void> recover_directory(const fs::path& given) {
    std::error_code ec;
    // The record is read later from other working directories, so a relative path would lose its
    // meaning.
    fs::path directory = fs::absolute(given, ec);
    if (ec) return fail(Error(fmt::format("无法使用所选文件夹：{}", given.string()), Error(ec.message())));
    // Works on the text alone: /a/b/../c becomes /a/c, and symbolic links stay unresolved, unlike
    // in migrate_directory.
    directory = directory.lexically_normal();
    if (!fs::is_directory(directory, ec)) return fail(fmt::format("所选文件夹不存在：{}", directory.string()));
    NUV_TRY(check_database(directory));
    return write_location(directory);
}

Result<void> migrate_directory(const fs::path& source_given, const fs::path& destination_given) {
    std::error_code ec;
    fs::path source = fs::weakly_canonical(fs::absolute(source_given, ec), ec);
    if (ec) return fail(Error(fmt::format("无法使用数据目录：{}", source_given.string()), Error(ec.message())));
    // The weak form accepts a path whose last parts do not exist yet, and resolves links in the
    // part that does, so the containment check compares real locations.
    fs::path destination = fs::weakly_canonical(fs::absolute(destination_given, ec), ec);
    if (ec) return fail(Error(fmt::format("无法使用目标文件夹：{}", destination_given.string()), Error(ec.message())));
    NUV_TRY(check_database(source));
    // Copying /d/nuv into /d/nuv/new would make the copy meet its own output.
    if (platform::path_within(destination, source) || platform::path_within(source, destination))
        return fail("目标文件夹不能位于当前数据目录之内，也不能包含它");
    auto probe = NUV_TRY(platform::probe_file_lock(source / "cli-instance.lock"));
    if (probe == platform::LockProbe::Held) return fail("NUV 服务仍在运行，请先停止服务再迁移数据");
    if (fs::exists(destination, ec)) {
        if (!fs::is_directory(destination, ec)) return fail(fmt::format("目标不是文件夹：{}", destination.string()));
        // undo deletes whatever the destination holds, so nothing of the user's may be there
        // beforehand.
        if (!fs::is_empty(destination, ec)) return fail(fmt::format("目标文件夹不是空文件夹：{}", destination.string()));
    } else {
        if (auto made = client::create_data_directory(destination); !made)
            return fail(Error(fmt::format("无法创建目标文件夹：{}", destination.string()), made.error()));
    }

    // Undoes a partial copy, so a failed move leaves the destination as empty as it was.
    auto undo = [&] {
        // Removes the entries but keeps the folder itself. Errors are dropped so that the caller
        // reports the failure that led here.
        std::error_code ignored;
        for (auto& entry : fs::directory_iterator(destination, ignored)) fs::remove_all(entry.path(), ignored);
    };
    {
        // An early return needs no undo here, as nothing has been written yet. The inner scope
        // closes the database before the other files are copied.
        auto db = NUV_TRY(open_database(source / DATABASE_FILE));
        if (auto copied = db.backup_to(destination / DATABASE_FILE); !copied) {
            undo();
            return fail(Error("迁移数据库失败", copied.error()));
        }
    }
    for (auto& entry : fs::directory_iterator(source, ec)) {
        if (skipped_in_copy(entry.path().filename())) continue;
        fs::copy(entry.path(), destination / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            undo();
            return fail(Error(fmt::format("复制数据失败：{}", entry.path().string()), Error(ec.message())));
        }
    }
    // If the source cannot be listed, the iterator starts at its end and the loop body never runs,
    // leaving the error in ec.
    if (ec) {
        undo();
        return fail(Error("读取数据目录失败", Error(ec.message())));
    }
    // Comes last, so the record never names a half-filled folder.
    if (auto written = write_location(destination); !written) {
        undo();
        return written;
    }
    return {};
}

Result<std::string> stop_running_service(const fs::path& data_directory) {
    asio::io_context io;
    // Stays in place if the coroutine ends by an exception, which asio::detached discards.
    Result<std::string> outcome = fail("NUV 服务停止未完成");
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto client = co_await client::connect_service(data_directory);
            if (!client) {
                outcome = fail(client.error());
                co_return;
            }
            // A successful result holding no client means there is nothing to stop, which counts
            // as success.
            if (!*client) {
                outcome = std::string("NUV 服务未运行");
                co_return;
            }
            auto reply = co_await client::send_request(*client, protocol::operation::Shutdown{}, std::chrono::seconds(10));
            if (!reply) {
                outcome = fail(reply.error());
                co_return;
            }
            // The reply only answers the request; the success message has to wait until the
            // service is gone.
            auto stopped = co_await client::wait_service_stopped(data_directory);
            if (!stopped) {
                outcome = fail(stopped.error());
                co_return;
            }
            outcome = std::string("NUV 服务已停止");
        },
        asio::detached);
    // Blocks until the coroutine is done, which keeps the locals it captured by reference alive.
    io.run();
    return outcome;
}

}  // namespace nuv::standin
