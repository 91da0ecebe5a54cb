/*
 * Turns the forwarded settings signatures into command rows and exposes the function that builds
 * them through the module's one static feature record.
 */
#include "src/settings/rows.hpp"

#include "src/app/rows.hpp"
#include "src/settings/signatures.hpp"

namespace nuv::settings {

std::vector<app::CommandRow> settings_rows() { return app::rows::service_rows(signatures::FORWARDED); }

}  // namespace nuv::settings

namespace nuv::settings {

const app::Feature& Module::feature() {
    static constexpr app::Feature feature{.name = "settings", .rows = settings_rows};
    return feature;
}

}  // namespace nuv::settings
