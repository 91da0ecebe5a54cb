/*
 * Turns image files and PDF pages into data: URLs. Both entry points read the whole file through
 * one size-checked reader. For an image, the leading bytes then decide the path: a browser format
 * is base64-encoded as it stands, anything else is decoded by libvips and encoded again as PNG. A
 * PDF page takes that same PNG step after its number has been checked against the page count.
 */
#include "standin/images.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "src/imports/files.hpp"
#include "src/imports/vips_image.hpp"
#include "standin/files.hpp"

namespace nuv::standin {

namespace fs = std::filesystem;

namespace {

using imports::Image;
using imports::init_vips;
using imports::vips_failure;

bool starts(std::string_view bytes, std::string_view prefix) { return bytes.starts_with(prefix); }

// The type of the formats a browser shows, told by the content (never by the name alone).
std::string_view shown_type(std::string_view bytes, const fs::path& file) {
    using namespace std::string_view_literals;
    if (starts(bytes, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts(bytes, "\xff\xd8\xff"sv)) return "image/jpeg";
    if (starts(bytes, "GIF87a") || starts(bytes, "GIF89a")) return "image/gif";
    // RIFF also wraps other media, so the tag after the four size bytes decides. The length check
    // comes first because substr throws when its start lies past the end.
    if (bytes.size() >= 12 && starts(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (starts(bytes, "BM")) return "image/bmp";
    // HEIC files carry the same "ftyp" box with another brand; they match nothing here and go on
    // to libvips.
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" && (bytes.substr(8, 4) == "avif" || bytes.substr(8, 4) == "avis"))
        return "image/avif";
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    // SVG has no fixed signature, so the extension and an early "<svg" tag must both agree.
    if (extension == ".svg" && bytes.substr(0, 4096).find("<svg") != std::string_view::npos) return "image/svg+xml";
    return {};
}

// The caller keeps ownership of `image`; only the reduced copy is owned here.
Result<std::string> png_source(VipsImage* image) {
    Image shown;
    const int side = std::max(vips_image_get_width(image), vips_image_get_height(image));
    VipsImage* current = image;
    if (side > MAX_PDF_PAGE_SIDE) {
        VipsImage* smaller = nullptr;
        // One factor serves both axes, so the proportions stay: 8192 x 2048 gives 0.5 and becomes
        // 4096 x 1024. Without the cast the integer division would give 0.
        if (vips_resize(image, &smaller, static_cast<double>(MAX_PDF_PAGE_SIDE) / side, nullptr) != 0)
            return fail(vips_failure());
        shown = Image(smaller);
        current = smaller;
    }
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_pngsave_buffer(current, &buffer, &length, "compression", 6, nullptr) != 0) return fail(vips_failure());
    std::string source = "data:image/png;base64," +
                         imports::base64_encode(std::string_view(static_cast<const char*>(buffer), length));
    // libvips allocated the buffer with GLib, so g_free releases it, once the base64 text has been
    // built from it.
    g_free(buffer);
    return source;
}

Result<std::string> read_limited(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return fail(fmt::format("文件不存在：{}", shown(file)));
    auto size = fs::file_size(file, ec);
    if (ec) return fail(Error(fmt::format("无法读取文件：{}", shown(file)), Error(ec.message())));
    // Checked before reading, so an oversized file never fills memory. Exactly 40 MiB still
    // passes.
    if (size > MAX_IMAGE_BYTES) return fail(fmt::format("文件过大，无法显示：{}", shown(file)));
    return read_file(file);
}

}  // namespace

Result<std::string> image_source(const fs::path& file) {
    // An explicit check: through NUV_TRY, g++ 12 warns (wrongly) that the string may be used uninitialized.
    auto bytes = read_limited(file);
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto type = shown_type(*bytes, file); !type.empty())
        return fmt::format("data:{};base64,{}", type, imports::base64_encode(*bytes));
    init_vips();
    // libvips reads from `bytes` without copying and decodes only when pixels are needed, so
    // `bytes` must outlive `image`. Sequential access suits the single top-to-bottom read.
    Image image(vips_image_new_from_buffer(bytes->data(), bytes->size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!image.p) {
        // libvips gathers error text until it is cleared; left there, it would turn up in a later
        // failure's message.
        vips_error_clear();
        return fail(fmt::format("不是可显示的图片：{}", shown(file)));
    }
    auto source = png_source(image.p);
    if (!source) return fail(Error(fmt::format("无法显示图片：{}", shown(file)), std::move(source.error())));
    return source;
}

Result<PdfPage> pdf_page(const fs::path& file, std::uint64_t index) {
    auto bytes = NUV_TRY(read_limited(file));
    if (!bytes.starts_with("%PDF-")) return fail(fmt::format("不是 PDF 文件：{}", shown(file)));
    init_vips();
    // The header of the first page tells the number of pages.
    Image first(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!first.p) return fail(Error(fmt::format("无法读取 PDF 文件：{}", shown(file)), Error(vips_failure())));
    int pages = 1;
    if (vips_image_get_typeof(first.p, "n-pages") && vips_image_get_int(first.p, "n-pages", &pages) != 0) pages = 1;
    // For a file of 3 pages, index 2 is the last accepted. The max keeps a negative count from
    // becoming huge when cast, and the check keeps the later cast of `index` to int in range.
    if (index >= static_cast<std::uint64_t>(std::max(pages, 1)))
        return fail(fmt::format("没有第 {} 页：文件共 {} 页", index + 1, pages));
    VipsImage* page = nullptr;
    // A page of 595 x 842 points comes out at about 1190 x 1684 pixels; a side above 2048 points
    // exceeds the limit and is reduced in png_source.
    if (vips_pdfload_buffer(bytes.data(), bytes.size(), &page, "page", static_cast<int>(index), "scale", PDF_PAGE_SCALE,
                            nullptr) != 0)
        return fail(Error(fmt::format("无法显示 PDF 第 {} 页", index + 1), Error(vips_failure())));
    Image rendered(page);
    auto source = png_source(rendered.p);
    if (!source) return fail(Error(fmt::format("无法显示 PDF 第 {} 页", index + 1), std::move(source.error())));
    return PdfPage{static_cast<std::uint64_t>(pages), std::move(*source)};
}

}  // namespace nuv::standin
