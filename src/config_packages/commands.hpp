#pragma once
// The commands of the backup panel: `export_config` gathers the configuration into a package file,
// `import_config` previews a package and applies it.
//
// `export_config` answers true when the file was written and false when the save dialog was closed. A site
// whose management key or read credential cannot be opened on this account is not carried without it; when
// any was left out, a written export answers {"written": true, "leftOut": [{"id", "code", "kind", "title"}]}
// instead of true.

#include <vector>

#include "src/app/feature.hpp"

namespace nuv::config_packages {

std::vector<app::CommandRow> config_package_rows();

asio::awaitable<app::CommandResult> export_config(std::shared_ptr<app::Call> call);
asio::awaitable<app::CommandResult> import_config(std::shared_ptr<app::Call> call);

// True while an import call runs; a second one is refused meanwhile.
bool import_in_progress();

}  // namespace nuv::config_packages
