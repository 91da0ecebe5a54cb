// The modules of the command wrappers in the wiring list's order, and the operations that the views send only
// in browser mode (see commands.hpp).
#include "tools/records/commands.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

#include "protocol/documents.hpp"
#include "src/features.hpp"

// Included after the list, so that a name read otherwise than the list means it names another type here and
// the check below fails.
#include "feature_modules.hpp"

namespace nuv::records {

// The modules' units are written from the list as tools/records/CMakeLists.txt read it.
static_assert(std::is_same_v<ListedModules, FeatureModules>,
              "tools/records/CMakeLists.txt read the wiring list of src/features.hpp otherwise than it stands: "
              "FeatureModules must stand as `app::ModuleList<namespace::Type, ...>`");

namespace browser {
namespace op = protocol::operation;
using namespace app::rows;
// The operations that the views send only in browser mode, to the local service's web server; the desktop has
// no command for them.
inline constexpr auto OPERATIONS = make_pack(
    // The folder under which the browser may create folders and upload, or none.
    local<std::optional<std::string>>("web_library"),
    local<NotRead>("create_web_folder", arg<std::string>("name"), optional_arg<std::string>("parent")),
    // The paths of the removed files.
    forward<op::RemovedFiles, std::vector<std::string>>("removed_files"),
    forward<op::RemoveIndexedFile>("remove_indexed_file", req("path", &op::RemoveIndexedFile::path)),
    forward<op::RestoreRemovedFile>("restore_removed_file", req("path", &op::RestoreRemovedFile::path)),
    forward<op::GetAccess, protocol::Access>("get_access"));
}  // namespace browser

Module browser_module(Declarations& d) {
    Module m = module_of(d, "browser", browser::OPERATIONS);
    m.renames.clear();  // the web server's own operations: browser mode sends them as they are named
    return m;
}

std::vector<Module> command_modules(Declarations& d) {
    std::vector<Module> modules;
    auto add = [&](Module m) {
        if (modules.empty() || modules.back().name != m.name) return modules.push_back(std::move(m));
        Module& part = modules.back();
        std::ranges::move(m.commands, std::back_inserter(part.commands));
        std::ranges::move(m.renames, std::back_inserter(part.renames));
    };
    [&]<class... M>(app::ModuleList<M...>) { (add(module_for<M>(d)), ...); }(FeatureModules{});
    add(browser_module(d));
    return modules;
}

}  // namespace nuv::records
