#pragma once
// The importers' commands: note imports (sessions, the converter's files and Apple Notes queries, finishing),
// photo attachments, the chat-import folder, schedules and sessions, agent artifacts, online imports, the
// clippings folder and the web-clipper packages.

#include <vector>

#include "src/app/commands.hpp"

namespace nuv::imports {

// The rows of the command table.
std::vector<app::CommandRow> import_rows();

}  // namespace nuv::imports
