// The feature modules of the application, each named once: the command table takes their rows in this order,
// and set-up sets them up in it. A new feature module adds its line here.

#include "src/app/feature.hpp"
#include "src/config_packages/commands.hpp"
#include "src/ask/conversations.hpp"
#include "src/imports/commands.hpp"
#include "src/library/rows.hpp"
#include "src/media_preview/media.hpp"
#include "src/publishing/rows.hpp"
#include "src/quick_search/quick_search.hpp"
#include "src/settings/rows.hpp"
#include "src/sharing/rows.hpp"
#include "src/updates/commands.hpp"

namespace nuv::app {

std::span<const Feature> features() {
    static constexpr Feature list[] = {
        quick_search::FEATURE,   media_preview::FEATURE, share::FEATURE,    publishing::FEATURE,
        imports::FEATURE,        updates::FEATURE,       config_packages::FEATURE,
        settings::FEATURE,       library::FEATURE,       conversations::FEATURE,
    };
    return list;
}

}  // namespace nuv::app
