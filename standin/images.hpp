#pragma once
// Images and PDF pages for the interface's readers: an image file as an image source (a data: URL), and one
// page of a PDF file rendered to PNG with the number of pages. PDF pages are rendered by libvips's PDF loader
// (poppler).

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace nuv::standin {

// Larger files are refused: their source would not fit one reply.
inline constexpr std::uintmax_t MAX_IMAGE_BYTES = 40u * 1024 * 1024;
// A PDF page is drawn at twice its size in points (144 dots per inch), at most this many pixels a side.
inline constexpr double PDF_PAGE_SCALE = 2.0;
inline constexpr int MAX_PDF_PAGE_SIDE = 4096;

// The image as a data: URL. Formats that browsers show (PNG, JPEG, GIF, WebP, BMP, AVIF, SVG) keep their
// bytes, told by their content; any other format libvips reads (TIFF, HEIC, …) becomes PNG.
Result<std::string> image_source(const std::filesystem::path& file);

struct PdfPage {
    std::uint64_t pages = 0;
    std::string src;  // a data: URL of a PNG image
};

// Page `index` (from 0) of the PDF file.
Result<PdfPage> pdf_page(const std::filesystem::path& file, std::uint64_t index);

}  // namespace nuv::standin
