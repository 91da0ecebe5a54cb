// The knowledge base's forwarded commands through the dispatcher against the scriptable peer: the request
// each sends for its arguments, or the failure that keeps it from sending anything.

#include "src/app/tests/peer_harness.hpp"

namespace nuv::app::testing {
namespace {

// What an empty "file_types" object is filled up to before it is sent: Markdown and text on, code
// and configuration off. The keys go out in this order.
const std::string TYPES = R"({"markdown":true,"text":true,"code":false,"config":false})";

// Folder commands check their arguments before anything is sent, then rebuild the request from the
// fields they know. Paths are forwarded as given: /a need not exist for these rows to pass. The
// name of an operation can differ from that of its command, as with list_removed_directories,
// which is sent as "removed_directories".
TEST(LibraryCommands, FoldersAndTheirOptions) {
    PeerHarness p("folders");
    p.run([](PeerHarness& p) {
        // The common start of the expected requests, cut off right after the "options" key. Each
        // row that uses it adds the options object and then two more braces, which close "args"
        // and the request itself.
        const std::string with = R"({"operation":"add_root_with_options","args":{"path":"/a","options":)";
        // A row holds a command, its arguments and the request expected; where the request is
        // empty, a fourth text gives the failure. Commands without arguments accept even a bare 5.
        // Options lose unknown keys such as "label" and null lists, and go out in a fixed key
        // order whatever order they came in. "file_types" may also be an array read by position:
        // [false] turns Markdown off and leaves the other three at their defaults. With both
        // required fields absent, "file_types" is the one reported.
        run_forward_cases(p, {
            {"list_roots", R"({"path":"x"})", R"({"operation":"list_roots"})"},
            {"list_roots", "5", R"({"operation":"list_roots"})"},
            {"add_root", R"({"path":"/a"})", R"({"operation":"add_root","args":{"path":"/a"}})"},
            {"add_root", "{}", "", missing_arg("path", "add_root")},
            {"add_root", R"({"path":null})", "", invalid_args("path", "add_root", "invalid type: null, expected a string")},
            {"add_root", "[]", "", missing_arg("path", "add_root")},
            {"add_root_with_options", R"({"path":"/a","options":{"file_types":{},"convert_other_formats":false}})",
             with + R"({"file_types":)" + TYPES + R"(,"convert_other_formats":false}}})"},
            {"add_root_with_options",
             R"({"path":"/a","options":{"label":"x","extensions":null,"conversion_formats":null,"file_types":[false],"convert_other_formats":true}})",
             with + R"({"file_types":{"markdown":false,"text":true,"code":false,"config":false},"convert_other_formats":true}}})"},
            {"add_root_with_options",
             R"({"path":"/a","options":{"conversion_formats":["pdf"],"convert_other_formats":false,"extensions":["md"],"file_types":{"code":true}}})",
             with + R"({"extensions":["md"],"file_types":{"markdown":true,"text":true,"code":true,"config":false},"convert_other_formats":false,"conversion_formats":["pdf"]}}})"},
            {"add_root_with_options", R"({"path":"/a","options":{"convert_other_formats":false}})", "",
             invalid_args("options", "add_root_with_options", "missing field `file_types`")},
            {"add_root_with_options", R"({"path":"/a","options":{"file_types":{}}})", "",
             invalid_args("options", "add_root_with_options", "missing field `convert_other_formats`")},
            {"add_root_with_options", R"({"path":"/a","options":{"file_types":{"code":null},"convert_other_formats":false}})",
             "", invalid_args("options", "add_root_with_options", "invalid type: null, expected a boolean")},
            {"add_root_with_options", R"({"path":"/a","options":null})", "",
             invalid_args("options", "add_root_with_options", "invalid type: null, expected struct FolderIndexOptions")},
            {"add_root_with_options", R"({"path":"/a","options":{"extensions":[1],"file_types":{},"convert_other_formats":false}})",
             "", invalid_args("options", "add_root_with_options", "invalid type: integer `1`, expected a string")},
            {"get_folder_index_options", R"({"path":"/a"})", R"({"operation":"get_folder_index_options","args":{"path":"/a"}})"},
            {"save_folder_index_options",
             R"({"path":"/a","options":{"file_types":{},"convert_other_formats":false},"rebuild":true})",
             R"({"operation":"save_folder_index_options","args":{"path":"/a","options":{"file_types":)" + TYPES +
                 R"(,"convert_other_formats":false},"rebuild":true}})"},
            {"save_folder_index_options", R"({"path":"/a","options":{"file_types":{},"convert_other_formats":false}})", "",
             missing_arg("rebuild", "save_folder_index_options")},
            {"save_folder_index_options", R"({"path":"/a","options":{}})", "",
             invalid_args("options", "save_folder_index_options", "missing field `file_types`")},
            {"remove_root", R"({"path":"/a"})", R"({"operation":"remove_root","args":{"path":"/a"}})"},
            {"trash_folder", R"({"path":"/a"})", R"({"operation":"trash_folder","args":{"path":"/a"}})"},
            {"list_removed_directories", "{}", R"({"operation":"removed_directories"})"},
            {"refresh_root", R"({"path":"/a"})", R"({"operation":"refresh_root","args":{"path":"/a"}})"},
            {"reindex_all", "{}", R"({"operation":"reindex_all"})"},
            {"reindex_file", R"({"path":"/a/b.md"})", R"({"operation":"reindex_file","args":{"path":"/a/b.md"}})"},
        });
    });
}

// Covers how numbers, flags and lists are checked on the way to the service, then what becomes of
// its replies. The type of a value is enforced strictly, but its meaning is left to the service:
// zero workers, seventeen workers, a negative history id and an empty list of paths are all
// forwarded.
TEST(LibraryCommands, IndexingStatusAndHistory) {
    PeerHarness p("index");
    p.run([](PeerHarness& p) {
        // Text is not converted to a number, nor 1 to a boolean. A number with a fraction part is
        // of the wrong type even when whole, as 2.0 is, while an integer out of range is an
        // invalid value: 9223372036854775808 is one more than i64 holds, and -1 lies below u64.
        // Repeated paths in an import stay repeated, and "root" goes out before "paths" even when
        // it was sent second.
        run_forward_cases(p, {
            {"import_files", R"({"root":"/r","paths":[]})", R"({"operation":"import_files","args":{"root":"/r","paths":[]}})"},
            {"import_files", R"({"paths":["/x","/x"],"root":"/r"})",
             R"({"operation":"import_files","args":{"root":"/r","paths":["/x","/x"]}})"},
            {"import_files", R"({"root":"/r","paths":["/x",1]})", "",
             invalid_args("paths", "import_files", "invalid type: integer `1`, expected a string")},
            {"import_files", R"({"root":"/r","paths":"/x"})", "",
             invalid_args("paths", "import_files", R"(invalid type: string "/x", expected a sequence)")},
            {"retry_failed_indexes", R"({"x":1})", R"({"operation":"retry_failed_indexes"})"},
            {"get_index_status", "{}", R"({"operation":"get_index_status"})"},
            {"get_index_history", "{}", R"({"operation":"get_index_history"})"},
            {"get_index_history_log", R"({"id":-4})", R"({"operation":"get_index_history_log","args":{"id":-4}})"},
            {"get_index_history_log", R"({"id":1.5})", "",
             invalid_args("id", "get_index_history_log", "invalid type: floating point `1.5`, expected i64")},
            {"get_index_history_log", R"({"id":"7"})", "",
             invalid_args("id", "get_index_history_log", R"(invalid type: string "7", expected i64)")},
            {"get_index_history_log", R"({"id":9223372036854775808})", "",
             invalid_args("id", "get_index_history_log", "invalid value: integer `9223372036854775808`, expected i64")},
            {"set_conversion_workers", R"({"workers":0})", R"({"operation":"set_conversion_workers","args":{"workers":0}})"},
            {"set_conversion_workers", R"({"workers":17})", R"({"operation":"set_conversion_workers","args":{"workers":17}})"},
            {"set_conversion_workers", R"({"workers":-1})", "",
             invalid_args("workers", "set_conversion_workers", "invalid value: integer `-1`, expected u64")},
            {"set_conversion_workers", R"({"workers":2.0})", "",
             invalid_args("workers", "set_conversion_workers", "invalid type: floating point `2.0`, expected u64")},
            {"clear_index_history", "{}", R"({"operation":"clear_index_history"})"},
            {"set_index_paused", R"({"paused":true})", R"({"operation":"set_index_paused","args":{"paused":true}})"},
            {"set_index_paused", R"({"paused":1})", "",
             invalid_args("paused", "set_index_paused", "invalid type: integer `1`, expected a boolean")},
            {"set_index_paused", R"({"paused":"true"})", "",
             invalid_args("paused", "set_index_paused", R"(invalid type: string "true", expected a boolean)")},
            {"remove_all_roots", "{}", R"({"operation":"remove_all_roots"})"},
        });
        // The payload is the answer whatever the reply; unit is null; an error is the service's own text.
        p.reply("get_index_status", R"({"type":"text","data":"not a status"})");
        // The reply is plain text where a status would be usual, yet it is passed on as a JSON
        // string, quotes included. The command does not match the kind of reply against what it
        // asked for.
        EXPECT_EQ(p.invoke("get_index_status").answer.text, R"("not a status")");
        EXPECT_EQ(p.invoke("clear_index_history").answer.text, "null");
        p.refuse("get_index_history", "历史记录不可用");
        // Unlike a text payload, the text of a refusal arrives bare, without JSON quotes, and the
        // answer is marked as failed.
        auto refused = p.invoke("get_index_history");
        EXPECT_FALSE(refused.answer.ok);
        EXPECT_EQ(refused.answer.text, "历史记录不可用");
        // While the application quits nothing is sent.
        p.app().app->state->quitting = true;
        // The same command was answered normally a few lines above, so only the flag can account
        // for the difference.
        auto quitting = p.invoke("get_index_status");
        // The flag is set back before the checks, so that nothing later in this run sees the
        // application as quitting.
        p.app().app->state->quitting = false;
        EXPECT_EQ(quitting.answer.text, "NUV 正在退出");
        // An empty list of requests shows that the flag is tested before the service is contacted,
        // not after its reply.
        EXPECT_TRUE(quitting.sent.empty());
    });
}

// Camel-case argument names from the interface become snake-case names in the request, as
// "folderTimes" becomes "folder_times". Error texts keep the interface's spelling, because that is
// the name the caller used. Optional arguments are treated differently from command to command, so
// a change to one must not be copied blindly to the other.
TEST(LibraryCommands, DocumentsListingSearchReadingAndSaving) {
    PeerHarness p("documents");
    p.run([](PeerHarness& p) {
        // Serves both as the arguments and as the expected "args" object, which shows that a
        // search is passed on field for field in this order. Both search commands share it and
        // differ only in the operation they name.
        const std::string search_args = R"({"id":"s1","query":"q","scope":[],"page":1})";
        // For "folderTimes", null and absent both leave the field out, while false is sent. For
        // "expectedHash", null and absent are both sent as an explicit null, and an empty string
        // stays an empty string, so the service can tell "no hash given" from "empty hash". A page
        // or index must be a whole number from zero up: -1 is an invalid value and 1.5 has the
        // wrong type. Arguments given to list_files are ignored.
        run_forward_cases(p, {
            {"list_entries", R"({"path":"/a"})", R"({"operation":"list_entries","args":{"path":"/a"}})"},
            {"list_entries", R"({"path":"/a","folderTimes":null})", R"({"operation":"list_entries","args":{"path":"/a"}})"},
            {"list_entries", R"({"path":"/a","folderTimes":false})",
             R"({"operation":"list_entries","args":{"path":"/a","folder_times":false}})"},
            {"list_entries", R"({"path":"/a","folderTimes":1})", "",
             invalid_args("folderTimes", "list_entries", "invalid type: integer `1`, expected a boolean")},
            {"search_entries", search_args, R"({"operation":"search_entries","args":)" + search_args + "}"},
            {"search_quick", search_args, R"({"operation":"search_quick","args":)" + search_args + "}"},
            {"search_entries", R"({"id":"s1","query":"q","scope":[]})", "", missing_arg("page", "search_entries")},
            {"search_quick", R"({"id":"s1","query":"q","scope":[],"page":-1})", "",
             invalid_args("page", "search_quick", "invalid value: integer `-1`, expected u64")},
            {"search_quick", R"({"id":"s1","query":"q","scope":[],"page":1.5})", "",
             invalid_args("page", "search_quick", "invalid type: floating point `1.5`, expected u64")},
            {"list_files", R"({"path":"x"})", R"({"operation":"list_files"})"},
            {"read_document", R"({"path":"/a.md"})", R"({"operation":"read_document","args":{"path":"/a.md"}})"},
            {"read_help_document", R"({"path":"/a.md"})", R"({"operation":"read_help_document","args":{"path":"/a.md"}})"},
            {"preview_document", R"({"path":"/a.pdf"})", R"({"operation":"preview_document","args":{"path":"/a.pdf"}})"},
            {"load_image", R"({"path":"/a.png"})", R"({"operation":"load_image","args":{"path":"/a.png"}})"},
            {"preview_pdf_page", R"({"path":"/a.pdf","index":0})",
             R"({"operation":"preview_pdf_page","args":{"path":"/a.pdf","index":0}})"},
            {"preview_pdf_page", R"({"path":"/a.pdf","index":-1})", "",
             invalid_args("index", "preview_pdf_page", "invalid value: integer `-1`, expected u64")},
            {"save_document", R"({"path":"/a.md","body":"b"})",
             R"({"operation":"save_document","args":{"path":"/a.md","body":"b","expected_hash":null}})"},
            {"save_document", R"({"path":"/a.md","body":"b","expectedHash":null})",
             R"({"operation":"save_document","args":{"path":"/a.md","body":"b","expected_hash":null}})"},
            {"save_document", R"({"path":"/a.md","body":"b","expectedHash":""})",
             R"({"operation":"save_document","args":{"path":"/a.md","body":"b","expected_hash":""}})"},
            {"save_document", R"({"path":"/a.md","body":"b","expectedHash":5})", "",
             invalid_args("expectedHash", "save_document", "invalid type: integer `5`, expected a string")},
            {"save_document", R"({"path":"/a.md"})", "", missing_arg("body", "save_document")},
        });
        // Optional fields without value stay out of what the interface receives.
        p.reply("read_document", R"({"type":"document","data":{"id":-2,"path":"/a.md","name":"a.md","body":"x","hash":"h"}})");
        // The answer equals the "data" object of the reply exactly: the same key order, the
        // negative id kept, and no null put in for fields the service did not send.
        EXPECT_EQ(p.invoke("read_document", R"({"path":"/a.md"})").answer.text,
                  R"({"id":-2,"path":"/a.md","name":"a.md","body":"x","hash":"h"})");
    });
}

// Profiles are a closed set of two names, checked here before a request leaves, whereas the path
// of a component to import is forwarded even if nothing exists there. The status command is
// another whose operation has a different name: it is sent as "docling_status".
TEST(LibraryCommands, Docling) {
    PeerHarness p("docling");
    p.run([](PeerHarness& p) {
        // The common start of the expected requests, cut off right before the list of profiles.
        // Each row adds its list and the two braces that close "args" and the request.
        const std::string profiles = R"({"operation":"install_docling_profiles","args":{"profiles":)";
        // A profile is given as a string or as a map with exactly one key whose value is null, so
        // {"media":null} is sent on as "media". Maps with no key or with two are refused, as is
        // any value other than null. Names are case-sensitive, so "Media" is unknown. The list
        // itself is not tidied: it may be empty, and a profile named twice is sent twice. One bad
        // element refuses the whole list, as 5 does after a valid "documents".
        run_forward_cases(p, {
            {"get_docling_status", "{}", R"({"operation":"docling_status"})"},
            {"install_docling", "{}", R"({"operation":"install_docling"})"},
            {"cancel_docling_install", "{}", R"({"operation":"cancel_docling_install"})"},
            {"uninstall_docling", "{}", R"({"operation":"uninstall_docling"})"},
            {"import_docling_component", R"({"path":"/no/such"})",
             R"({"operation":"import_docling_component","args":{"path":"/no/such"}})"},
            {"install_docling_profiles", R"({"profiles":["documents","media"]})", profiles + R"(["documents","media"]}})"},
            {"install_docling_profiles", R"({"profiles":["media","media"]})", profiles + R"(["media","media"]}})"},
            {"install_docling_profiles", R"({"profiles":[]})", profiles + "[]}}"},
            {"install_docling_profiles", R"({"profiles":[{"media":null}]})", profiles + R"(["media"]}})"},
            {"install_docling_from_resource", R"({"profiles":["documents"]})",
             R"({"operation":"install_docling_from_resource","args":{"profiles":["documents"]}})"},
            {"install_docling_profiles", R"({"profiles":"documents"})", "",
             invalid_args("profiles", "install_docling_profiles", R"(invalid type: string "documents", expected a sequence)")},
            {"install_docling_profiles", R"({"profiles":["Media"]})", "",
             invalid_args("profiles", "install_docling_profiles", "unknown variant `Media`, expected `documents` or `media`")},
            {"install_docling_profiles", R"({"profiles":[{"media":1}]})", "",
             invalid_args("profiles", "install_docling_profiles", "invalid type: integer `1`, expected unit")},
            {"install_docling_profiles", R"({"profiles":[{"documents":null,"media":null}]})", "",
             invalid_args("profiles", "install_docling_profiles", "invalid value: map, expected map with a single key")},
            {"install_docling_from_resource", R"({"profiles":[{}]})", "",
             invalid_args("profiles", "install_docling_from_resource", "invalid value: map, expected map with a single key")},
            {"install_docling_profiles", R"({"profiles":["documents",5]})", "",
             invalid_args("profiles", "install_docling_profiles", "invalid type: integer `5`, expected string or map")},
            {"install_docling_profiles", R"({"profiles":null})", "",
             invalid_args("profiles", "install_docling_profiles", "invalid type: null, expected a sequence")},
        });
    });
}

}  // namespace
}  // namespace nuv::app::testing
