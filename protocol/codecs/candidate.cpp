// The codecs of the records of protocol/candidate.hpp.
#include "protocol/candidate.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::SourceSpan, protocol::FigureRef, protocol::Candidate)
