// The codecs of the records of protocol/settings_retrieval.hpp.
#include "protocol/settings_retrieval.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::Retrieval, protocol::FileTypes, protocol::NoteSettings)
