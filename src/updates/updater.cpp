#include "src/updates/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>

#include "src/config/app_config.hpp"

namespace nuv::updates {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t MAX_PACKAGE = std::uint64_t{2} << 30;
constexpr std::uint64_t RESERVE_LIMIT = std::uint64_t{256} << 20;

Error os_error(std::string message, int err = errno) { return Error(std::move(message), Error(std::strerror(err))); }

std::optional<std::uint64_t> content_length(const std::vector<client::Header>& headers) {
    for (const auto& [name, value] : headers) {
        if (name != "content-length") continue;
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

// A package entry's path: relative, every component a plain name.
bool plain_relative(std::string_view name, bool allow_trailing_slash) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
    if (allow_trailing_slash && name.back() == '/') name.remove_suffix(1);
    while (true) {
        auto slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        name.remove_prefix(slash + 1);
    }
}

struct Archive {
    zip_t* handle = nullptr;
    ~Archive() {
        if (handle) zip_discard(handle);
    }
};

Result<std::string> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) return fail(Error("cannot read the update package", Error(zip_strerror(archive))));
    std::string out(size, '\0');
    zip_int64_t got = size ? zip_fread(file, out.data(), size) : 0;
    const bool ok = got >= 0 && static_cast<zip_uint64_t>(got) == size;
    std::string why = ok ? "" : zip_file_strerror(file);
    zip_fclose(file);
    if (!ok) return fail(Error("cannot read the update package", Error(why.empty() ? "short entry" : why)));
    return out;
}

Result<void> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(os_error(fmt::format("cannot write {}", path.string())));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(os_error(fmt::format("cannot write {}", path.string()), err));
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (!synced) return fail(os_error(fmt::format("cannot write {}", path.string()), err));
    return {};
}

}  // namespace

UpdaterSettings build_updater_settings() {
    UpdaterSettings out;
    const auto context = config::build_application_context();
    out.current_version = context.version;
    if (auto updater = context.plugins.find("updater"); updater != context.plugins.end()) {
        if (const json::Value* key = updater->second.find("pubkey"); key && key->is_string())
            out.public_key = key->as_string();
        if (const json::Value* signed_version = updater->second.find("requireSignedVersion");
            signed_version && signed_version->is_bool())
            out.require_signed_version = signed_version->as_bool();
    }
    return out;
}

Result<Updater> Updater::create(const UpdaterSettings& settings, UpdateEnvironment env) {
    const std::string& text = env.public_key ? *env.public_key : settings.public_key;
    if (client::trim_unicode_white_space(text).empty()) return fail("此版本未配置更新签名公钥，无法安装更新");
    auto key = read_public_key(text);
    if (!key) return fail(key.error());
    return Updater(settings, *key, std::move(env));
}

Result<std::optional<UpdateRecord>> Updater::check() const {
    if (endpoints_.empty()) return fail("no update manifest address is set");
    const UpdateClient client = make_update_client(settings_.current_version, timeout_, proxy_, env_);
    auto manifest = fetch_manifest(client, endpoints_.front());
    if (!manifest) return fail(manifest.error());
    auto running = client::parse_semantic_version(settings_.current_version);
    if (!running) return fail(Error("当前版本号无效", running.error()));
    auto release = release_version(manifest->version);
    if (!release) return fail(release.error());
    if (client::version_precedence(*release, *running) != client::Ordering::Higher) return std::optional<UpdateRecord>{};
    auto entry = manifest->platforms.find(std::string(platform_key()));
    if (entry == manifest->platforms.end())
        return fail(fmt::format("the release has no package for the platform {}", platform_key()));
    if (!entry->second.signature || entry->second.signature->empty())
        return fail(fmt::format("the release package for {} carries no signature", platform_key()));
    return std::optional{UpdateRecord{release->text(), entry->second.url, *entry->second.signature, timeout_}};
}

Result<void> Updater::verify(const UpdateRecord& update, std::string_view bytes) const {
    auto verified = verify_signature(key_, update.signature, bytes);
    if (!verified) return fail(verified.error());
    if (settings_.require_signed_version) {
        auto named = signed_version(verified->trusted_comment);
        if (!named || client::trim_unicode_white_space(*named) != update.version)
            return fail(fmt::format("the signature was not made for version {}", update.version));
    }
    return {};
}

Result<std::shared_ptr<const std::string>> Updater::download(const UpdateRecord& update, const ChunkCallback& on_chunk,
                                                             const std::function<void()>& on_finished) const {
    const UpdateClient client = make_update_client(settings_.current_version, update.download_limit, proxy_, env_);
    auto bytes = std::make_shared<std::string>();
    std::optional<std::uint64_t> total;
    client::HttpRequest request;
    request.url = update.download_url;
    request.headers.emplace_back("Accept", "application/octet-stream");
    request.max_body = MAX_PACKAGE;
    request.read_body_for = [](long status) { return status >= 200 && status <= 299; };
    request.on_reply = [&](long, const std::vector<client::Header>& headers) {
        total = content_length(headers);
        // The announced length is the server's word: room for it is made only up to a modest size.
        if (total) bytes->reserve(std::min<std::uint64_t>(*total, RESERVE_LIMIT));
    };
    request.on_body = [&](std::span<const std::uint8_t> piece) {
        if (bytes->size() + piece.size() > MAX_PACKAGE) return false;
        bytes->append(reinterpret_cast<const char*>(piece.data()), piece.size());
        if (on_chunk) on_chunk(piece.size(), total);
        return true;
    };
    auto reply = client.get(std::move(request));
    if (!reply) return fail(reply.error());
    if (reply->status < 200 || reply->status > 299)
        return fail(fmt::format("the download failed with HTTP status {}", reply->status));
    if (total && bytes->size() != *total)
        return fail(fmt::format("the download ended after {} of {} bytes", bytes->size(), *total));
    if (on_finished) on_finished();
    if (auto ok = verify(update, *bytes); !ok) return fail(ok.error());
    return std::shared_ptr<const std::string>(std::move(bytes));
}

