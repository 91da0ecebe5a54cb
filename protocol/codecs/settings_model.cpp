// The codecs of the records of protocol/settings_model.hpp.
#include "protocol/settings_model.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::ModelConfig, protocol::ModelProfile)
