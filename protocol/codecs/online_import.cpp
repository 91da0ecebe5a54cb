// The codecs of the records of protocol/online_import.hpp: the sources, their settings and the Apify actions
// here, the online-import actions in online_import_actions.cpp (one unit would be the heaviest of the family).
#include "protocol/online_import.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(
    protocol::ApiCleanup, protocol::ApiRequest, protocol::ApiConfig, protocol::Connection, protocol::Source,
    protocol::ApifyMapping, protocol::apify_action::Store, protocol::apify_action::SaveConnection,
    protocol::apify_action::Describe, protocol::apify_action::Start, protocol::apify_action::Status,
    protocol::apify_action::Cancel, protocol::apify_action::Preview, protocol::apify_action::Import,
    protocol::ApifyAction)
