#pragma once
// The command rows of the CLI settings and integration and of the application updates.

#include <string>
#include <vector>

#include "protocol/json/value.hpp"
#include "src/app/commands.hpp"

namespace nuv::updates {

std::vector<app::CommandRow> cli_and_update_rows();

// The value as indented JSON: one key or element per line, two spaces per level, ": " after a key.
std::string pretty_json(const json::Value& value);

}  // namespace nuv::updates
