#pragma once
// libvips for the desktop's own image work (photo attachments, images of published pages), loaded the first
// time an image is read or written. Linked to the program, its two dozen libraries were loaded and relocated
// at every start (about 40 ms before the program's first line, and 6 MB), for work many sessions never do.
// The functions keep their libvips types; only the ones the program calls are looked up.

#include <vips/vips.h>

#include <string>
#include <utility>

#include "core/error.hpp"

namespace nuv::imports {

#define NUV_VIPS_FUNCTIONS(X)                                                                              \
    X(init) X(error_buffer) X(error_clear) X(error) X(image_new_from_buffer) X(image_get_width)             \
    X(image_get_height) X(image_get_bands) X(image_get_format) X(image_copy_memory) X(resize) X(colourspace) \
    X(extract_band) X(cast_uchar) X(jpegsave_buffer) X(pngsave_buffer) X(pngload_buffer) X(jpegload_buffer)  \
    X(gifload_buffer) X(webpload_buffer)

struct VipsLibrary {
#define NUV_VIPS_MEMBER(name) decltype(&::vips_##name) name = nullptr;
    NUV_VIPS_FUNCTIONS(NUV_VIPS_MEMBER)
#undef NUV_VIPS_MEMBER

    // The library's error buffer as one line, and the buffer cleared; `otherwise` when it is empty.
    std::string failure(std::string otherwise = "the image library could not read the image") const;
};

// The library, loaded and started once per process (any thread); the error says why it could not be.
Result<const VipsLibrary*> vips_library();

// An image reference that is released with its owner.
struct Image {
    VipsImage* p = nullptr;
    Image() = default;
    explicit Image(VipsImage* i) : p(i) {}
    Image(Image&& o) noexcept : p(o.p) { o.p = nullptr; }
    Image& operator=(Image&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() {
        if (p) g_object_unref(p);
    }
};

}  // namespace nuv::imports
