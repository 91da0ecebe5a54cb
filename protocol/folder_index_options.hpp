#pragma once
// The indexing options of one knowledge-base folder: they apply to the folder and to every subfolder without
// options of its own. The service answers them to "get_folder_index_options" and takes them with
// "save_folder_index_options" and "add_root_with_options".

#include <optional>
#include <string>
#include <vector>

#include "protocol/json/record.hpp"
#include "protocol/settings_retrieval.hpp"

namespace nuv::protocol {

struct FolderIndexOptions {
    // An explicit list of file extensions, each without its dot; none: the file-type groups decide.
    std::optional<std::vector<std::string>> extensions;
    FileTypes file_types;
    // Whether documents of other formats are converted to Markdown and indexed.
    bool convert_other_formats = false;
    // The formats to convert (lower-case extensions without the dot); none: no explicit choice.
    std::optional<std::vector<std::string>> conversion_formats;

    friend bool operator==(const FolderIndexOptions&, const FolderIndexOptions&) = default;
};

constexpr auto json_describe(const FolderIndexOptions*) {
    using F = FolderIndexOptions;
    return json::record<F>("FolderIndexOptions", json::field("extensions", &F::extensions).skip_absent(),
                           json::field("file_types", &F::file_types),
                           json::field("convert_other_formats", &F::convert_other_formats),
                           json::field("conversion_formats", &F::conversion_formats).skip_absent().optional_at_end());
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/folder_index_options.cpp.
NUV_JSON_EXTERN_CODECS(protocol::FolderIndexOptions)
