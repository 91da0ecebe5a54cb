#pragma once
// Arguments of the requests on the knowledge base itself: folders and their indexing options, the index and
// its history, listing, search, reading, preview and saving of documents, Docling and command-line access.
// Also the argument layouts that several request kinds share (a single path, a profile list, a search): those
// are templates over the kind's variant name, so each kind stays a type of its own and its errors name it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/docling.hpp"
#include "protocol/documents.hpp"
#include "protocol/folder_index_options.hpp"
#include "protocol/json/record.hpp"

namespace nuv::protocol::operation {

// The variant name of a request kind ("Operation::TrashFolder"), as a template argument.
template <std::size_t N>
struct VariantName {
    char text[N]{};
    constexpr VariantName(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// A kind without arguments.
template <VariantName Name>
struct Unit {
    friend bool operator==(const Unit&, const Unit&) = default;
};

// The kinds whose only argument is a path (as text).
template <VariantName Name>
struct PathArgs {
    std::string path;
    friend bool operator==(const PathArgs&, const PathArgs&) = default;
};
template <VariantName Name>
constexpr auto json_describe(const PathArgs<Name>*) {
    using A = PathArgs<Name>;
    return json::struct_variant<A>(Name.view(), json::field("path", &A::path)).no_array_form();
}

// The Docling profiles to install.
template <VariantName Name>
struct ProfilesArgs {
    std::vector<DoclingProfile> profiles;
    friend bool operator==(const ProfilesArgs&, const ProfilesArgs&) = default;
};
template <VariantName Name>
constexpr auto json_describe(const ProfilesArgs<Name>*) {
    using A = ProfilesArgs<Name>;
    return json::struct_variant<A>(Name.view(), json::field("profiles", &A::profiles)).no_array_form();
}

// A search by name or over the knowledge base: the caller's id for it, the text, the chosen paths (empty: all)
// and the page wanted, counted from 1.
template <VariantName Name>
struct SearchArgs {
    std::string id;
    std::string query;
    std::vector<std::string> scope;
    std::uint64_t page = 0;
    friend bool operator==(const SearchArgs&, const SearchArgs&) = default;
};
template <VariantName Name>
constexpr auto json_describe(const SearchArgs<Name>*) {
    using A = SearchArgs<Name>;
    return json::struct_variant<A>(Name.view(), json::field("id", &A::id), json::field("query", &A::query),
                                   json::field("scope", &A::scope), json::field("page", &A::page))
        .no_array_form();
}

struct SetAccess {
    Access access;
    friend bool operator==(const SetAccess&, const SetAccess&) = default;
};
constexpr auto json_describe(const SetAccess*) {
    return json::struct_variant<SetAccess>("Operation::SetAccess", json::field("access", &SetAccess::access))
        .no_array_form();
}

// A folder's entries; `folder_times` asks for the folders' modification times too, and is left out when absent.
struct ListEntries {
    std::string path;
    std::optional<bool> folder_times;
    friend bool operator==(const ListEntries&, const ListEntries&) = default;
};
constexpr auto json_describe(const ListEntries*) {
    using A = ListEntries;
    return json::struct_variant<A>("Operation::ListEntries", json::field("path", &A::path),
                                   json::field("folder_times", &A::folder_times).skip_absent())
        .no_array_form();
}

// One page of a PDF rendered as an image; `index` counts from 0.
struct PreviewPdfPage {
    std::string path;
    std::uint64_t index = 0;
    friend bool operator==(const PreviewPdfPage&, const PreviewPdfPage&) = default;
};
constexpr auto json_describe(const PreviewPdfPage*) {
    using A = PreviewPdfPage;
    return json::struct_variant<A>("Operation::PreviewPdfPage", json::field("path", &A::path),
                                   json::field("index", &A::index))
        .no_array_form();
}

// The whole text of a document; `expected_hash` is the hash last received for it, none for a new document.
struct SaveDocument {
    std::string path;
    std::string body;
    std::optional<std::string> expected_hash;
    friend bool operator==(const SaveDocument&, const SaveDocument&) = default;
};
constexpr auto json_describe(const SaveDocument*) {
    using A = SaveDocument;
    return json::struct_variant<A>("Operation::SaveDocument", json::field("path", &A::path),
                                   json::field("body", &A::body), json::field("expected_hash", &A::expected_hash))
        .no_array_form();
}

struct AddRootWithOptions {
    std::string path;
    FolderIndexOptions options;
    friend bool operator==(const AddRootWithOptions&, const AddRootWithOptions&) = default;
};
constexpr auto json_describe(const AddRootWithOptions*) {
    using A = AddRootWithOptions;
    return json::struct_variant<A>("Operation::AddRootWithOptions", json::field("path", &A::path),
                                   json::field("options", &A::options))
        .no_array_form();
}

// New indexing options of a folder; `rebuild` indexes the folder again under them.
struct SaveFolderIndexOptions {
    std::string path;
    FolderIndexOptions options;
    bool rebuild = false;
    friend bool operator==(const SaveFolderIndexOptions&, const SaveFolderIndexOptions&) = default;
};
constexpr auto json_describe(const SaveFolderIndexOptions*) {
    using A = SaveFolderIndexOptions;
    return json::struct_variant<A>("Operation::SaveFolderIndexOptions", json::field("path", &A::path),
                                   json::field("options", &A::options), json::field("rebuild", &A::rebuild))
        .no_array_form();
}

// Documents chosen in a file dialog, imported into the knowledge-base folder `root`.
struct ImportFiles {
    std::string root;
    std::vector<std::string> paths;
    friend bool operator==(const ImportFiles&, const ImportFiles&) = default;
};
constexpr auto json_describe(const ImportFiles*) {
    using A = ImportFiles;
    return json::struct_variant<A>("Operation::ImportFiles", json::field("root", &A::root),
                                   json::field("paths", &A::paths))
        .no_array_form();
}

struct GetIndexHistoryLog {
    std::int64_t id = 0;  // an index-history entry, as the service numbers them
    friend bool operator==(const GetIndexHistoryLog&, const GetIndexHistoryLog&) = default;
};
constexpr auto json_describe(const GetIndexHistoryLog*) {
    return json::struct_variant<GetIndexHistoryLog>("Operation::GetIndexHistoryLog",
                                                    json::field("id", &GetIndexHistoryLog::id))
        .no_array_form();
}

struct SetConversionWorkers {
    std::uint64_t workers = 0;
    friend bool operator==(const SetConversionWorkers&, const SetConversionWorkers&) = default;
};
constexpr auto json_describe(const SetConversionWorkers*) {
    return json::struct_variant<SetConversionWorkers>("Operation::SetConversionWorkers",
                                                      json::field("workers", &SetConversionWorkers::workers))
        .no_array_form();
}

// A file named in a history entry's log that the desktop is about to open.
struct AuthorizeIndexHistoryFile {
    std::int64_t id = 0;
    std::string path;
    friend bool operator==(const AuthorizeIndexHistoryFile&, const AuthorizeIndexHistoryFile&) = default;
};
constexpr auto json_describe(const AuthorizeIndexHistoryFile*) {
    using A = AuthorizeIndexHistoryFile;
    return json::struct_variant<A>("Operation::AuthorizeIndexHistoryFile", json::field("id", &A::id),
                                   json::field("path", &A::path))
        .no_array_form();
}

struct SetIndexPaused {
    bool paused = false;
    friend bool operator==(const SetIndexPaused&, const SetIndexPaused&) = default;
};
constexpr auto json_describe(const SetIndexPaused*) {
    return json::struct_variant<SetIndexPaused>("Operation::SetIndexPaused",
                                                json::field("paused", &SetIndexPaused::paused))
        .no_array_form();
}

}  // namespace nuv::protocol::operation

// Compiled once, in protocol/codecs/library_args.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::operation::SetAccess, protocol::operation::ListEntries, protocol::operation::PreviewPdfPage,
    protocol::operation::SaveDocument, protocol::operation::AddRootWithOptions,
    protocol::operation::SaveFolderIndexOptions, protocol::operation::ImportFiles,
    protocol::operation::GetIndexHistoryLog, protocol::operation::SetConversionWorkers,
    protocol::operation::AuthorizeIndexHistoryFile, protocol::operation::SetIndexPaused)
