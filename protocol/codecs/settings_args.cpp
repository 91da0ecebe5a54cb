// The codecs of the records of protocol/settings_args.hpp.
#include "protocol/settings_args.hpp"

#include "protocol/json/compiled.hpp"

// Compiles the argument codecs of the draft, settings-saving, key-clearing, model-listing and test
// requests; the settings records themselves are compiled in settings.cpp and its sibling settings
// units.
NUV_JSON_COMPILE_CODECS(
    protocol::operation::PutDraft, protocol::operation::TestProxyConnection, protocol::operation::TestMineru,
    protocol::operation::ClearMineruKey, protocol::operation::SaveSettings, protocol::operation::ClearModelKey,
    protocol::operation::TestModel, protocol::operation::ListAnswerModels, protocol::operation::TestMcp)
