// The codecs of the records of protocol/query_output.hpp.
#include "protocol/query_output.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(
    protocol::SearchPagination, protocol::Term, protocol::Trace, protocol::QueryOutput, protocol::SearchSummary)
