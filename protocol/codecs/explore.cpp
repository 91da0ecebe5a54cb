// The codecs of the records of protocol/explore.hpp.
#include "protocol/explore.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(
    protocol::ExploreDocument, protocol::ExploreEdge, protocol::EvidencePair, protocol::ExploreOverview,
    protocol::ExploreGraph, protocol::ExploreNeighbors, protocol::ExploreEvidence)
