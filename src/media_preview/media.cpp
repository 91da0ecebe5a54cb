/*
 * Turns a local file into an entry that page requests can read by id. The open command has the
 * local service authorize the path, then checks and opens the file on the blocking pool and stores
 * its descriptor, size and content type in the shared registry. Scheme requests look the id up
 * there and read through the stored descriptor, so the path is not resolved again after
 * registration. The registry's mutex covers only map access; file reads run outside it, on entries
 * held by shared pointer.
 */
#include "src/media_preview/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "protocol/operation_kinds.hpp"
#include "src/app/rows.hpp"
#include "src/media_preview/signatures.hpp"

namespace nuv::media_preview {

using app::app_state_argument;
using app::rows::operation_text;
using app::rows::OperationText;
using app::rows::send_operation;

// Copying is deleted, so one entry owns the descriptor and closes it once; a negative value means
// there is none to close.
MediaPreviewEntry::~MediaPreviewEntry() {
    if (fd >= 0) ::close(fd);
}

// An id that is already present gets the new entry in place of the old one.
void Previews::insert(std::string id, std::shared_ptr<const MediaPreviewEntry> entry) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::move(id), std::move(entry));
}

// An unknown id is ignored. Locals are destroyed in reverse order, so `gone` must stay declared
// before the lock: a last reference then closes its file after the mutex is free.
void Previews::remove(const std::string& id) {
    std::shared_ptr<const MediaPreviewEntry> gone;  // released after the lock
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(id); it != entries_.end()) {
        gone = std::move(it->second);
        entries_.erase(it);
    }
}

// Hands out shared ownership, so the caller can go on using the entry without the lock after it is
// removed or replaced.
std::shared_ptr<const MediaPreviewEntry> Previews::find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(id));
    return it == entries_.end() ? nullptr : it->second;
}

std::size_t Previews::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::optional<std::string_view> media_content_type(std::string_view path) {
    std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".mp3" has no type, while "/a/Clip.MP3"
    // gives "mp3" and so audio/mpeg.
    if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"m4a", "audio/mp4"}, {"mp4", "video/mp4"},
        {"mov", "video/quicktime"}};
    for (const auto& [e, type] : TYPES)
        if (ext == e) return type;
    return std::nullopt;
}

std::expected<void, std::string> register_media_file(Previews& previews, std::string id, const std::string& path) {
    auto type = media_content_type(path);
    if (!type) return std::unexpected(std::string(MEDIA_UNSUPPORTED));
    // Checked before the open, because opening a FIFO for reading would block until a writer
    // appears. stat follows symbolic links, so a link to a regular file passes.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string(MEDIA_UNAVAILABLE));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("{} (os error {})", std::strerror(errno), errno));
    struct stat opened {};
    // The size is taken from the opened descriptor, so it belongs to the file that will be read
    // even if the path was replaced after the first check.
    if (::fstat(fd, &opened) != 0) {
        // Saved first, since close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return std::unexpected(fmt::format("{} (os error {})", std::strerror(e), e));
    }
    // From here the entry owns the descriptor; the returns above must deal with it themselves.
    previews.insert(std::move(id), std::make_shared<const MediaPreviewEntry>(std::string(*type), fd,
                                                                             static_cast<std::uint64_t>(opened.st_size)));
    return {};
}

namespace {

// Accepts decimal digits with one optional leading plus; `out` is written only on success.
bool parse_number(std::string_view text, std::uint64_t& out) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap: after 1844674407370955161 a final 5
        // still fits (UINT64_MAX), a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// first and last byte of a single range, or nothing when the text is not one satisfiable range.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view text, std::uint64_t size) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
    if (!text.starts_with("bytes=")) return std::nullopt;
    text.remove_prefix(6);
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view first_text = text.substr(0, dash), last_text = text.substr(dash + 1);
    // An empty file has no satisfiable range, and `size - 1` below would wrap.
    if (size == 0) return std::nullopt;
    std::uint64_t first, last;
    if (first_text.empty()) {
        // Suffix form, the last n bytes: with size 1000, "bytes=-200" gives 800 to 999 and
        // "bytes=-5000" the whole file. "bytes=-0" gives first 1000 and last 999, which the final
        // check refuses.
        std::uint64_t n;
        if (!parse_number(last_text, n)) return std::nullopt;
        first = n > size ? 0 : size - n;
        last = size - 1;
    } else {
        if (!parse_number(first_text, first)) return std::nullopt;
        if (last_text.empty()) {
            last = size - 1;
        } else {
            if (!parse_number(last_text, last)) return std::nullopt;
            // An end past the file is cut to its last byte; a start past it is left alone and
            // fails the check below.
            last = std::min(last, size - 1);
        }
    }
    if (first > last) return std::nullopt;
    return std::pair{first, last};
}

// Reads exactly `length` bytes at `offset`; positioned reads leave no shared file position behind.
std::expected<std::string, std::string> read_at(int fd, std::uint64_t offset, std::uint64_t length) {
    std::string buffer(length, '\0');
    std::uint64_t done = 0;
    // pread may return fewer bytes than asked for, so the loop continues from what has arrived.
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(fmt::format("{} (os error {})", std::strerror(errno), errno));
        // End of file before the full length means the file has shrunk since its size was
        // recorded.
        if (n == 0) return std::unexpected(std::string("failed to fill whole buffer"));
        done += static_cast<std::uint64_t>(n);
    }
    return buffer;
}

