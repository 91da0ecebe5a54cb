/*
 * Turns a command's arguments into a Markdown file whose https pictures point at local copies.
 * save_channel_document checks the arguments, has localize_document_images store the pictures and
 * rewrite the text, then chooses between a new file, a replacement and a copy beside the old one.
 * Pictures become jobs that up to four threads take from one atomic counter; each thread writes
 * its own result slot, and the slots are read after the threads have joined. Files are staged
 * first and committed under their final name last.
 */
#include "src/publishing/documents.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client/share/files.hpp"
#include "core/file.hpp"
#include "src/publishing/images.hpp"
#include "src/publishing/markdown_images.hpp"
#include "src/publishing/records.hpp"
#include "src/publishing/subscriptions.hpp"

namespace nuv::publishing {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t TEXT_LIMIT = 5 * 1024 * 1024;
constexpr std::size_t NAME_LIMIT = 240;
constexpr unsigned PARALLEL_IMAGES = 4;
// Has to cover the kind names check_image_bytes returns: a stored picture of a kind absent here
// would not be found again, and its new download would fail on the taken name.
constexpr const char* FORMATS[] = {"jpg", "png", "gif", "webp", "avif"};

bool is_hex_digits(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Writes `bytes` to a staged file for `target`, flushed; the file is abandoned unless committed.
Result<StagedFile> staged_with(const fs::path& target, std::string_view bytes) {
    auto file = StagedFile::open(target, FileOptions{.mode = 0644});
    if (!file) return fail(file.error().error());
    if (auto w = file->write(bytes); !w) return fail(w.error().error());
    return std::move(*file);
}

// Puts the staged file under `target` (in its folder), never over a file that appeared under that name.
Result<void> commit_new_as(StagedFile& file, const fs::path& target) {
    auto placed = file.commit_new(target);
    if (!placed) return fail(placed.error().error());
    if (!*placed) return fail(os_error(EEXIST));
    return {};
}

struct ImageJob {
    std::string address;
    std::vector<ImageRange> ranges;
    fs::path assets;
    ImageFetchClient client;
    std::optional<std::string> media_url;  // set for a picture of this channel's own media store
    std::optional<std::string> credential;
};

using JobResult = std::expected<std::string, ImageFetchError>;

// Leaves `http` false, so image_failure_text prints the error's own message instead of 连接失败.
ImageFetchError local_failure(Error e) { return ImageFetchError{std::move(e)}; }

// The file name is the digest of the address plus the kind, so a picture stored by an earlier save
// is found without a request. A returned error costs the document this one picture, while an
// exception makes the worker stop the whole document.
JobResult localize_subscription_image(const ImageJob& job, const ChannelEnvironment& env) {
    const std::string digest = sha256_hex(job.address);
    for (const char* format : FORMATS) {
        const fs::path stored = job.assets / fmt::format("{}.{}", digest, format);
        std::error_code ec;
        // Examines the entry itself, not a link's target, so a symbolic link is refused below as
        // not regular. A missing file just means trying the next format.
        auto st = fs::symlink_status(stored, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(local_failure(client::io_error(ec)));
        if (!fs::exists(st)) continue;
        if (st.type() != fs::file_type::regular) return std::unexpected(local_failure(Error("本地图片文件异常")));
        auto size = fs::file_size(stored, ec);
        if (ec) return std::unexpected(local_failure(client::io_error(ec)));
        if (size > IMAGE_LIMIT) return std::unexpected(local_failure(Error("本地图片文件异常")));
        auto bytes = read_file_limited(stored, IMAGE_LIMIT);
        if (!bytes) return std::unexpected(local_failure(std::move(bytes.error())));
        // A stored file is checked like a download, since it may have changed on disk; PNG data
        // under a .jpg name is refused rather than linked.
        auto kind = check_image_bytes(*bytes);
        if (!kind) return std::unexpected(local_failure(std::move(kind.error())));
        if (*kind != format) return std::unexpected(local_failure(Error("本地图片格式异常")));
        return stored.filename().string();
    }

    ImageFetch fetched;
    if (job.media_url) {
        client::HttpRequest request;
        request.url = *job.media_url;
        if (job.credential) request.headers.push_back({"Authorization", "Bearer " + *job.credential});
        fetched = fetch_remote_image(*job.client, std::move(request));
        // The last path segment of a media address is the digest of the content, so other bytes
        // are refused even when they form a valid picture.
        if (fetched && !job.address.ends_with("/" + sha256_hex(fetched->bytes)))
            fetched = std::unexpected(ImageFetchError{Error("图片校验失败")});
    } else {
        auto cache = client::parse_url(fmt::format("{}/api/images/{}", env.public_origin, digest));
        ImageFetch from_cache = cache ? download_public_image(*job.client, *cache)
                                      : ImageFetch(std::unexpected(ImageFetchError{cache.error()}));
        if (from_cache) {
            fetched = std::move(from_cache);
        } else {
            auto own = client::parse_url(job.address);
            if (!own) return std::unexpected(ImageFetchError{std::move(own.error())});
            fetched = download_public_image(*job.client, *own);
            if (!fetched) {
                ImageFetchError second = std::move(fetched.error());
                // The second failure keeps its own `http` and `status`, so image_failure_text
                // shows this combined text only when that failure is not an HTTP one; a 404 from
                // the site still prints as "404 Not Found".
                second.error = Error(fmt::format("图片缓存不可用（{}），原站下载失败", error_to_string(from_cache.error().error)),
                                     std::move(second.error));
                return std::unexpected(std::move(second));
            }
        }
    }
    if (!fetched) return std::unexpected(std::move(fetched.error()));

    // The extension follows the kind found in the bytes: an address ending in .jpg that delivers
    // PNG data is stored as .png.
    const std::string name = fmt::format("{}.{}", digest, fetched->kind);
    auto temp = staged_with(job.assets / name, fetched->bytes);
    if (!temp) return std::unexpected(local_failure(std::move(temp.error())));
    if (auto c = commit_new_as(*temp, job.assets / name); !c) return std::unexpected(local_failure(std::move(c.error())));
    return name;
}

// The name becomes a single path component, so separators and the colon are refused. The
// leading-dot rule also excludes a bare ".md"; "Notes.MD" passes, because the ending is compared
// in lower case.
bool is_document_name(std::string_view name) {
    if (name.empty() || name.size() > NAME_LIMIT || name.front() == '.' || name.size() < 3) return false;
    std::string ext(name.substr(name.size() - 3));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".md") return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) return false;
        // In UTF-8 the control characters U+0080 to U+009F are the byte 0xC2 followed by 0x80 to
        // 0x9F, so finding them takes two bytes.
        if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9f)
            return false;
    }
    return true;
}

