// The codecs of the records of protocol/folder_index_options.hpp.
#include "protocol/folder_index_options.hpp"

#include "protocol/json/compiled.hpp"

NUV_JSON_COMPILE_CODECS(protocol::FolderIndexOptions)
