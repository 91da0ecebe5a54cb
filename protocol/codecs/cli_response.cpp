// The codecs of the records of protocol/cli_response.hpp.
#include "protocol/cli_response.hpp"

#include "protocol/json/compiled.hpp"

// Provides the codecs that cli_response.hpp declares extern, so both lists must match; the Root
// and ModelConfig payloads are compiled in documents.cpp and settings_model.cpp.
NUV_JSON_COMPILE_CODECS(
    protocol::cli::Status, protocol::cli::CheckOutput, protocol::cli::AddOutput, protocol::cli::Removed,
    protocol::cli::SearchResult, protocol::cli::MatchFile, protocol::cli::SearchOutput, protocol::cli::MatchOutput,
    protocol::cli::Response)
