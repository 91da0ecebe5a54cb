#pragma once
// The application's own help documents, which the help assistant answers from: a few Markdown pages built
// into the service, read under "nuv-help/<name>.md" and searched passage by passage.

#include "protocol/candidate.hpp"
#include "protocol/documents.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuv::standin {

// The help document at `path` ("nuv-help/models.md"), or none.
std::optional<protocol::Document> help_document(std::string_view path);

// The passages of the help documents that best match the terms, at most `limit`, best first.
std::vector<protocol::Candidate> search_help(const std::vector<std::string>& terms, std::size_t limit);

}  // namespace nuv::standin