bool is_document_text(std::string_view text) {
    return text.size() <= TEXT_LIMIT && text.find('\0') == std::string_view::npos;
}

// Cuts `stem` to at most `limit` bytes at a character boundary.
std::string_view cut_stem(std::string_view stem, std::size_t limit) {
    if (stem.size() <= limit) return stem;
    // `limit` is below the size here, so stem[cut] exists. With "ab" plus a three-byte character
    // and a limit of 4, bytes 4 and 3 are continuation bytes, and the cut moves back to 2.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xc0) == 0x80) --cut;
    return stem.substr(0, cut);
}

}  // namespace

Result<LocalizedDocument> localize_document_images(std::string_view text, const fs::path& document_folder,
                                                   std::string_view channel, std::string_view origin,
                                                   const std::optional<std::string>& credential,
                                                   const ChannelEnvironment& env) {
    auto entries = collect_markdown_images(text);
    std::erase_if(entries, [](const ImageOccurrences& e) { return !e.destination.starts_with("https://"); });
    if (entries.empty()) return LocalizedDocument{std::string(text), 0};

    const fs::path assets = document_folder / "assets";
    std::error_code ec;
    fs::create_directories(assets, ec);
    // An existing entry of another type is let through so that the check below reports it; that
    // check also refuses a symbolic link, even one to a directory.
    if (ec && ec != std::errc::file_exists) return fail(client::io_error(ec));
    auto st = fs::symlink_status(assets, ec);
    if (ec) return fail(client::io_error(ec));
    if (st.type() != fs::file_type::directory) return fail("图片目录异常");

    auto client = NUV_TRY(build_image_fetch_client(env.fetch));

    // The read credential goes only to the site's own media store over https, or to the local test site.
    const bool credential_allowed = origin.starts_with("https://") || (env.test_origin && origin == *env.test_origin);
    // Media addresses are recognised by the public origin but requested from `origin`, which may
    // be the test site. A tail other than 64 hex digits makes it an ordinary public picture.
    const std::string media_prefix = fmt::format("{}/{}/media/", env.public_origin, channel);
    std::vector<ImageJob> jobs;
    for (ImageOccurrences& e : entries) {
        ImageJob job{e.destination, std::move(e.ranges), assets, client, std::nullopt, std::nullopt};
        if (e.destination.starts_with(media_prefix)) {
            std::string_view digits = std::string_view(e.destination).substr(media_prefix.size());
            if (digits.size() == 64 && is_hex_digits(digits)) {
                job.media_url = fmt::format("{}/{}/media/{}", origin, channel, digits);
                if (credential_allowed) job.credential = credential;
            }
        }
        jobs.push_back(std::move(job));
    }

    std::vector<std::optional<JobResult>> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::optional<std::string> task_failure;
    auto worker = [&] {
        // Each increment hands out one index, so no two workers take the same job; the counter may
        // run past the end, which the bound absorbs.
        for (std::size_t i; (i = next++) < jobs.size();) {
            try {
                results[i] = localize_subscription_image(jobs[i], env);
            } catch (const std::exception& e) {
                std::lock_guard lock(failure_mutex);
                if (!task_failure) task_failure = e.what();
                next = jobs.size();
            }
        }
    };
    {
        // The jthread destructors join at the closing brace, so the code below reads settled
        // results. Two jobs start two workers, ten start four.
        std::vector<std::jthread> workers;
        for (unsigned w = 0; w < std::min<std::size_t>(PARALLEL_IMAGES, jobs.size()); ++w) workers.emplace_back(worker);
    }
    // Has to come before the loop below: after an exception some slots may be empty, and
    // dereferencing them would be undefined.
    if (task_failure) return fail(*task_failure);

    LocalizedDocument out;
    std::vector<Replacement> replacements;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const JobResult& r = *results[i];
        if (r) {
            // One download serves each place the address occurs. A range takes in what follows the
            // "]" of the picture's text, so an inline target and a reference label both become a
            // parenthesised local path.
            for (const ImageRange& range : jobs[i].ranges)
                replacements.push_back({range.start, range.end, fmt::format("(assets/{})", *r)});
        } else {
            *env.err << "订阅图片下载失败：" << image_failure_text(r.error()) << "\n";
            ++out.missing_images;
        }
    }
    out.text = apply_replacements(std::string(text), std::move(replacements));
    return out;
}

