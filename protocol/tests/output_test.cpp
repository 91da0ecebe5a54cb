/*
 * Checks the reply type `Output` on the wire, where a `type` tag goes with a `data` payload.
 * Literal texts fix the written form and are read back to the same value; generated samples take
 * every kind through a round trip, the pair form and a direct read by kind number. Separate tables
 * hold the envelope's accepted and refused forms and the reading rules of the records carried as
 * payload. No state passes between the tests.
 */
#include "protocol/output.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "nuv_test_paths.hpp"
#include "protocol/frame.hpp"
#include "protocol/tests/output_samples.hpp"
#include "protocol/tests/sample_output.hpp"

namespace {

using namespace nuv;
using namespace nuv::protocol;
using namespace nuv::protocol::output_samples;
using samples::Refusal;

// The literal list is the wire order: a position in it is the number accepted in `[22,"t"]`, so
// moving an entry changes what numbered texts mean. The loop checks index to name, name to index,
// and the kind that a generated sample reports.
TEST(Output, KindsInTheirOrder) {
    const char* names[] = {"chat_catalog", "chat_import_schedule", "chat_preview", "chat_imports", "api",
                           "docling", "index_status", "index_history", "index_history_log", "folder_index_options",
                           "unit", "info", "snapshot", "cli", "access", "roots", "entries", "entry_search",
                           "quick_search", "files", "document", "strings", "text", "drafts", "settings",
                           "mcp_tools", "conversations", "conversation", "query", "search_summary", "document_fold",
                           "overview", "graph", "neighbors", "evidence", "note", "notes"};
    // Has to stop the test on a mismatch, since the loop indexes `names` up to OUTPUT_KIND_COUNT.
    ASSERT_EQ(std::size(names), OUTPUT_KIND_COUNT);
    for (std::size_t i = 0; i < OUTPUT_KIND_COUNT; ++i) {
        EXPECT_EQ(output_kind_name(i), names[i]);
        EXPECT_EQ(output_kind_of(names[i]), i);
        EXPECT_EQ(sample_of_kind(i).kind(), i);
        EXPECT_EQ(sample_of_kind(i).type(), names[i]);
    }
    // The two lookups report failure differently: an index past the end gives an empty name, an
    // unknown name gives nullopt. Letter case counts in a name.
    EXPECT_EQ(output_kind_name(OUTPUT_KIND_COUNT), "");
    EXPECT_EQ(output_kind_of("Unit"), std::nullopt);
}

// Every row is checked in both directions against the same literal, so a change that writer and
// reader make together still fails.
TEST(Output, GoldenTexts) {
    Document doc{7, "/kb/a.md", std::nullopt, "a.md", "正文", "h"};
    // `plain` and `chosen` differ in their optional lists: absent ones are left out of the text,
    // not written as null. A default FileTypes has markdown and text on, code and config off.
    FolderIndexOptions plain{std::nullopt, FileTypes{}, false, std::nullopt};
    FolderIndexOptions chosen{std::vector<std::string>{"md", "txt"}, FileTypes{true, false, true, false}, true,
                              std::vector<std::string>{"pdf"}};
    // Just the path is set; the rest of the expected text, such as `coverage` as `none`, comes
    // from the struct's defaults.
    cli::CheckOutput check;
    check.path = "/kb/a.md";
    struct Case {
        Output reply;
        const char* text;
    };
    // The C++ type of the payload picks the kind, so an empty vector of Root and one of
    // NoteSummary still give `roots` and `notes`, and a string is `text` unless it is wrapped in a
    // cli::Response, where it becomes an `error`. A cli reply therefore has a tag inside a tag. A
    // null JSON value is a valid `api` payload and its `data` is written, whereas the unit reply
    // has no `data`. Members of an `api` object keep their given order, `z` before `a`.
    const Case cases[] = {
        {OutputUnit{}, R"({"type":"unit"})"},
        {std::vector<Root>{}, R"({"type":"roots","data":[]})"},
        {std::vector<NoteSummary>{}, R"({"type":"notes","data":[]})"},
        {std::vector<std::string>{"a", "\"二\"\n"}, R"({"type":"strings","data":["a","\"二\"\n"]})"},
        {std::string(), R"({"type":"text","data":""})"},
        {json::Value(), R"({"type":"api","data":null})"},
        {json::parse(R"({"z":1,"a":[true,-2,0.5]})").value(), R"({"type":"api","data":{"z":1,"a":[true,-2,0.5]}})"},
        {cli::Response(std::string("无权限")), R"({"type":"cli","data":{"type":"error","data":"无权限"}})"},
        {cli::Response(cli::Removed{"/kb"}), R"({"type":"cli","data":{"type":"removed","data":{"path":"/kb"}}})"},
        {cli::Response(check),
         R"({"type":"cli","data":{"type":"checked","data":{"path":"/kb/a.md","coverage":"none","index_ready":false,"enabled":false,"indexed_files":0,"roots":[]}}})"},
        {Access{true}, R"({"type":"access","data":{"enabled":true}})"},
        {plain, R"({"type":"folder_index_options","data":{"file_types":{"markdown":true,"text":true,"code":false,"config":false},"convert_other_formats":false}})"},
        {chosen,
         R"({"type":"folder_index_options","data":{"extensions":["md","txt"],"file_types":{"markdown":true,"text":false,"code":true,"config":false},"convert_other_formats":true,"conversion_formats":["pdf"]}})"},
        {doc, R"({"type":"document","data":{"id":7,"path":"/kb/a.md","name":"a.md","body":"正文","hash":"h"}})"},
        {std::vector<Root>{Root{"/kb", "kb", "partial", 3, "无法读取"}},
         R"({"type":"roots","data":[{"path":"/kb","name":"kb","status":"partial","count":3,"error":"无法读取"}]})"},
        {std::vector<McpToolInfo>{McpToolInfo{"read", "读取文件"}},
         R"({"type":"mcp_tools","data":[{"name":"read","description":"读取文件"}]})"},
    };
    for (const Case& c : cases) {
        std::string out;
        write_output(out, c.reply);
        EXPECT_EQ(out, c.text);
        auto back = read_output(std::string_view(c.text));
        ASSERT_TRUE(back) << c.text << "\n" << back.error().to_string();
        EXPECT_EQ(*back, c.reply) << c.text;
    }
}

