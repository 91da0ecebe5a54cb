#include "standin/web_server.hpp"

#include "client/text.hpp"
#include "core/file.hpp"
#include "platform/paths.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"
#include "protocol/operation.hpp"
#include "protocol/output.hpp"
#include "src/imports/photos.hpp"
#include "standin/files.hpp"
#include "standin/log.hpp"
#include "standin/web_encoding.hpp"

#include <fmt/format.h>
#include <microhttpd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef NUV_STANDIN_WEB_ROOT_DEFAULT
#define NUV_STANDIN_WEB_ROOT_DEFAULT ""
#endif

namespace nuv::standin {

namespace fs = std::filesystem;

namespace {

// The texts of the server's own refusals.
constexpr const char* TEXT_WRONG_CODE = "访问码不正确";
constexpr const char* TEXT_SIGNED_OUT = "请重新连接网页服务";
constexpr const char* TEXT_NOT_LOCAL = "网页服务只接受本机地址的请求";
constexpr const char* TEXT_UNKNOWN_OPERATION = "未知操作：{}";
constexpr const char* TEXT_BAD_OPERATION = "操作请求无效：{}";
constexpr const char* TEXT_TOO_LARGE = "请求内容过大";
constexpr const char* TEXT_METHOD = "不支持此请求方法";
constexpr const char* TEXT_BAD_UPLOAD_PATH = "上传路径无效";
constexpr const char* TEXT_BAD_DOCUMENT_PATH = "文档路径无效";
constexpr const char* TEXT_BAD_IMPORT_PATH = "导入文件路径无效";
constexpr const char* TEXT_NOT_INDEXED = "上传的目标文件夹不在已索引的文件夹中";
constexpr const char* TEXT_EXISTS = "同名文件已存在：{}";
constexpr const char* TEXT_UPLOAD_FAILED = "无法保存上传的文件：{}";
constexpr const char* TEXT_NOT_BUILT = "网页界面尚未构建";
constexpr const char* TEXT_BAD_FOLDER_NAME = "文件夹名称无效";
constexpr const char* TEXT_FOLDER_EXISTS = "同名文件夹已存在：{}";
constexpr const char* TEXT_OUTSIDE_WEB_LIBRARY = "只能在网页资料库中创建文件夹";
constexpr const char* TEXT_FOLDER_FAILED = "无法创建文件夹：{}";
// The folder under the data directory in which a browser page makes its folders.
constexpr const char* WEB_LIBRARY_FOLDER = "web-library";

constexpr unsigned KEEP_ALIVE_SECONDS = 15;
// A connection has HEAD_SECONDS of silence to send a request's head, and as long between requests, so that
// silent connections cannot hold every place; once a head has come, REQUEST_SECONDS (a body that comes
// slowly, a reply that takes long to read).
constexpr unsigned HEAD_SECONDS = 5;
constexpr unsigned REQUEST_SECONDS = 120;
// Connections at once: as many as the descriptors allow beside the service's own files, up to this many;
// one address may hold half of them.
constexpr unsigned MAX_CONNECTIONS = 1024;
constexpr unsigned MIN_CONNECTIONS = 16;
constexpr unsigned RESERVED_DESCRIPTORS = 256;
constexpr std::size_t MAX_TAB_ID = 128;

// A failure's text may quote a name that is not UTF-8: it is shown with U+FFFD.
std::string error_body(std::string_view message) {
    json::Object inner;
    inner.push_back({"message", json::Value(client::utf8_lossy(message))});
    json::Object outer;
    outer.push_back({"error", json::Value(std::move(inner))});
    return json::to_text(json::Value(std::move(outer)));
}

// One open GET /web/events: the blocks waiting to be sent.
struct EventStream {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> blocks;
    std::string current;  // the block being sent
    std::size_t sent = 0;
    bool greeted = false;
    bool ended = false;
};

// One request while its body arrives.
struct Exchange {
    // Waiting: not routed yet; Answered: a reply is queued, or will be once a body that is dropped has ended.
    enum class Route { Waiting, Operation, Upload, ChatImage, Answered };
    Route route = Route::Waiting;
    // The body went past the route's limit (a chunked body tells its length only by its end).
    bool too_large = false;
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    std::string body;
    // An upload goes straight to a file staged in its target's folder (open as `directory`), put in place
    // when complete; an upload that ends before leaves nothing.
    int directory = -1;
    std::optional<StagedFile> file;
    std::string name;
    fs::path target;
    std::string relative;
    std::string write_error;

