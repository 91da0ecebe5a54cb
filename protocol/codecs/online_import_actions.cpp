// The codecs of the online-import actions and their request (see online_import.cpp).
#include "protocol/online_import.hpp"

#include "protocol/json/compiled.hpp"

// Compiles the codecs of thirteen action records, then OnlineImportAction and OnlineImportArgs;
// online_import.cpp includes the same header, so a new type there goes into one of the two lists,
// and online_import::Cancel is distinct from apify_action::Cancel.
NUV_JSON_COMPILE_CODECS(
    protocol::online_import::Apify, protocol::online_import::AccountLogin,
    protocol::online_import::AccountLoginStatus, protocol::online_import::CancelAccountLogin,
    protocol::online_import::List, protocol::online_import::Browse, protocol::online_import::ApiSample,
    protocol::online_import::ApiPreview, protocol::online_import::Save, protocol::online_import::Run,
    protocol::online_import::Cancel, protocol::online_import::Remove, protocol::online_import::History,
    protocol::OnlineImportAction, protocol::OnlineImportArgs)
