/*
 * Finds a command's arguments by key and words the errors, so that get and get_optional share one
 * lookup and one message form.
 */
#include "protocol/json/args.hpp"

#include <fmt/format.h>

namespace nuv::json {

Value* CommandArgs::find(std::string_view key) {
    if (!args_.is_object()) return nullptr;
    Value* found = nullptr;
    for (Member& m : args_.as_object())
        if (m.key == key) found = &m.value;  // the last occurrence holds
    // Points into args_, which lets convert consume the value in place.
    return found;
}

Error CommandArgs::invalid(std::string_view key, std::string_view detail) const {
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

Error CommandArgs::missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

}  // namespace nuv::json
