#pragma once
// The command rows of the CLI settings and integration and of the application updates.

#include <string>
#include <vector>

#include "protocol/json/value.hpp"
#include "src/app/feature.hpp"
#include "src/updates/environment.hpp"
#include "src/updates/session.hpp"

namespace nuv::updates {

std::vector<app::CommandRow> cli_and_update_rows();

// The application's update session: the release found and the update being installed.
std::shared_ptr<UpdateSession> update_session(app::App& app);
// Where the update check and the CLI commands reach the network (tests replace it before the application is
// made, or set it on the running application's options before a call).
UpdateEnvironment& update_environment(app::AppOptions& options);

// The value as indented JSON: one key or element per line, two spaces per level, ": " after a key.
std::string pretty_json(const json::Value& value);

}  // namespace nuv::updates
