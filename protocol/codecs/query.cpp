// The codecs of the records of protocol/query.hpp.
#include "protocol/query.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::Query, protocol::FoldUnit, protocol::FoldSection, protocol::FoldDocument)
