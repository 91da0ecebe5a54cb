#pragma once
// Semantic versions: the installers order an installed copy against this build with the service client's
// comparison, so that every part of the desktop orders versions by one rule.

#include "client/build_info.hpp"

namespace nuv::cli {

using client::compare_versions;
using client::Ordering;

}  // namespace nuv::cli
