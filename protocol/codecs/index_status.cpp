// The codecs of the records of protocol/index_status.hpp.
#include "protocol/index_status.hpp"

#include "protocol/json/compiled.hpp"

// Compiles the codecs of index summaries, conversion segments, tasks, failures and history
// together; a type listed here should not be listed in another unit.
NUV_JSON_COMPILE_CODECS(
    protocol::IndexSummary, protocol::ConversionSegment, protocol::ActiveSegment, protocol::SegmentProgress,
    protocol::IndexConversion, protocol::IndexTask, protocol::ConversionState, protocol::IndexFailure,
    protocol::IndexStatus, protocol::IndexHistory, protocol::IndexHistoryLog)