TEST(Output, EveryKindRoundTripsAndReadsByOrderNumber) {
    for (std::size_t kind = 0; kind < OUTPUT_KIND_COUNT; ++kind) {
        SCOPED_TRACE(output_kind_name(kind));
        const Output reply = sample_of_kind(kind);
        samples::expect_round_trip(reply);
        // Takes the payload without its envelope, with the kind given as a number. The unit reply
        // has no payload to write, so payload_text gives `null` for it, which parses and reads as
        // unit.
        auto by_number = output_content_from(kind, json::parse(payload_text(reply)).value());
        ASSERT_TRUE(by_number) << by_number.error().to_string();
        EXPECT_EQ(*by_number, reply);
        // The pair form is put together by hand, for example `[10,null]` for unit, because the
        // writer gives the map form.
        const std::string array = "[" + std::to_string(kind) + "," + payload_text(reply) + "]";
        auto from_array = read_output(std::string_view(array));
        ASSERT_TRUE(from_array) << from_array.error().to_string();
        EXPECT_EQ(*from_array, reply);
    }
}

TEST(Output, EnvelopeForms) {
    struct Case {
        const char* text;
        Output expected;
    };
    // `data` may come before `type`, so its content has to be kept until the kind is known.
    // Unknown members are skipped with all that they hold: the `type` inside `x` must not be taken
    // for the envelope's. Unit may lack `data`, and there null means the same as absence.
    const Case cases[] = {
        {R"({"data":"t","type":"text"})", std::string("t")},
        {R"({"x":{"type":1},"type":"text","y":[],"data":"t"})", std::string("t")},
        {R"({"type":"unit"})", OutputUnit{}},
        {R"({"type":"unit","data":null})", OutputUnit{}},
        {R"([10,null])", OutputUnit{}},
        {R"([22,"t"])", std::string("t")},
        {R"(["text","t"])", std::string("t")},
    };
    for (const Case& c : cases) {
        auto r = read_output(std::string_view(c.text));
        ASSERT_TRUE(r) << c.text << "\n" << r.error().to_string();
        EXPECT_EQ(*r, c.expected) << c.text;
    }
}

