// The codecs of the records of protocol/library_args.hpp.
#include "protocol/library_args.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(
    protocol::operation::SetAccess, protocol::operation::ListEntries, protocol::operation::PreviewPdfPage,
    protocol::operation::SaveDocument, protocol::operation::AddRootWithOptions,
    protocol::operation::SaveFolderIndexOptions, protocol::operation::ImportFiles,
    protocol::operation::GetIndexHistoryLog, protocol::operation::SetConversionWorkers,
    protocol::operation::AuthorizeIndexHistoryFile, protocol::operation::SetIndexPaused)
