#pragma once
// Inline media preview: the registry of the local audio and video files that the page plays, its two
// commands and the "nuv-media" scheme that serves their bytes in ranges of at most 2 MiB.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/shell/shell.hpp"
#include "src/app/feature.hpp"

namespace nuv::media_preview {

using app::App;
using app::Call;
using app::CommandResult;

inline constexpr std::string_view MEDIA_SCHEME = "nuv-media";
inline constexpr std::uint64_t MEDIA_ANSWER_LIMIT = 2097152;
inline constexpr std::string_view MEDIA_UNSUPPORTED = "不支持此文件格式";
inline constexpr std::string_view MEDIA_UNAVAILABLE = "原文件不可用";
inline constexpr std::string_view MEDIA_BAD_AUTHORIZATION = "NUV 服务返回了无效的授权路径";

// One registered file: the read handle opened at registration and the length it had then. The handle is
// closed when the last holder lets go, so a request that is reading keeps it open past a close.
struct MediaPreviewEntry {
    std::string content_type;
    int fd = -1;
    std::uint64_t size = 0;
    MediaPreviewEntry(std::string type, int file, std::uint64_t length)
        : content_type(std::move(type)), fd(file), size(length) {}
    ~MediaPreviewEntry();
    MediaPreviewEntry(const MediaPreviewEntry&) = delete;
};

class Previews {
public:
    void insert(std::string id, std::shared_ptr<const MediaPreviewEntry> entry);
    void remove(const std::string& id);
    std::shared_ptr<const MediaPreviewEntry> find(std::string_view id) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const MediaPreviewEntry>> entries_;
};

// The content type of a media path by its extension, or nothing.
std::optional<std::string_view> media_content_type(std::string_view path);

// Registers an authorised path under an id (the file checks and the open of `open_media_preview` after the
// service's authorisation).
std::expected<void, std::string> register_media_file(Previews& previews, std::string id, const std::string& path);

// The answer to one request of the scheme.
shell::SchemeResponse serve_media(const Previews& previews, const shell::SchemeRequest& request);

// The scheme's handler: answers from the blocking pool.
void media_scheme_request(App& app, shell::SchemeRequest request, shell::SchemeResponder responder);

// The application's registry of previews.
std::shared_ptr<Previews> previews(App& app);

std::vector<app::CommandRow> media_preview_rows();

asio::awaitable<CommandResult> open_media_preview(std::shared_ptr<Call> call);
CommandResult close_media_preview(Call& call);

}  // namespace nuv::media_preview
