// The codecs of the records of protocol/settings_runtime.hpp.
#include "protocol/settings_runtime.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::RuntimeSettings)
