// The codecs of the records of protocol/chat_import.hpp.
#include "protocol/chat_import.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(
    protocol::ChatSession, protocol::ChatImportIssue, protocol::ChatCatalog, protocol::ChatPreview,
    protocol::ChatImportItem, protocol::ChatImportSchedule, protocol::ChatImportRun,
    protocol::ChatImportScheduleStatus)
