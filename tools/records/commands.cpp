// The modules of the command wrappers in the wiring list's order, and the operations that the views send only
// in browser mode (see commands.hpp).
#include "tools/records/commands.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "protocol/documents.hpp"
#include "src/features.hpp"

namespace nuv::records {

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
