// The samples of the request kinds of the online imports, the agent's artifacts and the command line.
#include "protocol/agent_artifacts.hpp"
#include "protocol/cli_command.hpp"
#include "protocol/online_import.hpp"
#include "protocol/operation_kinds.hpp"
#include "protocol/tests/sample.hpp"

namespace nuv::protocol::samples {

template void Sampler::fill<operation::OnlineImport>(operation::OnlineImport&);
template void Sampler::fill<operation::AgentArtifacts>(operation::AgentArtifacts&);
template void Sampler::fill<operation::Cli>(operation::Cli&);

}  // namespace nuv::protocol::samples