// The order matters: caller and argument checks, then pictures, then the staged text, then the
// decision about the target. A bad argument thus costs no download.
Result<json::Value> save_channel_document(json::CommandArgs& args, const Caller& caller, const ChannelEnvironment& env) {
    auto channel = json::string_command_arg(args, "channel");
    if (!channel) return fail(std::move(channel.error()));
    auto folder = json::string_command_arg(args, "folder");
    if (!folder) return fail(std::move(folder.error()));
    auto local_path = NUV_TRY(json::string_command_arg(args, "localPath"));
    auto name = json::string_command_arg(args, "name");
    if (!name) return fail(std::move(name.error()));
    auto body = json::string_command_arg(args, "body");
    if (!body) return fail(std::move(body.error()));
    auto previous = json::optional_string_command_arg(args, "previous");
    if (!previous) return fail(std::move(previous.error()));
    auto origin = json::string_command_arg(args, "origin");
    if (!origin) return fail(std::move(origin.error()));
    auto credential = json::optional_string_command_arg(args, "credential");
    if (!credential) return fail(std::move(credential.error()));

    NUV_TRY(check_subscription_target(caller, *channel, *folder));
    // Everything the arguments alone decide is checked before any folder is created or picture stored.
    if (*origin != env.public_origin && !(env.test_origin && *origin == *env.test_origin)) return fail("无效的订阅服务");
    if (!is_document_name(*name) || !is_document_text(*body)) return fail("无效 Markdown 文件");

    auto folders = NUV_TRY(resolve_document_folder(*channel, *folder, fs::path(local_path), env));
    auto localized = NUV_TRY(localize_document_images(*body, folders.folder, *channel, *origin, *credential, env));
    const std::string& text = localized.text;
    // The rewritten addresses may have made the text longer.
    if (!is_document_text(text)) return fail("无效 Markdown 文件");
    for (const fs::path& dir : {folders.parent, folders.folder})
        NUV_TRY(ensure_real_directory(dir));

    const fs::path target = folders.folder / *name;
    auto temp = NUV_TRY(staged_with(target, text));
    const std::string digest = sha256_hex(text);
    auto answer = [&](std::string stored) {
        return json::to_value(
            SavedChannelDocument{std::move(stored), digest, static_cast<std::uint64_t>(localized.missing_images)});
    };

    std::error_code ec;
    auto st = fs::symlink_status(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(client::io_error(ec));
    if (!fs::exists(st)) {
        NUV_TRY(commit_new_as(temp, target));
        return answer(*name);
    }
    if (st.type() != fs::file_type::regular) return fail("订阅文件异常");
    auto existing = NUV_TRY(read_file_limited(target));
    // Saving the same text twice succeeds without touching the file, whatever `previous` says.
    if (existing == text) return answer(*name);
    // A match means the file still holds the text the caller knows, so it may be replaced. Without
    // `previous`, or after an edit, the file stays as it is.
    if (*previous && *previous == sha256_hex(existing)) {
        if (auto c = temp.commit(); !c) return fail(c.error().error());
        return answer(*name);
    }

    // The file is the user's now: the new text goes beside it.
    const std::string_view stem = std::string_view(*name).substr(0, name->size() - 3);
    const std::string short_digest = digest.substr(0, 12);
    // Ends at the first free name or at a regular file already holding this text, so repeating the
    // save adds no copies. With a digest starting 0123456789ab, Guide.md is tried as
    // Guide-0123456789ab.md, then as Guide-0123456789ab-2.md.
    for (std::uint64_t n = 1;; ++n) {
        const std::string suffix = n == 1 ? fmt::format("-{}.md", short_digest) : fmt::format("-{}-{}.md", short_digest, n);
        // The suffix stays whole and the stem is cut: the first suffix takes 16 bytes, leaving 224
        // of the 240 for the stem.
        const std::string candidate = std::string(cut_stem(stem, NAME_LIMIT - suffix.size())) + suffix;
        const fs::path path = folders.folder / candidate;
        auto cst = fs::symlink_status(path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return fail(client::io_error(ec));
        if (!fs::exists(cst)) {
            NUV_TRY(commit_new_as(temp, path));
            return answer(candidate);
        }
        if (cst.type() == fs::file_type::regular) {
            auto bytes = NUV_TRY(read_file_limited(path));
            if (bytes == text) return answer(candidate);
        }
    }
}

}  // namespace nuv::publishing