    ~Exchange() {
        file.reset();
        if (directory >= 0) ::close(directory);
    }
};

std::string header(MHD_Connection* connection, const char* name) {
    const char* v = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return v ? std::string(v) : std::string();
}

// Whether a body follows the request's header: a length above 0, or a transfer coding.
bool announces_body(MHD_Connection* connection) {
    if (!header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING).empty()) return true;
    std::string length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

std::optional<std::string> query(MHD_Connection* connection, const char* name) {
    const char* v = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// The first of the address and its query's names and values that is not UTF-8, as shown with U+FFFD.
std::optional<std::string> name_not_utf8(MHD_Connection* connection, std::string_view url) {
    if (!client::is_valid_utf8(url)) return client::utf8_lossy(url);
    std::optional<std::string> found;
    auto check = [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
        auto& found = *static_cast<std::optional<std::string>*>(cls);
        for (const char* text : {key, value})
            if (text && !client::is_valid_utf8(text)) {
                found = client::utf8_lossy(text);
                return MHD_NO;
            }
        return MHD_YES;
    };
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, check, &found);
    return found;
}

std::string_view content_type_of(const fs::path& file) {
    static const std::pair<std::string_view, std::string_view> TYPES[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".png", "image/png"}, {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"}, {".webp", "image/webp"}, {".jpg", "image/jpeg"},
        {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"}, {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"}, {".map", "application/json"}};
    std::string ext = file.extension().string();
    for (auto& [e, t] : TYPES)
        if (e == ext) return t;
    return "application/octet-stream";
}

// A name that the folder listing and the index leave out: one that starts with ".". Nothing a browser page
// sends may make or change such a file or folder (".bashrc", ".config/autostart/…" in an indexed home
// folder would run a program at the user's next login).
bool hidden_name(std::string_view name) { return name.starts_with('.'); }

// Whether a part of `path` below the indexed folder `root` that holds it is hidden.
bool hidden_below(const fs::path& path, const fs::path& root) {
    for (const auto& part : path.lexically_relative(root))
        if (part != "." && hidden_name(part.native())) return true;
    return false;
}

// A relative upload path's parts, or none when it could leave its folder, is no plain path or names a
// hidden file or folder.
std::optional<std::vector<std::string>> upload_parts(std::string_view path) {
    if (path.empty() || path.size() > 4096 || path.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || hidden_name(part) || part.size() > 255 ||
            part.find_first_of(std::string_view("\0\\", 2)) != std::string_view::npos)
            return std::nullopt;
        parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

}  // namespace

struct WebServer::Impl {
    fs::path data_directory;
    fs::path web_root;
    EncodedFiles encoded_files;
    WebAccess* access = nullptr;
    PerformRequest perform;
    MHD_Daemon* daemon = nullptr;
    std::uint16_t port = 0;

    std::mutex streams_mutex;
    std::list<std::shared_ptr<EventStream>> streams;
    std::atomic<bool> stopping{false};

    // ---- replies

    using Headers = std::initializer_list<std::pair<const char*, const char*>>;

    static MHD_Result send(MHD_Connection* c, unsigned status, std::string body, std::string_view type,
                           Headers headers = {}) {
        MHD_Response* r = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
        if (!r) return MHD_NO;
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(type).c_str());
        MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
        MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        for (const auto& [name, value] : headers) MHD_add_response_header(r, name, value);
        MHD_Result queued = MHD_queue_response(c, status, r);
        MHD_destroy_response(r);
        return queued;
    }
    static MHD_Result send_json(MHD_Connection* c, unsigned status, std::string body) {
        return send(c, status, std::move(body), "application/json; charset=utf-8");
    }
    static MHD_Result send_error(MHD_Connection* c, unsigned status, std::string_view message, Headers headers = {}) {
        return send(c, status, error_body(message), "application/json; charset=utf-8", headers);
    }
    // 405 names the methods the route takes.
    static MHD_Result wrong_method(MHD_Connection* c, const char* allowed) {
        return send_error(c, MHD_HTTP_METHOD_NOT_ALLOWED, TEXT_METHOD, {{MHD_HTTP_HEADER_ALLOW, allowed}});
    }
    // 401 names the scheme that the access code is sent with.
    static MHD_Result unauthorized(MHD_Connection* c, std::string_view message) {
        return send_error(c, MHD_HTTP_UNAUTHORIZED, message, {{MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer realm=\"nuv\""}});
    }

    // ---- checks

    // Host names this machine on the server's port; Origin, when present, is this server's own, or "null" where
    // `opaque_origin` admits it (the files of the reading-level reader and of the note converter, which their
    // sandboxed frames, of an opaque origin, load).
    bool local_request(MHD_Connection* c, bool opaque_origin = false) const {
        std::string host = header(c, MHD_HTTP_HEADER_HOST);
        for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string suffix = fmt::format(":{}", port);
        bool host_ok = false;
        for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
            if (host == std::string(name) + suffix) host_ok = true;
        if (!host_ok) return false;
        const char* origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin");
        if (!origin) return true;
        std::string o(origin);
        for (char& ch : o) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return o == "http://127.0.0.1" + suffix || o == "http://localhost" + suffix || o == "http://[::1]" + suffix ||
               (opaque_origin && o == "null");
    }

    // Whether the request carries the access code (or none is required).
    bool authorized(MHD_Connection* c) const {
        if (!access->required()) return true;
        std::string auth = header(c, MHD_HTTP_HEADER_AUTHORIZATION);
        constexpr std::string_view BEARER = "bearer ";
        if (auth.size() <= BEARER.size()) return false;
        for (std::size_t i = 0; i < BEARER.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(auth[i])) != BEARER[i]) return false;
        return access->accepts(std::string_view(auth).substr(BEARER.size()));
    }

    static bool has_tab(MHD_Connection* c) {
        std::string tab = header(c, "X-Nuv-Tab");
        if (tab.empty() || tab.size() > MAX_TAB_ID) return false;
        for (char ch : tab)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') return false;
        return true;
    }

    // ---- routes

