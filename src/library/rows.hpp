#pragma once
// The knowledge base's commands: indexed folders, indexing with its status and history, listing, search,
// reading, preview and saving of documents, Docling, opening and revealing files and the folder picker. Most
// forward one operation to the local service; opening and revealing act on the path that the service
// authorised; the folder picker works on this machine alone.

#include <vector>

#include "src/app/feature.hpp"

namespace nuv::library {

std::vector<app::CommandRow> library_rows();

}  // namespace nuv::library
