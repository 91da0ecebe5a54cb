#pragma once
// libvips as the photo code and the stand-in's image sources use it: started once per process, its error
// buffer as one text, and an image reference that is released with its owner.

#include <vips/vips.h>

#include <mutex>
#include <string>
#include <utility>

namespace nuv::imports {

inline void init_vips() {
    static std::once_flag once;
    std::call_once(once, [] { VIPS_INIT("nuv-davo"); });
}

// The library's error buffer as one line, and the buffer cleared.
inline std::string vips_failure() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? std::string("the image library could not read the image") : text;
}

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
