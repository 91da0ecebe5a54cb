#pragma once
// The web server's compressed forms of the interface's files: Brotli or gzip as the browser accepts them,
// made once per file content and kept while the server runs.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nuv::standin {

// The content coding to send for a request's Accept-Encoding: "br" when it accepts Brotli, else "gzip" when
// it accepts gzip, else nothing. A coding listed with q=0 is refused; "*" stands for any coding not listed.
std::optional<std::string_view> chosen_encoding(std::string_view accept_encoding);

// Whether a file of that content type is worth compressing (text of any kind, scripts, JSON, SVG, wasm;
// not images, fonts or archives, which are compressed already).
bool compressible_type(std::string_view content_type);

// The kept forms. `encoded` answers the body compressed with `encoding` ("br" or "gzip") for the file at
// `key` whose content is `body`: made the first time, taken from the store while the content stays the
// same; nothing when compressing fails or saves nothing. Safe to call from several threads.
class EncodedFiles {
public:
    EncodedFiles();
    ~EncodedFiles();
    EncodedFiles(const EncodedFiles&) = delete;
    EncodedFiles& operator=(const EncodedFiles&) = delete;

    std::shared_ptr<const std::string> encoded(const std::string& key, std::string_view body, std::string_view encoding);

private:
    struct Store;
    std::unique_ptr<Store> store_;
};

// One form made directly: Brotli at the quality the desktop packs its assets with, gzip at zlib's default
// level. Nothing when the library fails.
std::optional<std::string> brotli_compress(std::string_view body);
std::optional<std::string> gzip_compress(std::string_view body);

}  // namespace nuv::standin
