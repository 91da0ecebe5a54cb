// The wrappers of the client and shell commands: the application's own and quick search's and the media
// preview's (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/app/signatures.hpp"
#include "src/media_preview/signatures.hpp"
#include "src/quick_search/signatures.hpp"
#include "tools/records/module_unit.hpp"

namespace nuv::records {

template Module module_for<app::ClientModule>(Declarations&);
template Module module_for<app::ShellWindowsModule>(Declarations&);
template Module module_for<app::ShellLinksModule>(Declarations&);
template Module module_for<quick_search::Module>(Declarations&);
template Module module_for<media_preview::Module>(Declarations&);

}  // namespace nuv::records