    MHD_Result session(MHD_Connection* c) {
        bool required = access->required();
        if (required && !authorized(c)) return unauthorized(c, TEXT_WRONG_CODE);
        json::Object o;
        o.push_back({"access_code_required", json::Value(required)});
        return send_json(c, MHD_HTTP_OK, json::to_text(json::Value(std::move(o))));
    }

    // The value the interface receives for a reply, or the refusal.
    MHD_Result answer(MHD_Connection* c, Result<protocol::Output> result) {
        if (!result) return send_error(c, MHD_HTTP_BAD_REQUEST, error_to_string(result.error()));
        // A reply that JSON cannot carry throws WriteError, answered by on_request.
        auto value = protocol::output_to_value(std::move(*result));
        if (!value) return send_error(c, MHD_HTTP_INTERNAL_SERVER_ERROR, value.error());
        return send_json(c, MHD_HTTP_OK, json::to_text(*value));
    }

    MHD_Result operation(MHD_Connection* c, const std::string& body) {
        auto parsed = json::parse(body);
        if (!parsed || !parsed->is_object())
            return send_error(c, MHD_HTTP_BAD_REQUEST,
                              fmt::format(fmt::runtime(TEXT_BAD_OPERATION),
                                          parsed ? std::string("not an object") : parsed.error().to_string()));
        const json::Value* name = parsed->find("operation");
        if (!name || !name->is_string())
            return send_error(c, MHD_HTTP_BAD_REQUEST, fmt::format(fmt::runtime(TEXT_BAD_OPERATION), "operation"));
        const std::string op_name = name->as_string();
        const json::Value* args = parsed->find("args");

        // The folder under which the browser may create folders; uploads go into any indexed folder.
        if (op_name == "web_library") {
            auto library = web_library();
            if (!library) return send_error(c, MHD_HTTP_INTERNAL_SERVER_ERROR, error_to_string(library.error()));
            return send_json(c, MHD_HTTP_OK, json::to_text(json::Value(library->string())));
        }
        if (op_name == "create_web_folder") return create_web_folder(c, args);

        auto kind = protocol::operation_kind_named(op_name);
        if (!kind) return send_error(c, MHD_HTTP_NOT_FOUND, fmt::format(fmt::runtime(TEXT_UNKNOWN_OPERATION), op_name));
        // The operation's own wire form: {"operation": name, "args": {...}}; a kind without arguments takes none.
        json::Object request;
        request.push_back({"operation", json::Value(op_name)});
        if (!protocol::is_unit_kind(*kind)) request.push_back({"args", args ? *args : json::Value(json::Object{})});
        auto op = json::read_value<protocol::Operation>(json::Value(std::move(request)));
        if (!op)
            return send_error(c, MHD_HTTP_BAD_REQUEST,
                              fmt::format(fmt::runtime(TEXT_BAD_OPERATION), op.error().to_string()));
        if (const char* refused = hidden_write(*op)) return send_error(c, MHD_HTTP_FORBIDDEN, refused);
        return answer(c, perform(*op));
    }

    // The refusal of an operation that would write a hidden file or folder inside an indexed folder, as an
    // upload would: a document saved there, or files imported into or as one. Null for every other.
    const char* hidden_write(const protocol::Operation& op) {
        auto hidden = [&](const std::string& given) {
            std::error_code ec;
            fs::path path = fs::weakly_canonical(on_disk(given), ec);
            if (ec) return false;  // the service refuses it itself
            for (const auto& r : roots())
                if (platform::path_within(path, r)) return hidden_below(path, r);
            return false;
        };
        if (const auto* save = std::get_if<protocol::operation::SaveDocument>(&op))
            return hidden(save->path) ? TEXT_BAD_DOCUMENT_PATH : nullptr;
        if (const auto* import = std::get_if<protocol::operation::ImportFiles>(&op)) {
            bool refused = hidden(import->root);
            for (const auto& p : import->paths) refused = refused || hidden_name(fs::path(p).filename().native());
            return refused ? TEXT_BAD_IMPORT_PATH : nullptr;
        }
        return nullptr;
    }

    // The web library, made when first asked for, resolved.
    Result<fs::path> web_library() {
        std::error_code ec;
        fs::path folder = data_directory / WEB_LIBRARY_FOLDER;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(Error(fmt::format(fmt::runtime(TEXT_FOLDER_FAILED), ec.message())));
        fs::path resolved = fs::canonical(folder, ec);
        if (ec) return std::unexpected(Error(fmt::format(fmt::runtime(TEXT_FOLDER_FAILED), ec.message())));
        return resolved;
    }

