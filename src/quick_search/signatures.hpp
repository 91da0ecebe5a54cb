#pragma once
// Quick search's commands as the interface sees them: the arguments each reads and what it answers.

#include <optional>

#include "src/app/signature.hpp"
#include "src/quick_search/records.hpp"

namespace nuv::quick_search::signatures {

using namespace app::rows;

inline constexpr auto GET_QUICK_SEARCH = local<QuickSearchState>("get_quick_search");
inline constexpr auto SAVE_QUICK_SEARCH = local<NoValue>("save_quick_search", arg<Preferences>("preferences"));
inline constexpr auto SHOW_QUICK_SEARCH = local<NoValue>("show_quick_search");
inline constexpr auto HIDE_QUICK_SEARCH = local<NoValue>("hide_quick_search");
inline constexpr auto OPEN_QUICK_SEARCH_RESULT = local<NoValue>("open_quick_search_result", arg<OpenRequest>("request"));
// The request that the quick-search page handed over, once; none when there is none.
inline constexpr auto TAKE_QUICK_SEARCH_REQUEST = local<std::optional<OpenRequest>>("take_quick_search_request");
inline constexpr auto QUICK_SEARCH_MAIN_READY = local<NoValue>("quick_search_main_ready");

inline constexpr auto ALL =
    make_pack(GET_QUICK_SEARCH, SAVE_QUICK_SEARCH, SHOW_QUICK_SEARCH, HIDE_QUICK_SEARCH,
              OPEN_QUICK_SEARCH_RESULT, TAKE_QUICK_SEARCH_REQUEST, QUICK_SEARCH_MAIN_READY);

}  // namespace nuv::quick_search::signatures

namespace nuv::quick_search {

// Quick search: a module of the command table (app::ModuleList).
struct Module {
    static constexpr std::string_view NAME = "shell";
    static constexpr const auto& SIGNATURES = signatures::ALL;
    static const app::Feature& feature();
};

}  // namespace nuv::quick_search
