#pragma once
// The records of the answers that the importers' commands make themselves.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/json/record.hpp"

namespace nuv::imports {

// A prepared note-import session: its number, the import folder and, for Apple Notes, the folders of the
// copied Notes database as its query gave them (none for the other sources).
struct PreparedNoteImport {
    std::uint64_t session = 0;
    std::string destination;
    json::Array folders;
};
constexpr auto json_describe(const PreparedNoteImport*) {
    using P = PreparedNoteImport;
    return json::record<P>("PreparedNoteImport", json::field("session", &P::session),
                           json::field("destination", &P::destination), json::field("folders", &P::folders));
}

// One file below an import folder: its path relative to the folder ("/" between names) and its bytes as
// Base64.
struct ImportedFile {
    std::string path;
    std::string data;
};
constexpr auto json_describe(const ImportedFile*) {
    return json::record<ImportedFile>("ImportedFile", json::field("path", &ImportedFile::path),
                                      json::field("data", &ImportedFile::data));
}

// The browsers whose web-clipper package the application carries.
struct ClipperPackages {
    std::vector<std::string> packages;
};
constexpr auto json_describe(const ClipperPackages*) {
    return json::record<ClipperPackages>("ClipperPackages", json::field("packages", &ClipperPackages::packages));
}

}  // namespace nuv::imports
