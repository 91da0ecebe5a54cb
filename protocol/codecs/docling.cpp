// The codecs of the records of protocol/docling.hpp.
#include "protocol/docling.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::DoclingProfileStatus, protocol::DoclingStatus)