StagedUpdate::StagedUpdate(StagedUpdate&& other) noexcept
    : staging_(std::move(other.staging_)), program_folder_(std::move(other.program_folder_)) {
    other.staging_.clear();
}

StagedUpdate& StagedUpdate::operator=(StagedUpdate&& other) noexcept {
    if (this != &other) {
        this->~StagedUpdate();
        staging_ = std::move(other.staging_);
        program_folder_ = std::move(other.program_folder_);
        other.staging_.clear();
    }
    return *this;
}

StagedUpdate::~StagedUpdate() {
    if (staging_.empty()) return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
}

Result<void> StagedUpdate::install() {
    if (staging_.empty()) return fail("the update is already installed");
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, program_folder_.c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
            return fail(os_error(fmt::format("cannot replace the program folder {}", program_folder_.string()), err));
        // A file system without exchange: move the old folder aside, the new one in, and back on failure.
        std::string aside = (program_folder_.parent_path() / ".tmpXXXXXX").string();
        if (::mkdtemp(aside.data()) == nullptr)
            return fail(os_error(fmt::format("cannot replace the program folder {}", program_folder_.string())));
        if (::rename(program_folder_.c_str(), aside.c_str()) != 0) {
            const int e = errno;
            ::rmdir(aside.c_str());
            return fail(os_error(fmt::format("cannot replace the program folder {}", program_folder_.string()), e));
        }
        if (::rename(staging_.c_str(), program_folder_.c_str()) != 0) {
            const int e = errno;
            if (::rename(aside.c_str(), program_folder_.c_str()) != 0)
                std::cerr << "update: the old program folder stays at " << aside << ": " << std::strerror(errno) << "\n";
            return fail(os_error(fmt::format("cannot replace the program folder {}", program_folder_.string()), e));
        }
        staging_ = aside;  // now the old files, deleted below
    }
    std::error_code ec;
    fs::remove_all(staging_, ec);
    if (ec) std::cerr << "update: the old program files stay at " << staging_ << ": " << ec.message() << "\n";
    staging_.clear();
    return {};
}

Result<StagedUpdate> stage_update(std::string_view package, const fs::path& program_folder) {
    struct stat folder_stat{};
    if (::stat(program_folder.c_str(), &folder_stat) != 0 || !S_ISDIR(folder_stat.st_mode))
        return fail(os_error(fmt::format("the program folder {} cannot be read", program_folder.string())));
    std::string temp = (program_folder.parent_path() / ".tmpXXXXXX").string();
    if (::mkdtemp(temp.data()) == nullptr)
        return fail(os_error(fmt::format("cannot create the update folder beside {}", program_folder.string())));
    StagedUpdate staged(temp, program_folder);
    const fs::path root(temp);
    if (::chmod(temp.c_str(), folder_stat.st_mode & 07777) != 0)
        return fail(os_error(fmt::format("cannot write {}", temp)));

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    Archive archive;
    if (source) archive.handle = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive.handle) {
        if (source) zip_source_free(source);
        Error cause(zip_error_strerror(&error));
        zip_error_fini(&error);
        return fail(Error("the update package is not a ZIP archive", std::move(cause)));
    }
    zip_error_fini(&error);

    std::vector<std::pair<fs::path, std::string>> links;  // made last, so that no entry is written through one
    const zip_int64_t count = zip_get_num_entries(archive.handle, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.handle, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            return fail(Error("cannot read the update package", Error(zip_strerror(archive.handle))));
        const std::string_view name(st.name);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive.handle, i, 0, &system, &attributes);
        const mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        const bool folder = name.ends_with('/') || S_ISDIR(mode);
        if (!plain_relative(name, folder)) return fail(fmt::format("the update package holds an unsafe path: {}", name));
        const fs::path target = root / fs::path(std::string(folder ? name.substr(0, name.size() - 1) : name));
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(Error(fmt::format("cannot write {}", target.string()), Error(ec.message())));
        if (folder) {
            fs::create_directories(target, ec);
            if (ec) return fail(Error(fmt::format("cannot write {}", target.string()), Error(ec.message())));
            continue;
        }
        if (st.size > MAX_PACKAGE) return fail(fmt::format("the update package entry {} is too large", name));
        auto bytes = read_entry(archive.handle, i, st.size);
        if (!bytes) return fail(bytes.error());
        if (S_ISLNK(mode)) {
            // Shared libraries name their versions through links; a link must stay inside the package.
            if (!plain_relative(*bytes, false))
                return fail(fmt::format("the update package holds a link that leaves it: {}", name));
            links.emplace_back(target, std::move(*bytes));
            continue;
        }
        if (mode != 0 && !S_ISREG(mode)) return fail(fmt::format("the update package holds a special file: {}", name));
        const mode_t permissions = mode != 0 ? (mode & 0777) : 0644;
        if (auto r = write_new_file(target, *bytes, permissions); !r) return fail(r.error());
    }
    for (const auto& [path, to] : links)
        if (::symlink(to.c_str(), path.c_str()) != 0) return fail(os_error(fmt::format("cannot write {}", path.string())));

    struct stat program{};
    const fs::path program_file = root / PROGRAM_FILE;
    if (::lstat(program_file.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || !(program.st_mode & S_IXUSR))
        return fail(fmt::format("the update package holds no program file {}", PROGRAM_FILE));
    return staged;
}

}  // namespace nuv::updates
