// The codecs of the records of protocol/settings_proxy.hpp.
#include "protocol/settings_proxy.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::ModelProxyWire)
