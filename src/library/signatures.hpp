/*
 * Ties each command name, at compile time, to a request type, the argument keys read into it and
 * the type of the answer. FORWARDED entries need nothing more: library_rows() turns the whole pack
 * into rows at once. The next three also send a request, but their reply is a path that a
 * coroutine in rows.cpp acts on, so the interface receives NoValue. The local entries send no
 * request through their signature; their coroutine does the work on this machine. Module then
 * offers the joined pack and the feature that supplies the rows.
 */
#pragma once
// The knowledge base's commands as the interface sees them: the arguments each reads and what it answers.
// library_rows() builds the rows from these; tools/records writes the interface's wrappers from them.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/docling.hpp"
#include "protocol/documents.hpp"
#include "protocol/folder_index_options.hpp"
#include "protocol/index_status.hpp"
#include "protocol/json/value.hpp"
#include "protocol/operation_kinds.hpp"
#include "src/app/signature.hpp"
#include "src/library/folder_picker.hpp"

namespace nuv::library {

// What the service answers to "preview_pdf_page": a free JSON value of this form.
struct PdfPagePreview {
    std::uint64_t pages = 0;  // of the whole document
    std::string src;          // the rendered page, as an image source
};
// The parameter has no name because only its type matters: it selects this overload and is never
// dereferenced. Keep the function in the same namespace as the struct, since an unqualified call
// with a PdfPagePreview pointer finds it there by argument-dependent lookup.
constexpr auto json_describe(const PdfPagePreview*) {
    // The quoted keys are separate from the member names. Renaming a member leaves the JSON
    // unchanged, while changing a key changes the form that is read and written.
    return json::record<PdfPagePreview>("PdfPagePreview", json::field("pages", &PdfPagePreview::pages),
                                        json::field("src", &PdfPagePreview::src));
}

namespace signatures {

namespace op = protocol::operation;
using namespace app::rows;
using protocol::Root;

// The commands that forward their one request and answer its reply's payload.
inline constexpr auto FORWARDED = make_pack(
    forward<op::ListRoots, std::vector<Root>>("list_roots"),
    forward<op::AddRoot>("add_root", req("path", &op::AddRoot::path)),
    forward<op::AddRootWithOptions>("add_root_with_options", req("path", &op::AddRootWithOptions::path),
                                    req("options", &op::AddRootWithOptions::options)),
    forward<op::GetFolderIndexOptions, protocol::FolderIndexOptions>("get_folder_index_options",
                                                                      req("path", &op::GetFolderIndexOptions::path)),
    forward<op::SaveFolderIndexOptions>("save_folder_index_options", req("path", &op::SaveFolderIndexOptions::path),
                                        req("options", &op::SaveFolderIndexOptions::options),
                                        req("rebuild", &op::SaveFolderIndexOptions::rebuild)),
    forward<op::RemoveRoot>("remove_root", req("path", &op::RemoveRoot::path)),
    forward<op::TrashFolder>("trash_folder", req("path", &op::TrashFolder::path)),
    forward<op::RemoveAllRoots>("remove_all_roots"),
    forward<op::RemovedDirectories, std::vector<std::string>>("list_removed_directories"),
    forward<op::RefreshRoot>("refresh_root", req("path", &op::RefreshRoot::path)),
    forward<op::ReindexAll, std::vector<Root>>("reindex_all"),
    forward<op::ReindexFile>("reindex_file", req("path", &op::ReindexFile::path)),
    forward<op::RetryFailedIndexes, std::vector<Root>>("retry_failed_indexes"),
    // The interface counts the items; the service defines them.
    forward<op::ImportFiles, std::vector<json::Value>>("import_files", req("root", &op::ImportFiles::root),
                                                       req("paths", &op::ImportFiles::paths)),
    forward<op::GetIndexStatus, protocol::IndexStatus>("get_index_status"),
    forward<op::SetIndexPaused, protocol::IndexStatus>("set_index_paused", req("paused", &op::SetIndexPaused::paused)),
    forward<op::SetConversionWorkers>("set_conversion_workers", req("workers", &op::SetConversionWorkers::workers)),
    forward<op::GetIndexHistory, std::vector<protocol::IndexHistory>>("get_index_history"),
    forward<op::GetIndexHistoryLog, protocol::IndexHistoryLog>("get_index_history_log",
                                                               req("id", &op::GetIndexHistoryLog::id)),
    forward<op::ClearIndexHistory>("clear_index_history"),
    forward<op::ListEntries, std::vector<protocol::Entry>>("list_entries", req("path", &op::ListEntries::path),
                                                           opt("folderTimes", &op::ListEntries::folder_times)),
    forward<op::ListFiles, std::vector<protocol::FileInfo>>("list_files"),
    forward<op::SearchEntries, protocol::EntrySearch>("search_entries", req("id", &op::SearchEntries::id),
                                                      req("query", &op::SearchEntries::query),
                                                      req("scope", &op::SearchEntries::scope),
                                                      req("page", &op::SearchEntries::page)),
    forward<op::SearchQuick, protocol::QuickSearchPage>("search_quick", req("id", &op::SearchQuick::id),
                                                        req("query", &op::SearchQuick::query),
                                                        req("scope", &op::SearchQuick::scope),
                                                        req("page", &op::SearchQuick::page)),
    forward<op::ReadDocument, protocol::Document>("read_document", req("path", &op::ReadDocument::path)),
    forward<op::ReadHelpDocument, protocol::Document>("read_help_document", req("path", &op::ReadHelpDocument::path)),
    // The text that the service made of a file that has no indexed text.
    forward<op::PreviewDocument, std::string>("preview_document", req("path", &op::PreviewDocument::path)),
    forward<op::PreviewPdfPage, PdfPagePreview>("preview_pdf_page", req("path", &op::PreviewPdfPage::path),
                                                req("index", &op::PreviewPdfPage::index)),
    // The saved document as it now stands, with its new hash.
    forward<op::SaveDocument, protocol::Document>("save_document", req("path", &op::SaveDocument::path),
                                                  req("body", &op::SaveDocument::body),
                                                  opt("expectedHash", &op::SaveDocument::expected_hash)),
    // The image as a source for an image element.
    forward<op::LoadImage, std::string>("load_image", req("path", &op::LoadImage::path)),
    forward<op::DoclingStatus, protocol::DoclingStatus>("get_docling_status"),
    forward<op::InstallDocling>("install_docling"),
    forward<op::InstallDoclingProfiles>("install_docling_profiles",
                                        req("profiles", &op::InstallDoclingProfiles::profiles)),
    forward<op::InstallDoclingFromResource>("install_docling_from_resource",
                                            req("profiles", &op::InstallDoclingFromResource::profiles)),
    forward<op::ImportDoclingComponent>("import_docling_component", req("path", &op::ImportDoclingComponent::path)),
    forward<op::CancelDoclingInstall>("cancel_docling_install"),
    forward<op::UninstallDocling, protocol::DoclingStatus>("uninstall_docling"));

// Forwarded, then local work on the reply: the file or folder that the service authorised is opened or shown.
inline constexpr auto OPEN_INDEX_HISTORY_FILE =
    forward<op::AuthorizeIndexHistoryFile, NoValue>("open_index_history_file",
                                                    req("id", &op::AuthorizeIndexHistoryFile::id),
                                                    req("path", &op::AuthorizeIndexHistoryFile::path));
// Sends the same request type as OPEN_SOURCE_FILE; the command name and the continuation make the
// difference. reveal_authorised asks only that the reply is a text starting with "/", so
// "/docs/a.pdf" goes on to the file manager and "docs/a.pdf" ends with NO_PATH_REPLY. It does not
// call check_openable, so folders can be shown as well.
inline constexpr auto REVEAL_PATH = forward<op::AuthorizePath, NoValue>("reveal_path", req("path", &op::AuthorizePath::path));
// open_authorised sends a second request, ListRoots, once the path is authorised, because
// check_openable compares the file with the current folders. A file with mode 0755 ends with
// RUNNABLE_REFUSED whatever its name; "page.html" with mode 0644 inside a root, if its content
// type is not one that runs, is opened only after the user agrees. Declining answers the same
// empty value as opening, so the interface cannot tell the two apart.
inline constexpr auto OPEN_SOURCE_FILE =
    forward<op::AuthorizePath, NoValue>("open_source_file", req("path", &op::AuthorizePath::path));

// Local bodies.
inline constexpr auto BROWSE_FOLDERS =
    local<FolderListing>("browse_folders", optional_arg<std::string>("path"), arg<bool>("showHidden"));
// The body returns a general JSON value, so its return type does not tie it to FolderLocations:
// change this type and what folder_locations() returns together. The sources are gathered anew on
// the blocking pool at each call.
inline constexpr auto FOLDER_LOCATIONS = local<FolderLocations>("folder_locations");
// Takes no path, so nothing needs authorising: the file is derived from the data directory, and
// "/d" gives "/d/docling/install-diagnostics.log". If that is absent or not a regular file, the
// command fails with DOCLING_LOG_MISSING before the file manager is asked.
inline constexpr auto REVEAL_DOCLING_LOG = local<NoValue>("reveal_docling_log");

// Kept by hand alongside library_rows(), which does not read this pack. A new command outside
// FORWARDED must be added both here and there, or it has a signature without a row or a row
// without a signature.
inline constexpr auto ALL = concat_packs(FORWARDED, make_pack(OPEN_INDEX_HISTORY_FILE, REVEAL_PATH,
                                                              OPEN_SOURCE_FILE, BROWSE_FOLDERS,
                                                              FOLDER_LOCATIONS, REVEAL_DOCLING_LOG));

}  // namespace signatures

// The knowledge base: a module of the command table (app::ModuleList).
struct Module {
    // The feature in rows.cpp spells the same name in a literal of its own, so a rename has to
    // change both.
    static constexpr std::string_view NAME = "library";
    // A reference, so the pack is not copied. It can be constexpr because ALL has static storage
    // duration.
    static constexpr const auto& SIGNATURES = signatures::ALL;
    // Returns a function-local static, so the reference stays valid for later use. The feature
    // names library_rows without calling it; each call of that function builds a new vector.
    static const app::Feature& feature();
};

}  // namespace nuv::library
