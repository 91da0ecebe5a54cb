#pragma once
// Every command of the table with its signature, by the module that owns it: what tools/records writes the
// interface's typed command wrappers from, and what the table's test compares with the table itself.

#include <string_view>
#include <tuple>

#include "src/app/signatures.hpp"
#include "src/config_packages/signatures.hpp"
#include "src/ask/signatures.hpp"
#include "src/imports/signatures.hpp"
#include "src/library/signatures.hpp"
#include "src/media_preview/signatures.hpp"
#include "src/publishing/signatures.hpp"
#include "src/quick_search/signatures.hpp"
#include "src/settings/signatures.hpp"
#include "src/sharing/signatures.hpp"
#include "src/updates/signatures.hpp"

namespace nuv::app {

// One module's signatures; `name` names the module in the generated wrappers.
template <class... S>
struct SignatureModule {
    std::string_view name;
    std::tuple<S...> signatures;
};
template <class... S>
constexpr SignatureModule<S...> signature_module(std::string_view name, std::tuple<S...> signatures) {
    return {name, signatures};
}

inline constexpr auto COMMAND_SIGNATURES = std::make_tuple(
    signature_module("client", signatures::CLIENT),
    signature_module("shell", std::tuple_cat(signatures::SHELL_WINDOWS, quick_search::signatures::ALL,
                                             signatures::SHELL_LINKS, media_preview::signatures::ALL)),
    signature_module("settings", settings::signatures::ALL), signature_module("conversations", conversations::signatures::ALL),
    signature_module("library", library::signatures::ALL), signature_module("sharing", share::signatures::ALL),
    signature_module("publishing", publishing::signatures::ALL), signature_module("imports", imports::signatures::ALL),
    signature_module("updates", updates::signatures::ALL), signature_module("config", config_packages::signatures::ALL));

}  // namespace nuv::app