    // {name, parent}: a folder made in the web library. Without a parent it goes directly into the library and
    // becomes an indexed folder of its own; with one it goes into that folder, which must lie in the web
    // library and in an indexed folder. The name is one plain part of a path. The answer is the new folder.
    MHD_Result create_web_folder(MHD_Connection* c, const json::Value* args) {
        const json::Value* name = args && args->is_object() ? args->find("name") : nullptr;
        const json::Value* parent = args && args->is_object() ? args->find("parent") : nullptr;
        if (!name || !name->is_string() || (parent && !parent->is_null() && !parent->is_string()))
            return send_error(c, MHD_HTTP_BAD_REQUEST, fmt::format(fmt::runtime(TEXT_BAD_OPERATION), "name, parent"));
        auto parts = upload_parts(name->as_string());
        if (!parts || parts->size() != 1) return send_error(c, MHD_HTTP_BAD_REQUEST, TEXT_BAD_FOLDER_NAME);
        auto library = web_library();
        if (!library) return send_error(c, MHD_HTTP_INTERNAL_SERVER_ERROR, error_to_string(library.error()));
        fs::path under = *library;
        const bool top = !parent || parent->is_null();
        if (!top) {
            std::error_code ec;
            under = fs::canonical(on_disk(parent->as_string()), ec);
            bool indexed = false;
            if (!ec)
                for (const auto& r : roots()) indexed = indexed || platform::path_within(under, r);
            if (ec || !fs::is_directory(under, ec) || !platform::path_within(under, *library) || !indexed)
                return send_error(c, MHD_HTTP_FORBIDDEN, TEXT_OUTSIDE_WEB_LIBRARY);
        }
        fs::path made = under / parts->front();
        // mkdir makes exactly this folder: it neither follows a link of that name nor replaces anything.
        if (::mkdir(made.c_str(), 0755) != 0) {
            if (errno == EEXIST) return send_error(c, MHD_HTTP_CONFLICT, fmt::format(fmt::runtime(TEXT_FOLDER_EXISTS), parts->front()));
            return send_error(c, MHD_HTTP_INTERNAL_SERVER_ERROR, fmt::format(fmt::runtime(TEXT_FOLDER_FAILED), std::strerror(errno)));
        }
        if (top) {
            auto added = perform(protocol::Operation(protocol::operation::AddRoot{made.string()}));
            if (!added) {
                std::error_code ec;
                fs::remove(made, ec);
                return send_error(c, MHD_HTTP_BAD_REQUEST, error_to_string(added.error()));
            }
        }
        return send_json(c, MHD_HTTP_OK, json::to_text(json::Value(made.string())));
    }

    // The indexed folders, resolved.
    std::vector<fs::path> roots() {
        std::vector<fs::path> out;
        auto listed = perform(protocol::Operation(protocol::operation::ListRoots{}));
        if (!listed) return out;
        auto value = protocol::output_to_value(std::move(*listed));
        if (!value || !value->is_array()) return out;
        for (const auto& root : value->as_array()) {
            const json::Value* p = root.find("path");
            std::error_code ec;
            if (p && p->is_string())
                if (auto resolved = fs::canonical(on_disk(p->as_string()), ec); !ec) out.push_back(resolved);
        }
        return out;
    }

    // Opens the upload's target: the folder must lie in an indexed folder; the parts below it are made as
    // needed, one at a time and never through a symbolic link, and the file starts under a temporary name.
    MHD_Result begin_upload(MHD_Connection* c, Exchange& x) {
        auto folder = query(c, "folder");
        auto path = query(c, "path");
        auto parts = path ? upload_parts(*path) : std::nullopt;
        if (!folder || folder->empty() || !parts) return send_error(c, MHD_HTTP_BAD_REQUEST, TEXT_BAD_UPLOAD_PATH);
        std::error_code ec;
        fs::path resolved = fs::canonical(on_disk(*folder), ec);
        if (ec || !fs::is_directory(resolved, ec)) return send_error(c, MHD_HTTP_FORBIDDEN, TEXT_NOT_INDEXED);
        std::optional<fs::path> root;
        for (const auto& r : roots())
            if (platform::path_within(resolved, r)) root = r;
        if (!root) return send_error(c, MHD_HTTP_FORBIDDEN, TEXT_NOT_INDEXED);
        if (hidden_below(resolved, *root)) return send_error(c, MHD_HTTP_FORBIDDEN, TEXT_BAD_UPLOAD_PATH);

        int dir = ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        auto io_failure = [&](int error) {
            if (dir >= 0) ::close(dir);
            return send_error(c, MHD_HTTP_INTERNAL_SERVER_ERROR,
                              fmt::format(fmt::runtime(TEXT_UPLOAD_FAILED), std::strerror(error)));
        };
        if (dir < 0) return io_failure(errno);
        // The folder's own parts below the root exist already; the upload's parents may not.
        std::vector<std::pair<std::string, bool>> walk;
        for (const auto& part : resolved.lexically_relative(*root))
            if (part != ".") walk.emplace_back(part.string(), false);
        for (std::size_t i = 0; i + 1 < parts->size(); ++i) walk.emplace_back((*parts)[i], true);
        for (const auto& [part, make] : walk) {
            int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && make) {
                if (::mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) return io_failure(errno);
                next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (next < 0) {
                int error = errno;
                if (error == ELOOP || error == ENOTDIR) {
                    ::close(dir);
                    return send_error(c, MHD_HTTP_FORBIDDEN, TEXT_BAD_UPLOAD_PATH);
                }
                return io_failure(error);
            }
            ::close(dir);
            dir = next;
        }
        x.name = parts->back();
        struct stat st {};
        if (::fstatat(dir, x.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            ::close(dir);
            return send_error(c, MHD_HTTP_CONFLICT, fmt::format(fmt::runtime(TEXT_EXISTS), *path));
        }
        const std::string prefix = "." + x.name.substr(0, 200) + ".upload-";
        auto staged = StagedFile::open_in(dir, x.name, {.mode = 0644, .temporary_prefix = prefix});
        if (!staged) return io_failure(staged.error().code);
        x.file.emplace(std::move(*staged));
        x.directory = dir;
        x.relative = *path;
        x.target = resolved;
        for (std::size_t i = 0; i + 1 < parts->size(); ++i) x.target /= (*parts)[i];
        x.target /= x.name;
        return MHD_YES;
    }

    MHD_Result finish_upload(MHD_Connection* c, Exchange& x) {
        if (!x.write_error.empty())
            return send_error(c, MHD_HTTP_INTERNAL_SERVER_ERROR, fmt::format(fmt::runtime(TEXT_UPLOAD_FAILED), x.write_error));
        // Never over an existing file: what is there stays.
        auto placed = x.file->commit_new();
        if (!placed)
            return send_error(c, MHD_HTTP_INTERNAL_SERVER_ERROR,
                              fmt::format(fmt::runtime(TEXT_UPLOAD_FAILED), std::strerror(placed.error().code)));
        if (!*placed) return send_error(c, MHD_HTTP_CONFLICT, fmt::format(fmt::runtime(TEXT_EXISTS), x.relative));
        x.file.reset();
        // Indexed at once; a file the index does not take stays stored all the same.
        if (auto indexed = perform(protocol::Operation(protocol::operation::ReindexFile{x.target.string()})); !indexed)
            log_line(fmt::format("an uploaded file was stored but not indexed: {}", error_to_string(indexed.error())));
        json::Object o;
        o.push_back({"path", json::Value(shown(x.target))});
        return send_json(c, MHD_HTTP_CREATED, json::to_text(json::Value(std::move(o))));
    }

    // A photo stored as the desktop stores a pasted one; the extension comes from the name, else from the
    // content's signature.
    MHD_Result chat_image(MHD_Connection* c, const std::string& bytes) {
        std::string name = query(c, "name").value_or("");
        static constexpr std::string_view EXTENSIONS[] = {"jpg", "jpeg", "png", "gif", "webp",
                                                          "bmp", "tif", "tiff", "heic", "heif"};
        std::string extension;
        if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
            std::string given = name.substr(dot + 1);
            for (char& ch : given) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            for (auto e : EXTENSIONS)
                if (e == given) extension = given;
        }
        if (extension.empty())
            for (auto e : EXTENSIONS)
                if (imports::photo_signature_matches(e, bytes)) {
                    extension = e;
                    break;
                }
        if (extension.empty()) return send_error(c, MHD_HTTP_BAD_REQUEST, imports::PHOTO_EXTENSION_REFUSED);
        auto generation = imports::current_photo_generation(data_directory);
        if (!generation) return send_error(c, MHD_HTTP_INTERNAL_SERVER_ERROR, error_to_string(generation.error()));
        bool blank = name.find_first_not_of(" \t\r\n") == std::string::npos;
        auto stored = imports::convert_photo_attachment(data_directory, *generation,
                                                        blank ? std::string(imports::DEFAULT_PHOTO_NAME) : name,
                                                        extension, bytes);
        if (!stored) return send_error(c, MHD_HTTP_BAD_REQUEST, error_to_string(stored.error()));
        return send_json(c, MHD_HTTP_OK, json::to_text(*stored));
    }

