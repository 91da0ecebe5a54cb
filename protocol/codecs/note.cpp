// The codecs of the records of protocol/note.hpp.
#include "protocol/note.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::NoteSummary, protocol::NoteSource, protocol::NoteSourceStatus, protocol::NoteDetail)