TEST(Output, EnvelopeRefusals) {
    // Repeats are refused even when the first pair would have been complete or the kind needs no
    // data. A number is a kind in the pair form but not under `type`, where 10 is refused; in the
    // pair it must be an integer, so `22.0` fails although 22 is text. Pair indexes end at 36. For
    // unit, an empty map or list is not the same as null.
    const Refusal cases[] = {
        {R"({"type":"text","data":"a","type":"text"})", "duplicate field `type`"},
        {R"({"type":"text","data":"a","data":"b"})", "duplicate field `data`"},
        {R"({"data":"a","data":"b","type":"text"})", "duplicate field `data`"},
        {R"({"type":"unit","type":"unit"})", "duplicate field `type`"},
        {R"({"data":"a"})", "missing field `type`"},
        {R"({})", "missing field `type`"},
        {R"({"type":"text"})", "missing field `data`"},
        {R"({"type":"roots"})", "missing field `data`"},
        {R"({"type":"unit","data":{}})", "invalid type: map, expected unit"},
        {R"({"type":"unit","data":[]})", "invalid type: sequence, expected unit"},
        {R"({"type":"Unit"})", "unknown variant `Unit`, expected one of `chat_catalog`, `chat_import_schedule`, `chat_preview`, `chat_imports`, `api`, `docling`, `index_status`, `index_history`, `index_history_log`, `folder_index_options`, `unit`, `info`, `snapshot`, `cli`, `access`, `roots`, `entries`, `entry_search`, `quick_search`, `files`, `document`, `strings`, `text`, `drafts`, `settings`, `mcp_tools`, `conversations`, `conversation`, `query`, `search_summary`, `document_fold`, `overview`, `graph`, `neighbors`, `evidence`, `note`, `notes`"},
        {R"({"type":10})", "invalid type: integer `10`, expected variant identifier"},
        {R"({"type":true,"data":1})", "invalid type: boolean `true`, expected variant identifier"},
        {R"([37,null])", "invalid value: integer `37`, expected variant index 0 <= i < 37"},
        {R"([22.0,"t"])", "invalid type: floating point `22.0`, expected variant identifier"},
        {R"([22])", "invalid length 1, expected tuple of 2 elements"},
        {R"("unit")", "invalid type: string \"unit\", expected adjacently tagged enum Output"},
        {R"(null)", "invalid type: null, expected adjacently tagged enum Output"},
        {R"({"type":"text","data":null})", "invalid type: null, expected a string"},
        {R"({"type":"strings","data":["a",2]})", "invalid type: integer `2`, expected a string"},
        {R"({"type":"access","data":{"enabled":true,"enabled":false}})", "duplicate field `enabled`"},
    };
    samples::expect_refusals<Output>(cases);
    auto out_of_range = output_content_from(OUTPUT_KIND_COUNT, json::Value());
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().message, "invalid value: integer `37`, expected variant index 0 <= i < 37");
}

