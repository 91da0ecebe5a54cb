#pragma once
// The settings dialog's commands: model, MinerU and MCP tests, the answer-model listing, the settings
// schemas, clearing stored keys, reading and saving the settings, and web and API access. Each forwards one
// operation to the local service; the records they carry are read by their own descriptions (a model
// configuration, a proxy, a MinerU configuration, an MCP server with its tools, MCP credentials, an access
// action), which fill what the interface leaves out with the records' defaults.

#include <vector>

#include "src/app/feature.hpp"

namespace nuv::settings {

std::vector<app::CommandRow> settings_rows();

}  // namespace nuv::settings
