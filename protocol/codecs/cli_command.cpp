// The codecs of the records of protocol/cli_command.hpp.
#include "protocol/cli_command.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(
    protocol::MatchFilter, protocol::MatchOptions, protocol::MatchRequest, protocol::command::Configure,
    protocol::command::AddWithTypes, protocol::command::Search, protocol::Command, protocol::CliArgs)
