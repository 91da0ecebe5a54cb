// The codecs of the records of protocol/fold.hpp.
#include "protocol/fold.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::FoldedUnit, protocol::FoldedSection, protocol::FoldResult)
