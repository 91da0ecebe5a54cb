#pragma once
// The media preview's commands as the interface sees them: the arguments each reads and what it answers.

#include <string>

#include "src/app/signature.hpp"

namespace nuv::media_preview::signatures {

using namespace app::rows;

inline constexpr auto OPEN_MEDIA_PREVIEW =
    local<NoValue>("open_media_preview", arg<std::string>("path"), arg<std::string>("id"));
inline constexpr auto CLOSE_MEDIA_PREVIEW = local<NoValue>("close_media_preview", arg<std::string>("id"));

inline constexpr auto ALL = make_pack(OPEN_MEDIA_PREVIEW, CLOSE_MEDIA_PREVIEW);

}  // namespace nuv::media_preview::signatures

namespace nuv::media_preview {

// The media preview: a module of the command table (app::ModuleList).
struct Module {
    static constexpr std::string_view NAME = "shell";
    static constexpr const auto& SIGNATURES = signatures::ALL;
    static const app::Feature& feature();
};

}  // namespace nuv::media_preview
