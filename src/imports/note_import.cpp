/*
 * Manages note-import sessions and does the disk work around them. A session lives in a private
 * temporary folder below a per-user, per-process folder, and the Imports map holds it under an id
 * until it is removed or the registry is destroyed. Converted files are first staged in the
 * session's output folder, then merged into the import folder, where a file with other content
 * stops the copy. The existing import folder can also be read back as one JSON array. The map
 * mutex covers map operations and the id counter, while folder deletion and copying stay outside
 * it.
 */
#include "src/imports/note_import.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <charconv>

#include "core/file.hpp"
#include "platform/process/known_folders.hpp"
#include "src/imports/files.hpp"
#include "src/imports/records.hpp"

namespace nuv::imports {

// The match is exact and case-sensitive: "notion" gives a source, "Notion" gives none.
std::optional<NoteSource> note_source(std::string_view name) {
    if (name == "notion") return NoteSource::Notion;
    if (name == "evernote") return NoteSource::Evernote;
    if (name == "keep") return NoteSource::Keep;
    if (name == "apple") return NoteSource::Apple;
    return std::nullopt;
}

// make_session uses the label as a folder name below the base, so changing a label sends later
// imports to a different folder.
std::string_view source_label(NoteSource source) {
    switch (source) {
        case NoteSource::Notion: return "Notion";
        case NoteSource::Evernote: return "Evernote";
        case NoteSource::Keep: return "Google Keep";
        case NoteSource::Apple: return "Apple Notes";
    }
    return "";
}

Result<fs::path> default_note_base_folder() {
    auto base = platform::documents_folder();
    if (!base) base = platform::home_folder();
    if (!base) return fail(std::string(NO_DOCUMENTS_FOLDER));
    return *base / "nuv-davo" / "notes";
}

// --- the registry ------------------------------------------------------------------------------------------

namespace {

// The effective user id keeps users who share one temporary root apart: user 1000 gets
// "nuv-davo-imports-1000". The constructor, destructor and session_parent must all build the same
// name.
std::string private_folder_name() { return fmt::format("nuv-davo-imports-{}", ::geteuid()); }

// Answers true only for a name that is wholly a positive process id with no such process. Any
// doubt gives false, because the caller deletes the folder on true.
bool process_gone(std::string_view name) {
    int pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // from_chars stops at the first non-digit, so the end test rejects "12ab". Zero and negative
    // numbers must not reach kill, which would take them as process groups.
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return false;
    if (pid == ::getpid()) return false;
    // Signal 0 delivers nothing and only tests for existence. EPERM means the process runs under
    // another user, so only ESRCH counts as gone.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void remove_stale_session_folders(const fs::path& private_folder) {
    std::error_code ec;
    for (fs::directory_iterator it(private_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!process_gone(name)) continue;
        // A separate error code lets one failed deletion pass; writing it into ec would end the
        // loop.
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// Cleans up only in a folder that already exists and creates none itself. symlink_status does not
// follow links, so a link with that name is not taken for the folder.
Imports::Imports(fs::path temporary_root) : root_(std::move(temporary_root)) {
    const fs::path folder = root_ / private_folder_name();
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder, ec)) && client::ensure_private_folder(folder)) remove_stale_session_folders(folder);
}

Imports::~Imports() {
    std::map<std::uint64_t, std::shared_ptr<NoteImportSession>> sessions;
    {
        // The map is emptied under the lock, but the sessions are released after it, because
        // dropping a last reference deletes a folder tree.
        std::lock_guard lock(map_mutex_);
        sessions.swap(sessions_);
    }
    // This must come before the removal below: session folders lie inside the process folder, and
    // fs::remove deletes a directory only when it is empty. A session still referenced elsewhere
    // therefore keeps the folder in place.
    sessions.clear();
    // Our own folder goes when nothing of ours is left in it.
    std::error_code ec;
    fs::remove(root_ / private_folder_name() / std::to_string(::getpid()), ec);
}

Result<fs::path> Imports::session_parent() {
    const fs::path folder = root_ / private_folder_name();
    if (!client::ensure_private_folder(folder)) return root_;  // someone else's folder of that name: plain private folders
    // The process id as folder name is what remove_stale_session_folders later tests to tell
    // abandoned folders from live ones.
    const fs::path mine = folder / std::to_string(::getpid());
    // EEXIST is the normal outcome from the second session of this process onwards.
    if (::mkdir(mine.c_str(), 0700) != 0 && errno != EEXIST) return fail(io_error_from_errno(errno));
    return mine;
}

Result<std::uint64_t> Imports::next_id() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A negative count would become a huge number in the unsigned cast below and push every later
    // id up with it.
    if (now.count() < 0) return fail(std::string("time went backwards"));
    auto micros = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    std::lock_guard lock(map_mutex_);
    // Covers two calls within one microsecond and a clock set back: with last_id_ 1000 and a clock
    // reading of 998, the id is 1001.
    if (micros <= last_id_) micros = last_id_ + 1;
    last_id_ = micros;
    return micros;
}

void Imports::insert(std::uint64_t id, std::shared_ptr<NoteImportSession> session) {
    // Declared outside the locked block so that a displaced session is destroyed, and its folder
    // deleted, after the mutex is free.
    std::shared_ptr<NoteImportSession> replaced;
    {
        std::lock_guard lock(map_mutex_);
        auto& slot = sessions_[id];
        replaced = std::move(slot);
        slot = std::move(session);
    }
}

