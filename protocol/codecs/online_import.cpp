// The codecs of the records of protocol/online_import.hpp.
#include "protocol/online_import.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(
    protocol::ApiCleanup, protocol::ApiRequest, protocol::ApiConfig, protocol::Connection, protocol::Source,
    protocol::ApifyMapping, protocol::apify_action::Store, protocol::apify_action::SaveConnection,
    protocol::apify_action::Describe, protocol::apify_action::Start, protocol::apify_action::Status,
    protocol::apify_action::Cancel, protocol::apify_action::Preview, protocol::apify_action::Import,
    protocol::ApifyAction, protocol::online_import::Apify, protocol::online_import::AccountLogin,
    protocol::online_import::AccountLoginStatus, protocol::online_import::CancelAccountLogin,
    protocol::online_import::List, protocol::online_import::Browse, protocol::online_import::ApiSample,
    protocol::online_import::ApiPreview, protocol::online_import::Save, protocol::online_import::Run,
    protocol::online_import::Cancel, protocol::online_import::Remove, protocol::online_import::History,
    protocol::OnlineImportAction, protocol::OnlineImportArgs)
