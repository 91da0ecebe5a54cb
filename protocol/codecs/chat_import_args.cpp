// The codecs of the records of protocol/chat_import_args.hpp.
#include "protocol/chat_import_args.hpp"

#include "protocol/json/compiled.hpp"

// Compiles the argument codecs of five chat-import requests and of ChatListQuery, apart from the
// request dispatch, which operation.cpp instantiates.
NUV_JSON_COMPILE_CODECS(
    protocol::ChatListQuery, protocol::operation::GetChatImportSchedule,
    protocol::operation::SaveChatImportSchedule, protocol::operation::ListChatSessions,
    protocol::operation::PreviewChatImport, protocol::operation::ImportChatSessions)