// The returned reference keeps the session and its folder alive even if another thread removes it
// from the map meanwhile.
std::shared_ptr<NoteImportSession> Imports::find(std::uint64_t id) const {
    std::lock_guard lock(map_mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<NoteImportSession> Imports::remove(std::uint64_t id) {
    std::lock_guard lock(map_mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    auto out = std::move(it->second);
    sessions_.erase(it);
    return out;
}

std::size_t Imports::size() const {
    std::lock_guard lock(map_mutex_);
    return sessions_.size();
}

// Only builds the session: it gets no id, is not entered in the registry, and its destination
// folder is not created here.
Result<std::shared_ptr<NoteImportSession>> make_session(Imports& imports, NoteSource source, const fs::path& base) {
    auto parent = NUV_TRY(imports.session_parent());
    auto folder = NUV_TRY(client::TempDir::create(parent));
    return std::make_shared<NoteImportSession>(
        NoteImportSession{base / std::string(source_label(source)), std::nullopt, std::move(folder), false});
}

// --- reading the import folder -----------------------------------------------------------------------------

namespace {

Error link_refused() { return Error(std::string(IMPORT_FOLDER_HAS_LINK)); }

// Recurses with the same root, output array and running total, so the limit applies to the whole
// tree and not to each folder.
Result<void> walk_import_folder(const fs::path& root, const fs::path& folder, json::Array& out, std::uint64_t& total,
                                std::uint64_t limit) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return fail(io_error(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail(io_error(ec));
        const fs::path path = it->path();
        const auto type = it->symlink_status(ec).type();
        if (ec) return fail(io_error(ec));
        // The type was read without following links, so a link can neither lead the walk outside
        // the folder nor into a loop.
        if (type == fs::file_type::symlink) return fail(link_refused());
        if (type == fs::file_type::directory) {
            NUV_TRY(walk_import_folder(root, path, out, total, limit));
            continue;
        }
        const auto size = it->file_size(ec);
        if (!ec) {
            total += size;
            // Checked before the file is read, so the one that crosses the limit is never loaded.
            // The total counts raw bytes, not the longer Base64 text; the shift turns 268435456
            // bytes into 256 MiB for the message.
            if (total > limit) return fail(fmt::format(fmt::runtime(IMPORT_FOLDER_TOO_LARGE), limit >> 20));
        }
        auto bytes = NUV_TRY(read_file(path));
        // Taken relative to the root, not the current folder, so a nested file keeps its full
        // path, such as "a/b.md".
        std::string relative = path_text(path.lexically_relative(root));
        for (char& c : relative)
            if (c == '\\') c = '/';
        out.push_back(json::to_value(ImportedFile{std::move(relative), base64_encode(bytes)}));
    }
    return {};
}

}  // namespace

Result<json::Value> read_import_folder(const fs::path& destination, std::uint64_t limit) {
    std::error_code ec;
    const auto st = fs::symlink_status(destination, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(io_error(ec));
    // A missing folder is an empty import, not an error. A link whose target is gone still exists
    // by this test and is refused on the next line.
    if (!fs::exists(st)) return json::Value(json::Array{});
    if (fs::is_symlink(st)) return fail(link_refused());
    json::Array out;
    std::uint64_t total = 0;
    NUV_TRY(walk_import_folder(destination, destination, out, total, limit));
    return json::Value(std::move(out));
}

// --- staging a converted file ------------------------------------------------------------------------------

Result<void> stage_import_file(const NoteImportSession& session, std::string_view path, std::string_view data) {
    // Checked before joining, since joining an absolute path would discard the staging folder
    // altogether.
    auto relative = NUV_TRY(check_relative_import_path(path));
    const fs::path target = session.staging_folder() / relative;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(io_error(ec));
    // Decoding comes after the folders are made, so invalid data leaves perhaps some new folders
    // but no file.
    auto bytes = NUV_TRY(base64_decode(data));
    return replace_file(target, bytes);
}

// --- copying the staged output -----------------------------------------------------------------------------

Result<void> copy_staged_output(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    // Runs again for every subfolder, because the recursion passes each one as its own target; a
    // link at any level is refused before anything is written through it.
    const auto st = fs::symlink_status(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(io_error(ec));
    if (fs::is_symlink(st)) return fail(link_refused());
    fs::create_directories(target, ec);
    if (ec) return fail(io_error(ec));
    fs::directory_iterator it(source, ec);
    if (ec) return fail(io_error(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail(io_error(ec));
        const fs::path to = target / it->path().filename();
        const auto type = it->symlink_status(ec).type();
        if (ec) return fail(io_error(ec));
        if (type == fs::file_type::directory) {
            NUV_TRY(copy_staged_output(it->path(), to));
            continue;
        }
        auto bytes = NUV_TRY(read_file(it->path()));
        const auto existing = fs::symlink_status(to, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return fail(io_error(ec));
        // A dangling link counts as existing here, so it goes on to the link test below instead of
        // being created through.
        if (!fs::exists(existing)) {
            auto written = NUV_TRY(create_file(to, bytes));
            if (written) continue;
            // A file of that name appeared meanwhile: it is compared below like any existing one.
        }
        const Error changed(fmt::format(fmt::runtime(FILE_CHANGED), path_text(to)));
        auto is = NUV_TRY(is_link(to));
        if (is) return fail(changed);
        auto current = NUV_TRY(read_file(to));
        // Equal content counts as done, so a copy that stopped halfway can be repeated: files it
        // already wrote are passed over. Files copied before a failure stay in the target.
        if (current != bytes) return fail(changed);
    }
    return {};
}

}  // namespace nuv::imports
