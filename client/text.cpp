#include "client/text.hpp"

#include <utf8proc.h>

namespace nuv::client {

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(bytes.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            out.append("\xEF\xBF\xBD");
            n = 1;
        } else {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        }
        p += n;
        left -= n;
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    constexpr std::string_view WS = " \t\n\r\v\f";
    auto first = text.find_first_not_of(WS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(WS) - first + 1);
}

}  // namespace nuv::client
