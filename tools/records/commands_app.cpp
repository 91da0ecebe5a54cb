// The wrappers of the client and shell commands (see commands.hpp).
#include "tools/records/commands.hpp"

#include "src/app/signatures.hpp"
#include "src/media_preview/signatures.hpp"
#include "src/quick_search/signatures.hpp"

namespace nuv::records {

Module client_module(Declarations& d) { return module_of(d, "client", app::signatures::CLIENT); }
Module shell_module(Declarations& d) {
    return module_of(d, "shell", std::tuple_cat(app::signatures::SHELL_WINDOWS, quick_search::signatures::ALL,
                                                app::signatures::SHELL_LINKS, media_preview::signatures::ALL));
}

}  // namespace nuv::records