    static ssize_t read_events(void* cls, std::uint64_t, char* buffer, std::size_t max);
    static void free_events(void* cls);

    MHD_Result events(MHD_Connection* c) {
        auto stream = std::make_shared<EventStream>();
        {
            std::lock_guard lock(streams_mutex);
            streams.push_back(stream);
        }
        auto* holder = new std::pair<Impl*, std::shared_ptr<EventStream>>(this, stream);
        MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &Impl::read_events, holder,
                                                            &Impl::free_events);
        if (!r) {
            free_events(holder);
            return MHD_NO;
        }
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream; charset=utf-8");
        MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
        MHD_Result queued = MHD_queue_response(c, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        return queued;
    }

    // The built interface's file, or its page for any other address (the page's own routes). A file that is
    // not there (an address under "assets/" or whose name has an extension) is 404, so a script or style that
    // is missing fails as such. A HEAD request gets the same reply without its body.
    MHD_Result asset(MHD_Connection* c, std::string_view url) {
        std::error_code ec;
        if (web_root.empty() || !fs::is_regular_file(web_root / "index.html", ec))
            return send(c, MHD_HTTP_SERVICE_UNAVAILABLE, TEXT_NOT_BUILT, "text/plain; charset=utf-8");
        fs::path file = web_root / "index.html";
        std::string_view rel = url.substr(url.find_first_not_of('/') == std::string_view::npos ? url.size()
                                                                                             : url.find_first_not_of('/'));
        if (!rel.empty()) {
            fs::path candidate = (web_root / fs::path(rel)).lexically_normal();
            bool found = false;
            if (platform::path_within(candidate, web_root.lexically_normal()) && fs::is_regular_file(candidate, ec)) {
                auto real = fs::canonical(candidate, ec);
                auto real_root = fs::canonical(web_root, ec);
                found = !ec && platform::path_within(real, real_root);
            }
            if (found) file = candidate;
            else if (rel.starts_with("assets/") || fs::path(rel).has_extension())
                return send(c, MHD_HTTP_NOT_FOUND, "", "text/plain; charset=utf-8");
        }
        auto body = read_file(file);
        if (!body) return send(c, MHD_HTTP_NOT_FOUND, "", "text/plain; charset=utf-8");
        // The interface's page is the root's index.html; the pages of the reading-level reader and of the note
        // converter (pages of their own, which the interface frames sandboxed) are served with their own
        // policies and may be framed by this server's pages only.
        bool page = file == web_root / "index.html";
        bool reader = file == web_root / "reader" / "index.html";
        bool importer = file == web_root / "importer" / "index.html";
        if (page) {
            // The page a browser gets is marked for browser mode.
            if (auto at = body->find("<html"); at != std::string::npos) body->insert(at + 5, " data-nuv-web");
        }
        std::string type(content_type_of(file));
        // Text goes out compressed where the browser takes it (as the desktop embeds it).
        std::optional<std::string_view> encoding;
        std::shared_ptr<const std::string> packed;
        if (compressible_type(type) && body->size() >= 256) {
            encoding = chosen_encoding(header(c, MHD_HTTP_HEADER_ACCEPT_ENCODING));
            if (encoding) packed = encoded_files.encoded(file.string(), *body, *encoding);
        }
        const std::string& sent = packed ? *packed : *body;
        MHD_Response* r = MHD_create_response_from_buffer(sent.size(), const_cast<char*>(sent.data()), MHD_RESPMEM_MUST_COPY);
        if (!r) return MHD_NO;
        if (compressible_type(type)) MHD_add_response_header(r, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
        if (packed) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_ENCODING, std::string(*encoding).c_str());
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
        MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
        if (page) {
            MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
            MHD_add_response_header(r, "X-Frame-Options", "DENY");
            MHD_add_response_header(r, "Content-Security-Policy",
                                    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                                    "font-src 'self' data:; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
                                    "form-action 'none'; frame-ancestors 'none'");
        } else if (reader) {
            MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
            MHD_add_response_header(r, "Content-Security-Policy",
                                    "default-src 'none'; script-src 'self'; style-src 'self'; img-src data:; "
                                    "base-uri 'none'; form-action 'none'; frame-ancestors 'self'; sandbox allow-scripts");
        } else if (importer) {
            MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
            MHD_add_response_header(r, "Content-Security-Policy",
                                    "default-src 'none'; script-src 'self'; style-src 'self'; base-uri 'none'; "
                                    "form-action 'none'; frame-ancestors 'self'; sandbox allow-scripts");
        } else {
            MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
        }
        MHD_Result queued = MHD_queue_response(c, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        return queued;
    }

    // ---- the request handler

    MHD_Result handle(MHD_Connection* c, std::string_view url, std::string_view method, const char* data,
                      std::size_t* size, void** state) {
        auto* x = static_cast<Exchange*>(*state);
        if (!x) {
            x = new Exchange;
            *state = x;
            // The head is complete: the request may take its time from here (the completion sets it back).
            MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, REQUEST_SECONDS);
            // A request with a body is routed at once: an upload opens its file before the body comes, and a
            // refusal goes out before a body that would not be read. Any other is answered on the next call,
            // since a reply queued on this first one makes libmicrohttpd close the connection after it.
            if (!announces_body(c)) return MHD_YES;
            return route(c, url, method, *x);
        }
        if (x->route == Exchange::Route::Waiting) {
            MHD_Result routed = route(c, url, method, *x);
            if (routed == MHD_NO || x->route == Exchange::Route::Answered) return routed;
        }
        if (*size > 0) {
            std::size_t n = *size;
            *size = 0;
            if (x->route == Exchange::Route::Answered) return MHD_YES;
            if (x->received + n > x->limit) {
                // Longer than the route takes: the rest is read and dropped, and the refusal follows.
                x->too_large = true;
                x->route = Exchange::Route::Answered;
                x->body.clear();
                return MHD_YES;
            }
            x->received += n;
            if (x->route == Exchange::Route::Upload) {
                if (x->write_error.empty())
                    if (auto written = x->file->write({data, n}); !written)
                        x->write_error = std::strerror(written.error().code);
            } else {
                x->body.append(data, n);
            }
            return MHD_YES;
        }
        if (x->too_large) {
            x->too_large = false;
            return too_large(c, url);
        }
        switch (x->route) {
            case Exchange::Route::Operation: x->route = Exchange::Route::Answered; return operation(c, x->body);
            case Exchange::Route::Upload: x->route = Exchange::Route::Answered; return finish_upload(c, *x);
            case Exchange::Route::ChatImage: x->route = Exchange::Route::Answered; return chat_image(c, x->body);
            case Exchange::Route::Waiting:
            case Exchange::Route::Answered: break;
        }
        return MHD_YES;
    }

