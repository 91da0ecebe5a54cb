// The codecs of the records of protocol/snapshot.hpp.
#include "protocol/snapshot.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::Snapshot)