// The page gets a bare 500; the reason goes to standard error only.
shell::SchemeResponse read_failure(const std::string& reason) {
    std::fprintf(stderr, "读取媒体预览失败：%s\n", reason.c_str());
    return shell::SchemeResponse{500, {}, {}};
}

}  // namespace

shell::SchemeResponse serve_media(const Previews& previews, const shell::SchemeRequest& request) {
    std::string_view id = request.path;
    while (id.starts_with('/')) id.remove_prefix(1);
    // A query or fragment is not part of the id.
    if (auto q = id.find_first_of("?#"); q != std::string_view::npos) id = id.substr(0, q);
    const auto entry = previews.find(id);
    if (!entry) return shell::SchemeResponse{404, {}, {}};

    shell::SchemeResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", entry->content_type}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}};
    // Answered from the entry alone, before any Range header is looked at.
    if (request.method == "HEAD") {
        response.headers.emplace_back("Content-Length", std::to_string(entry->size));
        return response;
    }
    std::string range;
    if (auto header = shell::find_header(request.headers, "Range")) {
        range = std::string(*header);
    } else if (entry->size <= MEDIA_ANSWER_LIMIT) {
        auto body = read_at(entry->fd, 0, entry->size);
        if (!body) return read_failure(body.error());
        response.headers.emplace_back("Content-Length", std::to_string(entry->size));
        response.body = std::move(*body);
        return response;
    } else {
        // A larger file requested without a range is answered as if its start had been asked for,
        // so the reply is a 206 with the first part.
        range = "bytes=0-";
    }
    auto span = parse_range(range, entry->size);
    if (!span) {
        response.status = 416;
        response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", entry->size));
        return response;
    }
    const auto [first, last] = *span;
    // Caps the answer at the limit without overflowing. For a 5000000-byte file, "bytes=0-" gives
    // end 2097151, and Content-Range tells the player where to continue.
    const std::uint64_t end =
        std::min(first > UINT64_MAX - (MEDIA_ANSWER_LIMIT - 1) ? UINT64_MAX : first + MEDIA_ANSWER_LIMIT - 1, last);
    auto body = read_at(entry->fd, first, end - first + 1);
    if (!body) return read_failure(body.error());
    response.status = 206;
    response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", first, end, entry->size));
    response.headers.emplace_back("Content-Length", std::to_string(end - first + 1));
    response.body = std::move(*body);
    return response;
}

// File reads can block, so they run on the pool; the captured shared pointer keeps the registry
// alive until the answer is sent.
void media_scheme_request(App& app, shell::SchemeRequest request, shell::SchemeResponder responder) {
    asio::post(app.blocking(), [registry = previews(app), request = std::move(request), responder]() mutable {
        responder.respond(serve_media(*registry, request));
    });
}

// Both arguments are checked before the service is asked. The file registered is the path the
// service returns, not the one the page sent.
asio::awaitable<CommandResult> open_media_preview(std::shared_ptr<Call> call) {
    auto path = call->args.get<std::string>("path");
    if (!path) co_return std::unexpected(error_to_string(path.error()));
    auto id = call->args.get<std::string>("id");
    if (!id) co_return std::unexpected(error_to_string(id.error()));
    auto state = app_state_argument(call->app, call->command);
    if (!state) co_return std::unexpected(std::move(state.error()));
    OperationText authorize = operation_text(protocol::operation::AuthorizePath{std::move(*path)});
    auto app_state = std::move(*state);
    auto authorized = co_await send_operation(std::move(app_state), std::move(authorize));
    if (!authorized) co_return std::unexpected(std::move(authorized.error()));
    if (!authorized->is_string()) co_return std::unexpected(std::string(MEDIA_BAD_AUTHORIZATION));
    App& app = call->app;
    std::string id_text = std::move(*id), authorized_path = authorized->as_string();
    auto registry = previews(app);
    // Captures locals by reference, which holds because they live in the coroutine frame while it
    // is suspended on the await below.
    auto work = [&] { return register_media_file(*registry, id_text, authorized_path); };
    auto registered = co_await client::run_blocking(app.blocking(), work);
    if (!registered) co_return std::unexpected(std::move(registered.error()));
    co_return json::Value();
}

// Closing an id that is not registered also succeeds, so the page may close twice.
CommandResult close_media_preview(Call& call) {
    auto id = call.args.get<std::string>("id");
    if (!id) return std::unexpected(error_to_string(id.error()));
    previews(call.app)->remove(*id);
    return json::Value();
}

std::shared_ptr<Previews> previews(App& app) { return app.states.state<Previews>(); }

std::vector<app::CommandRow> media_preview_rows() {
    return {
        app::rows::async(signatures::OPEN_MEDIA_PREVIEW, open_media_preview),
        app::rows::sync(signatures::CLOSE_MEDIA_PREVIEW, close_media_preview),
    };
}

}  // namespace nuv::media_preview

namespace nuv::media_preview {

const app::Feature& Module::feature() {
    static constexpr app::Feature feature{
        .name = "media_preview", .rows = media_preview_rows, .scheme = MEDIA_SCHEME, .serve_scheme = media_scheme_request};
    return feature;
}

}  // namespace nuv::media_preview
