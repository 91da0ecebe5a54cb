#include "client/text.hpp"


namespace nuv::client {

std::string_view trim_white_space(std::string_view text) {
    constexpr std::string_view WS = " \t\n\r\v\f";
    auto first = text.find_first_not_of(WS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(WS) - first + 1);
}

}  // namespace nuv::client
