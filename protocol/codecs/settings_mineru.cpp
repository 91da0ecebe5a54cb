// The codecs of the records of protocol/settings_mineru.hpp.
#include "protocol/settings_mineru.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::MineruConfig)