    // Routes the request: a refusal, or a route that answers at once, leaves it answered.
    MHD_Result route(MHD_Connection* c, std::string_view url, std::string_view method, Exchange& x) {
        MHD_Result routed = begin(c, url, method, x);
        if (x.route == Exchange::Route::Waiting) x.route = Exchange::Route::Answered;
        return routed;
    }

    static MHD_Result too_large(MHD_Connection* c, std::string_view url) {
        return send_error(c, MHD_HTTP_CONTENT_TOO_LARGE,
                          url == "/web/chat-image" ? std::string(imports::PHOTO_TOO_LARGE) : TEXT_TOO_LARGE);
    }

    MHD_Result begin(MHD_Connection* c, std::string_view url, std::string_view method, Exchange& x) {
        const bool framed_file =
            (method == "GET" || method == "HEAD") && (url.starts_with("/reader/") || url.starts_with("/importer/"));
        if (!local_request(c, framed_file)) return send_error(c, MHD_HTTP_FORBIDDEN, TEXT_NOT_LOCAL);
        // Names reach the server percent-encoded in the address; one that is not UTF-8 names nothing that a
        // reply could show, so the request is refused.
        if (auto name = name_not_utf8(c, url))
            return send_error(c, MHD_HTTP_BAD_REQUEST, fmt::format(fmt::runtime(TEXT_NAME_NOT_UTF8), *name));
        bool get = method == "GET";
        bool post = method == "POST";
        if (!url.starts_with("/web/")) {
            if (!get && method != "HEAD") return wrong_method(c, "GET, HEAD");
            return asset(c, url);
        }
        if (url == "/web/session") {
            if (!get) return wrong_method(c, "GET");
            return session(c);
        }
        // Every other route needs the code and the tab.
        if (!authorized(c) || !has_tab(c)) return unauthorized(c, TEXT_SIGNED_OUT);
        if (url == "/web/events") {
            if (!get) return wrong_method(c, "GET");
            return events(c);
        }
        Exchange::Route route;
        std::uint64_t limit;
        if (url == "/web/operation") {
            route = Exchange::Route::Operation;
            limit = MAX_OPERATION_BODY;
        } else if (url == "/web/upload") {
            route = Exchange::Route::Upload;
            limit = MAX_UPLOAD_BODY;
        } else if (url == "/web/chat-image") {
            route = Exchange::Route::ChatImage;
            limit = imports::MAX_PHOTO_BYTES;
        } else {
            return send_error(c, MHD_HTTP_NOT_FOUND,
                              fmt::format(fmt::runtime(TEXT_UNKNOWN_OPERATION), url.substr(std::string_view("/web/").size())));
        }
        if (!post) return wrong_method(c, "POST");
        std::string length = header(c, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (!length.empty()) {
            char* end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(length.c_str(), &end, 10);
            if (errno != 0 || *end != '\0' || n > limit) return too_large(c, url);
        }
        x.limit = limit;
        x.route = route;
        if (route == Exchange::Route::Upload) {
            MHD_Result begun = begin_upload(c, x);
            if (!x.file) x.route = Exchange::Route::Answered;  // refused: the reply is queued
            return begun;
        }
        return MHD_YES;
    }

    void stop() {
        if (stopping.exchange(true)) return;
        {
            std::lock_guard lock(streams_mutex);
            for (auto& s : streams) {
                std::lock_guard l(s->mutex);
                s->wake.notify_all();
            }
        }
        if (daemon) MHD_stop_daemon(daemon);
        daemon = nullptr;
        std::error_code ec;
        fs::remove(data_directory / WEB_RECORD_FILE, ec);
    }
};

ssize_t WebServer::Impl::read_events(void* cls, std::uint64_t, char* buffer, std::size_t max) {
    auto* holder = static_cast<std::pair<Impl*, std::shared_ptr<EventStream>>*>(cls);
    Impl& impl = *holder->first;
    EventStream& s = *holder->second;
    std::unique_lock lock(s.mutex);
    if (!s.greeted) {
        // Sent at once, so the browser sees the stream open before the first event.
        s.greeted = true;
        s.current = ": connected\n\n";
        s.sent = 0;
    }
    if (s.sent >= s.current.size()) {
        s.wake.wait_for(lock, std::chrono::seconds(KEEP_ALIVE_SECONDS),
                        [&] { return impl.stopping.load() || s.ended || !s.blocks.empty(); });
        if (impl.stopping || s.ended) return MHD_CONTENT_READER_END_OF_STREAM;
        if (s.blocks.empty()) {
            s.current = ": keep-alive\n\n";
        } else {
            s.current = std::move(s.blocks.front());
            s.blocks.pop_front();
        }
        s.sent = 0;
    }
    std::size_t n = std::min(max, s.current.size() - s.sent);
    std::memcpy(buffer, s.current.data() + s.sent, n);
    s.sent += n;
    return static_cast<ssize_t>(n);
}

void WebServer::Impl::free_events(void* cls) {
    auto* holder = static_cast<std::pair<Impl*, std::shared_ptr<EventStream>>*>(cls);
    {
        std::lock_guard lock(holder->first->streams_mutex);
        holder->first->streams.remove(holder->second);
    }
    delete holder;
}

namespace {

MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                      const char* data, std::size_t* size, void** state) {
    try {
        return static_cast<WebServer::Impl*>(cls)->handle(c, url, method, data, size, state);
    } catch (const json::WriteError& e) {
        // A reply that JSON cannot carry (a text that is not UTF-8) fails with the reason; the server goes on.
        log_line(fmt::format("web request {} {} failed: {}", method, url, e.what()));
        return WebServer::Impl::send_error(c, MHD_HTTP_INTERNAL_SERVER_ERROR,
                                           error_to_string(client::not_utf8_json(e.what())));
    } catch (const std::exception& e) {
        // Whatever else a request's work throws fails that request alone (answered when no reply is queued
        // yet, else its connection ends).
        log_line(fmt::format("web request {} {} failed: {}", method, url, e.what()));
        return WebServer::Impl::send_error(c, MHD_HTTP_INTERNAL_SERVER_ERROR, e.what());
    }
}

void on_completed(void*, MHD_Connection* connection, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*state);
    *state = nullptr;
    // A connection kept open for the next request must send its head as soon as a new one must.
    if (connection) MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, HEAD_SECONDS);
}

