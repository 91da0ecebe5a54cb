// The codecs of the records of protocol/documents.hpp.
#include "protocol/documents.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(
    protocol::Root, protocol::FileInfo, protocol::Entry, protocol::Document, protocol::Draft, protocol::EntrySearch,
    protocol::QuickSearchPage, protocol::Access)
