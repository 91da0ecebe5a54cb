/*
 * Answers the importers' commands: a handler reads its arguments, runs disk work and blocking
 * dialogs on the app's blocking pool, and sends operations through the app state where roots or
 * settings must change. The note-import commands share the `Imports` registry.
 * `prepare_note_import` puts a session in it and answers its number, the file and query commands
 * find the session by that number while holding the registry's work lock, and `finish_note_import`
 * or `close_note_import` takes it out again. Failures travel back as text, and a cancelled dialog
 * answers a null JSON value rather than an error.
 */
#include "src/imports/commands.hpp"

#include <fmt/format.h>

#include "platform/process/known_folders.hpp"
#include "protocol/json/record.hpp"
#include "src/app/rows.hpp"
#include "src/imports/apple_notes.hpp"
#include "src/imports/clipper.hpp"
#include "src/imports/files.hpp"
#include "src/imports/note_import.hpp"
#include "src/imports/photos.hpp"
#include "src/imports/signatures.hpp"

namespace nuv::imports {

std::shared_ptr<Imports> registry(app::App& app) {
    return app.states.state<Imports>([] {
        std::error_code ec;
        std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
        // On failure the path that came back is empty, so the error code decides, and the registry
        // then works under /tmp.
        return std::make_shared<Imports>(ec ? std::filesystem::path("/tmp") : temporary);
    });
}

void setup(app::App& app, const app::FeatureSetup&) { (void)registry(app); }

namespace {

namespace op = protocol::operation;
using app::Call;
using app::CommandResult;
using app::CommandRow;
using app::Run;
using namespace app::rows;

// Turns the reader's error into text here, so that a handler can pass it on unchanged as its own
// result.
template <class T>
std::expected<T, std::string> arg(Call& call, std::string_view key) {
    auto v = call.args.get<T>(key);
    if (!v) return std::unexpected(error_to_string(v.error()));
    return std::move(*v);
}
// The result has two layers: the outer one tells whether the argument could be read, the inner one
// whether it was given. A handler tests the outer layer first and hands the inner optional on to
// its job.
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(Call& call, std::string_view key) {
    auto v = call.args.get_optional<T>(key);
    if (!v) return std::unexpected(error_to_string(v.error()));
    return std::move(*v);
}

// A `Result<void>` has no value to send, so success becomes a null JSON value. Any other type must
// be convertible to `json::Value`.
template <class T>
CommandResult from(Result<T> r) {
    if (!r) return std::unexpected(error_to_string(r.error()));
    if constexpr (std::is_void_v<T>) return json::Value();
    else return json::Value(std::move(*r));
}

// g++ 12 destroys some temporaries of a co_await expression twice: every coroutine call below takes named
// objects only (references, or values moved from named locals).

// The session's disk work under the registry's work lock, on the blocking pool.
template <class F>
asio::awaitable<CommandResult> with_session(app::App& app, std::uint64_t id, const F& work) {
    auto imports = registry(app);
    // `work` is held by reference. That holds because the calling handler keeps it as a named
    // local and stays suspended until this coroutine has finished; a job that outlived the await
    // would need its own copy.
    auto job = [imports, id, &work]() -> CommandResult {
        // The lock covers the lookup as well as the work, so the disk work of two commands never
        // overlaps here, even when they name different sessions. The copy in `finish_note_import`
        // takes the same lock.
        std::lock_guard lock(imports->work);
        auto session = imports->find(id);
        if (!session) return std::unexpected(std::string(IMPORT_CLOSED));
        return work(*session);
    };
    co_return co_await client::run_blocking(app.blocking(), job);
}

// Lets a removed session's folder go on the blocking pool.
void release_later(app::App& app, std::shared_ptr<NoteImportSession> session) {
    // The pointer is moved into the posted task, and `mutable` lets the task reset it. If that was
    // the last reference, the session is destroyed on the pool thread; if a running job still
    // holds one, it is destroyed when that job lets go. A null pointer posts nothing.
    if (session) asio::post(app.blocking(), [s = std::move(session)]() mutable { s.reset(); });
}

// The first chosen folder of the shell's folder picker, or none when cancelled.
Result<std::optional<std::filesystem::path>> pick_folder(app::App& app, shell::FileDialogOptions options) {
    // The dialog holds its thread until the user answers, so the callers run this inside a
    // `run_blocking` job.
    auto chosen = NUV_TRY(app.shell.dialogs().pick_folders_blocking(std::move(options)));
    if (chosen.empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(std::filesystem::path(chosen.front()));
}

json::Value text_or_null(const std::optional<std::filesystem::path>& path) {
    return path ? json::Value(path_text(*path)) : json::Value();
}

// The reply as a JSON string; the JSON reader's text otherwise.
std::expected<std::string, std::string> string_reply(json::Value reply) {
    auto text = json::read_value<std::string>(std::move(reply), json::Source::Value);
    if (!text) return std::unexpected(text.error().to_string());
    return std::move(*text);
}

// --- note-import sessions ----------------------------------------------------------------------------------

asio::awaitable<CommandResult> prepare_note_import(std::shared_ptr<Call> call) {
    // The arguments are checked before anything is created, so these early returns leave nothing
    // to undo.
    auto source_name = arg<std::string>(*call, "source");
    if (!source_name) co_return std::unexpected(source_name.error());
    auto destination = optional_arg<std::string>(*call, "destination");
    if (!destination) co_return std::unexpected(destination.error());
    auto apple_path = optional_arg<std::string>(*call, "applePath");
    if (!apple_path) co_return std::unexpected(apple_path.error());
    const auto source = note_source(*source_name);
    if (!source) co_return std::unexpected(std::string(UNKNOWN_SOURCE));
#ifndef __APPLE__
    // Apple Notes' data exists only on macOS.
    if (*source == NoteSource::Apple) co_return std::unexpected(std::string(APPLE_NOTES_MACOS_ONLY));
#endif
    auto imports = registry(call->app);
    // The job owns copies of the arguments and a share of the registry, so it needs nothing from
    // the coroutine's frame.
    auto job = [imports, source = *source, destination = *destination, apple_path = *apple_path]() -> CommandResult {
        std::filesystem::path base;
        // An empty string still counts as a given destination; the default folder is looked up
        // only when the argument is absent.
        if (destination) {
            base = *destination;
        } else {
            auto fallback = default_note_base_folder();
            if (!fallback) return std::unexpected(error_to_string(fallback.error()));
            base = *fallback;
        }
        auto session = make_session(*imports, source, base);
        if (!session) return std::unexpected(error_to_string(session.error()));
        PreparedNoteImport prepared;
        if (source == NoteSource::Apple) {
            std::filesystem::path notes_folder;
            // Without "applePath" the folder is derived from the home folder: /Users/me gives
            // /Users/me/Library/Group Containers/group.com.apple.notes.
            if (apple_path) {
                notes_folder = *apple_path;
            } else {
                auto home = platform::home_folder();
                if (!home) return std::unexpected(std::string(NO_DOCUMENTS_FOLDER));
                notes_folder = *home / "Library/Group Containers/group.com.apple.notes";
            }
            auto listed = prepare_apple_notes(**session, notes_folder);
            if (!listed) return std::unexpected(error_to_string(listed.error()));
            // Only an array fills the folder list; any other JSON value leaves it as it was
            // constructed.
            if (listed->is_array()) prepared.folders = std::move(listed->as_array());
        }
        // The number is drawn only after the preparation has succeeded. Every failure up to here
        // returns while `session` is still a local, so the registry never holds a session that was
        // only partly prepared.
        auto id = imports->next_id();
        if (!id) return std::unexpected(error_to_string(id.error()));
        prepared.session = *id;
        // Must be read before `insert`, which takes the session by move. The answer carries the
        // session's own destination, not `base`.
        prepared.destination = path_text((*session)->destination);
        imports->insert(*id, std::move(*session));
        return json::to_value(prepared);
    };
    co_return co_await client::run_blocking(call->app.blocking(), job);
}

asio::awaitable<CommandResult> choose_note_import_folder(std::shared_ptr<Call> call) {
    // The state is not used further down; the check makes the command fail before a dialog opens
    // when there is none.
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(state.error());
    // Capturing the shared `call` keeps it, and the app it refers to, reachable for as long as the
    // dialog is open.
    auto job = [call]() -> CommandResult {
        auto chosen = pick_folder(call->app, {});
        if (!chosen) return std::unexpected(error_to_string(chosen.error()));
        return text_or_null(*chosen);
    };
    co_return co_await client::run_blocking(call->app.blocking(), job);
}

CommandResult close_note_import(Call& call) {
    // The session leaves the registry within this call, and only its destruction is put off.
    // Commands that look the number up afterwards get the "import closed" failure.
    auto id = NUV_TRY(arg<std::uint64_t>(call, "session"));
    // The folder is removed on the blocking pool, so the main thread never waits for the disk.
    release_later(call.app, registry(call.app)->remove(id));
    return json::Value();
}

// --- the converter's files ---------------------------------------------------------------------------------

asio::awaitable<CommandResult> read_note_import_files(std::shared_ptr<Call> call) {
    auto id = arg<std::uint64_t>(*call, "session");
    if (!id) co_return std::unexpected(id.error());
    // Reads the session's destination, not its staging folder, whose content reaches the
    // destination only through `finish_note_import`.
    auto work = [](NoteImportSession& s) -> CommandResult { return from(read_import_folder(s.destination)); };
    co_return co_await with_session(call->app, *id, work);
}

asio::awaitable<CommandResult> write_note_import_file(std::shared_ptr<Call> call) {
    auto id = arg<std::uint64_t>(*call, "session");
    if (!id) co_return std::unexpected(id.error());
    auto path = arg<std::string>(*call, "path");
    if (!path) co_return std::unexpected(path.error());
    auto data = arg<std::string>(*call, "data");
    if (!data) co_return std::unexpected(data.error());
    // The captures are references into this coroutine's frame, which stays alive until the awaited
    // work is done, so the file's data is not copied again for the job.
    auto work = [&path, &data](NoteImportSession& s) -> CommandResult { return from(stage_import_file(s, *path, *data)); };
    co_return co_await with_session(call->app, *id, work);
}

asio::awaitable<CommandResult> query_apple_notes(std::shared_ptr<Call> call) {
    auto id = arg<std::uint64_t>(*call, "session");
    if (!id) co_return std::unexpected(id.error());
    auto sql = arg<std::string>(*call, "sql");
    if (!sql) co_return std::unexpected(sql.error());
    // The parameters must arrive as a JSON array; their values go to the query apart from the SQL
    // text.
    auto params = arg<json::Array>(*call, "params");
    if (!params) co_return std::unexpected(params.error());
    auto work = [&sql, &params](NoteImportSession& s) -> CommandResult {
        // A session without an Apple folder has no database to ask. The query itself runs on
        // `notes_copy()`, not on a path inside the Apple folder.
        if (!s.apple_folder) return std::unexpected(std::string(NO_NOTES_DATABASE));
        return from(query_notes_database(s.notes_copy(), *sql, *params));
    };
    co_return co_await with_session(call->app, *id, work);
}

asio::awaitable<CommandResult> read_apple_attachment(std::shared_ptr<Call> call) {
    auto id = arg<std::uint64_t>(*call, "session");
    if (!id) co_return std::unexpected(id.error());
    auto account = arg<std::string>(*call, "account");
    if (!account) co_return std::unexpected(account.error());
    auto path = arg<std::string>(*call, "path");
    if (!path) co_return std::unexpected(path.error());
    auto work = [&account, &path](NoteImportSession& s) -> CommandResult {
        // Unlike the queries, attachments are read from the Apple folder itself, found by account
        // and path.
        if (!s.apple_folder) return std::unexpected(std::string(NO_NOTES_ATTACHMENTS));
        return from(read_notes_attachment(*s.apple_folder, *account, *path));
    };
    co_return co_await with_session(call->app, *id, work);
}

// --- finishing ---------------------------------------------------------------------------------------------

asio::awaitable<CommandResult> finish_note_import(std::shared_ptr<Call> call) {
    auto id = arg<std::uint64_t>(*call, "session");
    if (!id) co_return std::unexpected(id.error());
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(state.error());
    auto imports = registry(call->app);

    // Carries what the later steps need out of the locked job, so that the coroutine does not
    // touch the session again while it waits for replies.
    struct Copied {
        std::filesystem::path destination;
        bool staged = false;
    };
    auto copy = [imports, id = *id]() -> std::expected<Copied, std::string> {
        std::lock_guard lock(imports->work);
        auto session = imports->find(id);
        if (!session) return std::unexpected(std::string(IMPORT_CLOSED));
        std::error_code ec;
        const std::filesystem::path staging = session->staging_folder();
        // `copied` makes a repeated call skip the copy: when the copy worked but a later root
        // operation failed, the session is still registered and the command can be sent again.
        if (std::filesystem::is_directory(staging, ec) && !session->copied) {
            if (auto r = copy_staged_output(staging, session->destination); !r)
                return std::unexpected(error_to_string(r.error()));
            // Set only after success, so a failed copy is tried again in full on the next call.
            session->copied = true;
        }
        // Asks the disk again instead of reporting whether this run copied. A repeated call with
        // `copied` already set thus still reaches the root step while the staging folder exists.
        return Copied{session->destination, std::filesystem::is_directory(staging, ec)};
    };
    auto copied = co_await client::run_blocking(call->app.blocking(), copy);
    if (!copied) co_return std::unexpected(copied.error());

    // Without a staging folder there is no new output to show, so no root operation is sent; the
    // session is just closed and its destination answered.
    if (copied->staged) {
        auto listed_sent = app::rows::operation_text(op::ListRoots{});
        auto listed = co_await app::rows::send_operation(*state, std::move(listed_sent));
        if (!listed) co_return std::unexpected(listed.error());
        auto roots = read_added_root_reply(std::move(*listed));
        if (!roots) co_return std::unexpected(error_to_string(roots.error()));
        // `covering_root` resolves links on the disk, so it runs on the pool. `roots` may be
        // captured by reference because this frame waits for the job.
        auto find_root = [&roots, destination = copied->destination] { return covering_root(*roots, destination); };
        auto root = co_await client::run_blocking(call->app.blocking(), find_root);
        // A destination inside a known root only needs that root read again: with root /kb and
        // destination /kb/notes, /kb is refreshed. If no root covers it, /kb/notes is added as a
        // root of its own.
        auto next = root ? app::rows::operation_text(op::RefreshRoot{root->path})
                         : app::rows::operation_text(op::AddRoot{path_text(copied->destination)});
        auto done = co_await app::rows::send_operation(*state, std::move(next));
        if (!done) co_return std::unexpected(done.error());
    }
    // Comes last on purpose: every failure above returns before this line and leaves the session
    // in place for another try.
    release_later(call->app, imports->remove(*id));
    co_return json::Value(path_text(copied->destination));
}

// --- photos ------------------------------------------------------------------------------------------------

CommandResult chat_image_value(Result<protocol::ChatImage> image) {
    if (!image) return std::unexpected(error_to_string(image.error()));
    return json::Codec<protocol::ChatImage>::to_value(*image);
}

asio::awaitable<CommandResult> save_chat_image(std::shared_ptr<Call> call) {
    auto path = arg<std::string>(*call, "path");
    if (!path) co_return std::unexpected(path.error());
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(state.error());
    // The data directory and the path are copied into the job, so it does not depend on the state
    // or on the arguments.
    auto job = [data = (*state)->data_directory, path = *path] { return chat_image_value(store_photo_file(data, path)); };
    co_return co_await client::run_blocking(call->app.blocking(), job);
}

asio::awaitable<CommandResult> save_chat_image_data(std::shared_ptr<Call> call) {
    auto name = arg<std::string>(*call, "name");
    if (!name) co_return std::unexpected(name.error());
    auto url = arg<std::string>(*call, "data");
    if (!url) co_return std::unexpected(url.error());
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(state.error());
    // Inside the job `data` is the data directory, while the command's "data" argument travels as
    // `url`. The store call takes directory, URL and name, which is not the order in which the
    // arguments were read.
    auto job = [data = (*state)->data_directory, name = *name, url = *url] {
        return chat_image_value(store_photo_data_url(data, url, name));
    };
    co_return co_await client::run_blocking(call->app.blocking(), job);
}

// --- chat-import folder ------------------------------------------------------------------------------------

asio::awaitable<CommandResult> choose_chat_import_folder(std::shared_ptr<Call> call) {
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(state.error());
    // The stored folder is asked for first, because the dialog should open there.
    auto current_sent = app::rows::operation_text(op::GetChatImportFolder{});
    auto current = co_await app::rows::send_operation(*state, std::move(current_sent));
    if (!current) co_return std::unexpected(current.error());
    auto folder = string_reply(std::move(*current));
    if (!folder) co_return std::unexpected(folder.error());
    auto pick = [call, folder = std::filesystem::path(*folder)]() -> Result<std::optional<std::filesystem::path>> {
        shell::FileDialogOptions options;
        std::error_code ec;
        // If the stored folder is gone, the dialog starts in its parent: a missing /home/me/chats
        // gives /home/me, without a check that the parent exists. A bare name such as "chats" has
        // no parent, so no start folder is set at all.
        std::filesystem::path start = std::filesystem::is_directory(folder, ec) ? folder : folder.parent_path();
        if (!start.empty()) options.default_path = start.string();
        return pick_folder(call->app, std::move(options));
    };
    auto chosen = co_await client::run_blocking(call->app.blocking(), pick);
    if (!chosen) co_return std::unexpected(error_to_string(chosen.error()));
    // Cancelling ends the command before the set operation is sent, so the stored folder stays as
    // it is.
    if (!*chosen) co_return json::Value();
    auto stored_sent = app::rows::operation_text(op::SetChatImportFolder{path_text(**chosen)});
    auto stored = co_await app::rows::send_operation(*state, std::move(stored_sent));
    if (!stored) co_return std::unexpected(stored.error());
    // The answer is the text that came back from the set operation, not the path as it was picked.
    auto text = string_reply(std::move(*stored));
    if (!text) co_return std::unexpected(text.error());
    co_return json::Value(std::move(*text));
}

// --- agent artifacts ---------------------------------------------------------------------------------------

asio::awaitable<CommandResult> choose_artifact_directory(std::shared_ptr<Call> call) {
    auto title = arg<std::string>(*call, "title");
    if (!title) co_return std::unexpected(title.error());
    auto job = [call, title = *title]() -> CommandResult {
        shell::FileDialogOptions options;
        options.title = title;
        auto chosen = pick_folder(call->app, std::move(options));
        if (!chosen) return std::unexpected(error_to_string(chosen.error()));
        if (!*chosen) return json::Value();
        std::error_code ec;
        // `canonical` resolves links and requires the folder to exist, so one that vanished after
        // the choice gives an error instead of a dead path. A picked /tmp/out that links to
        // /data/out is answered as /data/out.
        auto canonical = std::filesystem::canonical(**chosen, ec);
        if (ec) return std::unexpected(error_to_string(io_error(ec)));
        return json::Value(path_text(canonical));
    };
    co_return co_await client::run_blocking(call->app.blocking(), job);
}

// --- clippings folder --------------------------------------------------------------------------------------

asio::awaitable<CommandResult> add_web_clipper_folder(std::shared_ptr<Call> call) {
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(state.error());
    auto pick = [call]() -> std::expected<std::optional<std::filesystem::path>, std::string> {
        shell::FileDialogOptions options;
        if (auto documents = platform::documents_folder()) {
            // The dialog opens in the clippings folder only if it already exists, otherwise in the
            // documents folder. Nothing is created here, and without a documents folder no start
            // folder is suggested.
            const std::filesystem::path clippings = *documents / "nuv-davo/clippings";
            std::error_code ec;
            options.default_path = (std::filesystem::is_directory(clippings, ec) ? clippings : *documents).string();
        }
        auto chosen = pick_folder(call->app, std::move(options));
        if (!chosen) return std::unexpected(error_to_string(chosen.error()));
        if (!*chosen) return std::optional<std::filesystem::path>{};
        std::error_code ec;
        // The resolved path is used from here on, so the folder that is compared, added and
        // answered is one and the same.
        auto canonical = std::filesystem::canonical(**chosen, ec);
        if (ec) return std::unexpected(error_to_string(io_error(ec)));
        return std::optional<std::filesystem::path>(std::move(canonical));
    };
    auto chosen = co_await client::run_blocking(call->app.blocking(), pick);
    if (!chosen) co_return std::unexpected(chosen.error());
    if (!*chosen) co_return json::Value();
    const std::filesystem::path folder = **chosen;
    auto listed_sent = app::rows::operation_text(op::ListRoots{});
    auto listed = co_await app::rows::send_operation(*state, std::move(listed_sent));
    if (!listed) co_return std::unexpected(listed.error());
    auto roots = read_added_root_reply(std::move(*listed));
    if (!roots) co_return std::unexpected(error_to_string(roots.error()));
    auto find_root = [&roots, folder] { return covering_root(*roots, folder); };
    auto covered = co_await client::run_blocking(call->app.blocking(), find_root);
    // A folder inside an existing root is not added a second time: with root /kb and choice
    // /kb/clips, nothing is sent. The answer is still the chosen folder, not the root that covers
    // it.
    if (covered) co_return json::Value(path_text(folder));
    auto added_sent = app::rows::operation_text(op::AddRoot{path_text(folder)});
    auto added = co_await app::rows::send_operation(*state, std::move(added_sent));
    if (!added) co_return std::unexpected(added.error());
    co_return json::Value(path_text(folder));
}

// --- web-clipper packages ----------------------------------------------------------------------------------

CommandResult get_web_clipper(Call& call) {
    // Called only for its check: the state itself is dropped, but a failure ends the command.
    NUV_TRY(app::app_state_argument(call.app, call.command));
    // The executable's directory serves as the resource folder, under which the packages are
    // looked up.
    auto resources = call.app.desktop.executable_directory();
    if (!resources) return std::unexpected(error_to_string(resources.error()));
    return from(web_clipper_packages(*resources));
}

asio::awaitable<CommandResult> export_web_clipper(std::shared_ptr<Call> call) {
    auto browser = arg<std::string>(*call, "browser");
    if (!browser) co_return std::unexpected(browser.error());
    auto state = app::app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(state.error());
    std::filesystem::path package;
    // Tested before the resource folder is looked up, so an unknown browser gets this message even
    // when that lookup would fail too.
    if (*browser != "chrome" && *browser != "safari") co_return std::unexpected(std::string(UNSUPPORTED_BROWSER));
    auto resources = call->app.desktop.executable_directory();
    if (!resources) co_return std::unexpected(error_to_string(resources.error()));
    auto found = web_clipper_package(*resources, *browser);
    if (!found) co_return std::unexpected(error_to_string(found.error()));
    package = *found;
    // Checked before the dialog opens, so the user is not asked for a place to save a package that
    // is not there.
    if (!package_present(package)) co_return std::unexpected(std::string(PACKAGE_MISSING));
    auto job = [call, package]() -> CommandResult {
        shell::FileDialogOptions options;
        // Only the file name is suggested, for example nuv-web-clipper-chrome.zip; the folder is
        // left to the dialog.
        options.default_path = package.filename().string();
        auto chosen = call->app.shell.dialogs().save_file_blocking(std::move(options));
        if (!chosen) return std::unexpected(error_to_string(chosen.error()));
        if (!*chosen) return json::Value();
        const std::filesystem::path target(**chosen);
        // The copy goes through a temporary file, so a failed copy leaves no partial package behind.
        if (auto r = copy_file_replacing(package, target); !r) return std::unexpected(error_to_string(r.error()));
        return json::Value(path_text(target));
    };
    co_return co_await client::run_blocking(call->app.blocking(), job);
}

}  // namespace

std::vector<CommandRow> import_rows() {
    using namespace signatures;
    // The forwarded rows come first and have no handler in this table; the rows added below are
    // bound to the functions above.
    std::vector<CommandRow> rows = service_rows(FORWARDED);
    // The wrapper must match the handler's form: `async` takes a coroutine that shares ownership
    // of the call, `sync` a plain function that borrows it. A handler that waits for the disk or a
    // dialog belongs in the first form.
    add_rows(rows, {
                       async(CHOOSE_NOTE_IMPORT_FOLDER, choose_note_import_folder),
                       async(PREPARE_NOTE_IMPORT, prepare_note_import),
                       async(QUERY_APPLE_NOTES, query_apple_notes),
                       async(READ_APPLE_ATTACHMENT, read_apple_attachment),
                       async(WRITE_NOTE_IMPORT_FILE, write_note_import_file),
                       async(READ_NOTE_IMPORT_FILES, read_note_import_files),
                       async(FINISH_NOTE_IMPORT, finish_note_import),
                       sync(CLOSE_NOTE_IMPORT, close_note_import),
                       async(CHOOSE_CHAT_IMPORT_FOLDER, choose_chat_import_folder),
                       async(CHOOSE_ARTIFACT_DIRECTORY, choose_artifact_directory),
                       async(SAVE_CHAT_IMAGE, save_chat_image),
                       async(SAVE_CHAT_IMAGE_DATA, save_chat_image_data),
                       async(ADD_WEB_CLIPPER_FOLDER, add_web_clipper_folder),
                       async(EXPORT_WEB_CLIPPER, export_web_clipper),
                       sync(GET_WEB_CLIPPER, get_web_clipper),
                   });
    return rows;
}

}  // namespace nuv::imports

namespace nuv::imports {

const app::Feature& Module::feature() {
    // Static storage keeps the returned reference valid for the whole run of the program.
    static constexpr app::Feature feature{.name = "imports", .rows = import_rows, .setup = setup};
    return feature;
}

}  // namespace nuv::imports