// The records that the replies of folders, files, access and tools carry.
TEST(Output, RecordRefusals) {
    // Whole numbers have to fit the field and be written as integers: -1 and `2.0` fail for a u64
    // count, 9223372036854775808 is one past the i64 maximum, and 4294967296 is 2^32, one past the
    // u32 maximum. An empty `file_types` passes, so the first row fails on the other member. A
    // list is refused as a whole for one bad item, as with the third root, which lacks a `name`.
    const Refusal cases[] = {
        {R"({"type":"folder_index_options","data":{"file_types":{}}})", "missing field `convert_other_formats`"},
        {R"({"type":"folder_index_options","data":{"convert_other_formats":true}})", "missing field `file_types`"},
        {R"({"type":"folder_index_options","data":{"file_types":{},"convert_other_formats":1}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"folder_index_options","data":{"extensions":"md","file_types":{},"convert_other_formats":true}})",
         "invalid type: string \"md\", expected a sequence"},
        {R"({"type":"access","data":{}})", "missing field `enabled`"},
        {R"({"type":"access","data":{"enabled":"true"}})", "invalid type: string \"true\", expected a boolean"},
        {R"({"type":"roots","data":{}})", "invalid type: map, expected a sequence"},
        {R"({"type":"roots","data":null})", "invalid type: null, expected a sequence"},
        {R"({"type":"roots","data":[{"path":"p","name":"n","status":"s","count":-1}]})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"type":"roots","data":[{"path":"p","name":"n","status":"s","count":2.0}]})",
         "invalid type: floating point `2.0`, expected u64"},
        {R"({"type":"roots","data":[{"path":"p","name":"n","status":"s","count":"2"}]})",
         "invalid type: string \"2\", expected u64"},
        {R"({"type":"roots","data":[{"path":"p","name":"n","status":"s","count":1},{"path":"q","name":"n","status":"s","count":1},{"path":"r","status":"s","count":1}]})",
         "missing field `name`"},
        {R"({"type":"files","data":[{"id":9223372036854775808,"path":"p","name":"n"}]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"type":"files","data":[{"id":1,"path":null,"name":"n"}]})", "invalid type: null, expected a string"},
        {R"({"type":"mcp_tools","data":[{"name":"read"}]})", "missing field `description`"},
        {R"({"type":"info","data":{"protocol_version":4294967296,"build_id":"b","channel":"c","pid":1,"executable":"e","data_directory":"d"}})",
         "invalid value: integer `4294967296`, expected u32"},
    };
    samples::expect_refusals<Output>(cases);
}

TEST(Output, RecordReadingRules) {
    struct Case {
        const char* text;
        Output expected;
    };
    // Absent and null are equal for optional members such as `extensions` or a root's `error`. A
    // partial `file_types` is filled in from its defaults: `{"code":true}` gives markdown, text
    // and code on and config off. Unknown members are skipped, so `folders` has no effect on
    // Access.
    const Case cases[] = {
        {R"({"type":"folder_index_options","data":{"file_types":{"markdown":true,"text":true,"code":true,"config":true},"convert_other_formats":false}})",
         FolderIndexOptions{std::nullopt, FileTypes{true, true, true, true}, false, std::nullopt}},
        {R"({"type":"folder_index_options","data":{"extensions":null,"file_types":{"code":true},"convert_other_formats":true,"conversion_formats":null}})",
         FolderIndexOptions{std::nullopt, FileTypes{true, true, true, false}, true, std::nullopt}},
        {R"({"type":"access","data":{"enabled":true,"folders":[{"deep":1}]}})", Access{true}},
        {R"({"type":"roots","data":[{"path":"p","name":"n","status":"s","count":1,"error":null}]})",
         std::vector<Root>{Root{"p", "n", "s", 1, std::nullopt}}},
        {R"({"type":"files","data":[{"id":-3,"path":"p","name":"n"}]})",
         std::vector<FileInfo>{FileInfo{-3, "p", std::nullopt, "n", std::nullopt, std::nullopt}}},
        {R"({"type":"info","data":{"protocol_version":2,"build_id":"b","channel":"c","pid":1,"executable":"e","data_directory":"d"}})",
         ServiceInfo{std::nullopt, 2, "b", "c", 1, "e", "d"}},
    };
    for (const Case& c : cases) {
        auto r = read_output(std::string_view(c.text));
        ASSERT_TRUE(r) << c.text << "\n" << r.error().to_string();
        EXPECT_EQ(*r, c.expected) << c.text;
    }
    auto settings = read_output(std::string_view(R"({"type":"settings","data":{"theme":"dark"}})"));
    ASSERT_TRUE(settings) << settings.error().to_string();
    // The settings payload follows the settings record's own reading rules for what is missing.
    auto expected = read_settings_text(R"({"theme":"dark"})");
    ASSERT_TRUE(expected);
    EXPECT_EQ(std::get<Settings>(*settings), *expected);
    // Without this, the comparison above could pass with both sides having ignored `theme` and
    // returned defaults.
    EXPECT_EQ(expected->theme, "dark");
}

// The interface's value is the written payload, key for key, for every kind without a secret.
}  // namespace
