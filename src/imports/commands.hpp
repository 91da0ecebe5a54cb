#pragma once
// The importers' commands: note imports (sessions, the converter's files and Apple Notes queries, finishing),
// photo attachments, the chat-import folder, schedules and sessions, agent artifacts, online imports, the
// clippings folder and the web-clipper packages.

#include <vector>

#include "src/app/feature.hpp"

namespace nuv::imports {

class Imports;

// The rows of the command table.
std::vector<app::CommandRow> import_rows();
// Set-up makes the note-import registry, which removes what ended processes left in its folder.
void setup(app::App& app, const app::FeatureSetup& setup);

// The application's note-import registry.
std::shared_ptr<Imports> registry(app::App& app);

}  // namespace nuv::imports
