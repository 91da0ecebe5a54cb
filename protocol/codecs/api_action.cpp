// The codecs of the records of protocol/api_action.hpp.
#include "protocol/api_action.hpp"

#include "protocol/json/compiled.hpp"

// Compiles the JSON codecs of the API scope types, the action records and ApiAction itself; the
// codec of the request record protocol::operation::Api is compiled in operation.cpp, so it does
// not belong in this list.
NUV_JSON_COMPILE_CODECS(
    protocol::api_scope::Folders, protocol::ApiScope, protocol::api_action::WebStart,
    protocol::api_action::WebSetAccessCode, protocol::api_action::WebSetExternalUrl, protocol::api_action::Start,
    protocol::api_action::Configure, protocol::api_action::CopyKey, protocol::api_action::CreateKey,
    protocol::api_action::CreateScopedKey, protocol::api_action::UpdateKeyScope, protocol::api_action::RevokeKey,
    protocol::api_action::Autostart, protocol::ApiAction)
