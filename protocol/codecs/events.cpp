// The codecs of the records of protocol/events.hpp.
#include "protocol/events.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(
    protocol::IndexEvent, protocol::ReasoningBlock, protocol::ToolProgress, protocol::Progress,
    protocol::FoldProgress, protocol::ToolApproval, protocol::ServiceEvent, protocol::EventEnvelope)
