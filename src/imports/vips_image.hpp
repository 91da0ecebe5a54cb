#pragma once
// libvips as the stand-in's image sources use it, linked: started once per process, and its error buffer as
// one text (the desktop loads it when first needed: vips_library.hpp, with the image reference).

#include <vips/vips.h>

#include <mutex>
#include <string>

#include "src/imports/vips_library.hpp"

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


}  // namespace nuv::imports