// libmicrohttpd says the same lines for every attempt while a condition lasts (an accept with no descriptor
// left): each line is logged at most once a minute, with how often it came meanwhile.
void on_log(void*, const char* format, va_list args) {
    struct Seen {
        std::chrono::steady_clock::time_point logged;
        std::uint64_t more = 0;
    };
    static std::mutex mutex;
    static std::map<std::string, Seen> seen;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    auto it = seen.find(line);
    if (it != seen.end() && now - it->second.logged < std::chrono::minutes(1)) {
        ++it->second.more;
        return;
    }
    std::uint64_t more = it != seen.end() ? it->second.more : 0;
    if (seen.size() >= 64) seen.clear();
    seen[line] = Seen{now, 0};
    log_line(more ? fmt::format("web server: {} ({} times more since it was last logged)", line, more)
                  : "web server: " + line);
}

// How many connections the server takes at once, from the descriptors this process may open.
unsigned connection_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return MAX_CONNECTIONS;
    if (limit.rlim_cur <= RESERVED_DESCRIPTORS + 2 * MIN_CONNECTIONS) return MIN_CONNECTIONS;
    return static_cast<unsigned>(std::min<rlim_t>(MAX_CONNECTIONS, (limit.rlim_cur - RESERVED_DESCRIPTORS) / 2));
}

}  // namespace

