// The codecs of the records of protocol/settings_storage.hpp.
#include "protocol/settings_storage.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::conversion_storage::Custom, protocol::ConversionStorage, protocol::UpdateSettings)
