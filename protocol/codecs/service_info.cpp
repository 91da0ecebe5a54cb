// The codecs of the records of protocol/service_info.hpp.
#include "protocol/service_info.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::ServiceInfo)
