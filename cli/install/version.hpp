#pragma once
// Semantic versions: parsing and precedence, for comparing an installed copy with this build.

#include <compare>
#include <string_view>

#include "core/error.hpp"

namespace nuv::cli {

// Orders two semantic versions by precedence (build metadata ignored); a text that is not a semantic
// version fails with "NUV 版本号无效".
Result<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace nuv::cli
