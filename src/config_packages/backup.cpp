#include "src/config_packages/backup.hpp"

namespace nuv::config_packages {

std::string backup_to_json(const Backup& backup) { return json::to_text(backup); }

std::expected<Backup, json::ReadError> json_as_backup(std::string_view text) {
    // Read as the settings section of a package is read (read_settings_package_text): every repeated key is
    // kept, so a known key given twice is refused at any depth, while the rules of a JSON value apply.
    auto doc = NUV_TRY(json::parse(text, json::ParseOptions{json::Duplicates::Keep, false}));
    return json::read_value<Backup>(std::move(doc), json::Source::Value);
}

}  // namespace nuv::config_packages
