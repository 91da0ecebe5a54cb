#pragma once
// The quick-search preferences: whether the global shortcut is registered, and its key combination. A
// configuration package carries them too.

#include <string>

#include "protocol/json/record.hpp"

namespace nuv::quick_search {

struct Preferences {
    bool enabled = false;
    std::string shortcut;
    friend bool operator==(const Preferences&, const Preferences&) = default;
};

constexpr auto json_describe(const Preferences*) {
    return json::record<Preferences>("Preferences", json::field("enabled", &Preferences::enabled),
                                     json::field("shortcut", &Preferences::shortcut));
}

}  // namespace nuv::quick_search