Result<std::unique_ptr<WebServer>> WebServer::start(fs::path data_directory, WebAccess& access, PerformRequest perform,
                                                    std::uint16_t port) {
    std::unique_ptr<WebServer> server(new WebServer);
    server->impl_ = std::make_unique<Impl>();
    Impl& impl = *server->impl_;
    impl.data_directory = std::move(data_directory);
    impl.access = &access;
    impl.perform = std::move(perform);
    impl.port = port;
    const char* root = std::getenv(WEB_ROOT_VARIABLE);
    impl.web_root = root && *root ? fs::path(root) : fs::path(NUV_STANDIN_WEB_ROOT_DEFAULT);

    // No listening socket of its own: the caller accepts (and pauses when descriptors run out) and hands each
    // connection over. poll() rather than select(): descriptors may lie above FD_SETSIZE.
    const unsigned limit = connection_limit();
    impl.daemon = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_NO_LISTEN_SOCKET |
            MHD_USE_ITC | MHD_USE_ERROR_LOG,
        0, nullptr, nullptr, &on_request, &impl, MHD_OPTION_EXTERNAL_LOGGER, &on_log, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr, MHD_OPTION_CONNECTION_LIMIT, limit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, std::max(limit / 2, 1u), MHD_OPTION_CONNECTION_TIMEOUT, HEAD_SECONDS,
        MHD_OPTION_END);
    if (!impl.daemon) return fail("无法启动网页服务");
    json::Object record;
    record.push_back({"port", json::Value(impl.port)});
    record.push_back({"url", json::Value(fmt::format("http://127.0.0.1:{}/", impl.port))});
    if (auto written = replace_file(impl.data_directory / WEB_RECORD_FILE, json::to_text(json::Value(std::move(record))),
                                    0600, "无法启动网页服务");
        !written) {
        impl.stop();
        return fail(written.error());
    }
    log_line(fmt::format("web interface on http://127.0.0.1:{}/", impl.port));
    return server;
}

WebServer::~WebServer() {
    if (impl_) impl_->stop();
}

std::uint16_t WebServer::port() const { return impl_->port; }

void WebServer::adopt(int descriptor) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (impl_->stopping || !impl_->daemon || ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
        ::close(descriptor);
        return;
    }
    // Refused (too many connections, or too many from that address): libmicrohttpd has closed it and said why.
    (void)MHD_add_connection(impl_->daemon, descriptor, reinterpret_cast<sockaddr*>(&peer), size);
}

void WebServer::stop() { impl_->stop(); }

void WebServer::end_streams() {
    std::lock_guard lock(impl_->streams_mutex);
    for (auto& s : impl_->streams) {
        std::lock_guard l(s->mutex);
        s->ended = true;
        s->wake.notify_all();
    }
}

void WebServer::broadcast(const protocol::EventEnvelope& envelope) {
    auto event = protocol::interface_event(envelope.event);
    json::Object o;
    o.push_back({"event", json::Value(event.name)});
    o.push_back({"payload", event.payload ? *event.payload : json::Value()});
    json::Value value(std::move(o));
    // An event naming a file that is not UTF-8 goes out with U+FFFD in that name.
    client::make_utf8_lossy(value);
    std::string block = "data: " + json::to_text(value) + "\n\n";
    std::lock_guard lock(impl_->streams_mutex);
    for (auto& s : impl_->streams) {
        std::lock_guard l(s->mutex);
        if (s->blocks.size() >= MAX_EVENTS_QUEUED) {
            // A reader this far behind has missed too much to follow: it is told to load everything again.
            s->blocks.clear();
            s->blocks.push_back("data: {\"event\":\"data-changed\",\"payload\":null}\n\n");
            s->blocks.push_back("data: {\"event\":\"settings-changed\",\"payload\":null}\n\n");
        } else {
            s->blocks.push_back(block);
        }
        s->wake.notify_all();
    }
}

}  // namespace nuv::standin
