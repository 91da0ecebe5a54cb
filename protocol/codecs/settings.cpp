// The codecs of the records of protocol/settings.hpp.
#include "protocol/settings.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::Settings)
