#include "src/settings/rows.hpp"

#include "src/app/rows.hpp"
#include "src/settings/signatures.hpp"

namespace nuv::settings {

std::vector<app::CommandRow> settings_rows() { return app::rows::service_rows(signatures::FORWARDED); }

}  // namespace nuv::settings
