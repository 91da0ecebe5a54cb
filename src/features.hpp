#pragma once
// The wiring list: every module of the command table, each named once. The command table takes their rows in
// this order, set-up sets them up in it, and tools/records writes the interface's command wrappers in it (the
// shell's wrappers are the application's shell commands with quick search's and the media preview's among
// them, as the interface has them). A new feature module adds its header and its entry here, and the records
// generator needs nothing more: tools/records/CMakeLists.txt reads both (an entry is named namespace::Type)
// and writes the generator's unit of each header.

#include "src/app/signatures.hpp"
#include "src/ask/signatures.hpp"
#include "src/config_packages/signatures.hpp"
#include "src/imports/signatures.hpp"
#include "src/library/signatures.hpp"
#include "src/media_preview/signatures.hpp"
#include "src/publishing/signatures.hpp"
#include "src/quick_search/signatures.hpp"
#include "src/settings/signatures.hpp"
#include "src/sharing/signatures.hpp"
#include "src/updates/signatures.hpp"

namespace nuv {

using FeatureModules = app::ModuleList<
    app::ClientModule, app::ShellWindowsModule, quick_search::Module, app::ShellLinksModule, media_preview::Module,
    settings::Module, conversations::Module, library::Module, share::Module, publishing::Module, imports::Module,
    updates::Module, config_packages::Module>;

}  // namespace nuv
