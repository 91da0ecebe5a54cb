// The codecs of the records of protocol/agent_artifacts.hpp.
#include "protocol/agent_artifacts.hpp"

#include "protocol/json/compiled.hpp"

// Compiles the JSON codecs of five action records together with their source and options records,
// AgentArtifactsAction and AgentArtifactsArgs, in one unit.
NUV_JSON_COMPILE_CODECS(
    protocol::ArtifactSource, protocol::Options, protocol::agent_artifacts::Status, protocol::agent_artifacts::Scan,
    protocol::agent_artifacts::Page, protocol::agent_artifacts::Start, protocol::agent_artifacts::Stop,
    protocol::AgentArtifactsAction, protocol::AgentArtifactsArgs)
