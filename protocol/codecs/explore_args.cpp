// The codecs of the records of protocol/explore_args.hpp.
#include "protocol/explore_args.hpp"

#include "protocol/json/compiled.hpp"

// Compiles the argument codecs of the explore and note requests; four share their names with
// records in explore.cpp, so the operation qualifier matters.
NUV_JSON_COMPILE_CODECS(
    protocol::operation::ExploreOverview, protocol::operation::ExploreGraph, protocol::operation::ExploreNeighbors,
    protocol::operation::ExploreEvidence, protocol::operation::SaveNote, protocol::operation::ListNotes,
    protocol::operation::VerifyNotes)
