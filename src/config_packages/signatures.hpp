#pragma once
// The backup panel's commands as the interface sees them: the arguments each reads and what it answers.
// config_package_rows() builds the rows from these; tools/records writes the interface's wrappers from them.

#include "src/app/signature.hpp"
#include "src/config_packages/apply.hpp"
#include "src/config_packages/records.hpp"

namespace nuv::config_packages::signatures {

using namespace app::rows;

// True when the package was written, false when the save dialog was cancelled; the sites it had to leave out
// (their keys cannot be opened here) turn a written true into an `ExportWritten` that names them.
inline constexpr auto EXPORT_CONFIG =
    local<OneOf<bool, ExportWritten>>("export_config", arg<std::string>("password"), arg<bool>("gallery"), arg<bool>("discover"),
                arg<bool>("discoverFirst"));
// Without a selection the preview (or the password question); with one, the package applied.
inline constexpr auto IMPORT_CONFIG =
    local<OneOf<ImportNeedsPassword, ImportPreview, ImportApplied>>("import_config", arg<std::string>("path"),
                                                                      arg<std::string>("password"),
                                                                      optional_arg<Selection>("selection"));

inline constexpr auto ALL = make_pack(EXPORT_CONFIG, IMPORT_CONFIG);

}  // namespace nuv::config_packages::signatures

namespace nuv::config_packages {

// The configuration packages: a module of the command table (app::ModuleList).
struct Module {
    static constexpr std::string_view NAME = "config";
    static constexpr const auto& SIGNATURES = signatures::ALL;
    static const app::Feature& feature();
};

}  // namespace nuv::config_packages
