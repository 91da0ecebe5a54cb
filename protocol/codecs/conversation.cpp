// The codecs of the records of protocol/conversation.hpp.
#include "protocol/conversation.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::ChatImage, protocol::Message, protocol::Conversation)
