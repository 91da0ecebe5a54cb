/*
 * Checks how Settings and its nested records are read from JSON, which defaults fill the gaps,
 * which inputs are refused and what is written back. Most tests are tables of rows: each row names
 * a type's reader, a source and a text, and its outcome, either the rewritten JSON or the error
 * message, is compared as a string. The source matters because the three roads differ on repeated
 * keys, enum forms and error wording. Whole records are compared directly where the written text
 * would hide a difference, and the round trip sends two full records down every road.
 */
#include "protocol/settings.hpp"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/build_info.hpp"
#include "protocol/json/args.hpp"
#include "protocol/json/text.hpp"
#include "protocol/locale_registry.hpp"

namespace nuv::protocol {
// Failures show the record as its text.
void PrintTo(const Settings& s, std::ostream* os) { *os << serialize_settings(s); }
}  // namespace nuv::protocol

namespace {

using namespace nuv;
using namespace nuv::protocol;

// The sources settings are read from: a service reply (JSON text), the interface's arguments (a JSON value
// holding the last of a repeated key) and a configuration package (JSON text read by the value rules).
enum class From { Reply, Value, Package };

// A reply is read straight from its text, while the other two sources are first parsed into a
// document and then read with the value rules. A failure in either step comes back as the same
// error type, so callers need not know which step refused the text.
template <class T>
std::expected<T, json::ReadError> read_from(From from, std::string_view text) {
    if (from == From::Reply) return json::read_text<T>(text);
    // Repeated keys are the one difference between Value and Package here. LastWins drops the
    // earlier member before the reader runs, so `{"watch":false,"watch":true}` reads as true; Keep
    // leaves both in the document, and the record reader then refuses the second with "duplicate
    // field".
    auto doc = json::parse(text, json::ParseOptions{from == From::Value ? json::Duplicates::LastWins
                                                                         : json::Duplicates::Keep,
                                                    false});
    if (!doc) return std::unexpected(doc.error());
    return json::read_value<T>(std::move(*doc), json::Source::Value);
}

// The written text of what was read, or "error: " and the message.
template <class T>
std::string outcome(From from, std::string_view text) {
    // Only the message is kept, without line and column, so one expected string can serve sources
    // that have positions and sources that have none. Positions are checked through to_string() in
    // a test of their own.
    auto r = read_from<T>(from, text);
    return r ? json::to_text(*r) : "error: " + r.error().message;
}

using ReadFn = std::string (*)(From, std::string_view);
// The reader is a plain function pointer, so one table can mix record types. Both texts are views:
// whatever they point to must live until run_cases returns, which holds for literals, for named
// strings and for temporaries built inside the call itself.
struct Case {
    ReadFn run;
    From from;
    std::string_view text;
    std::string_view expected;
};

const char* name_of(From f) { return f == From::Reply ? "reply" : f == From::Value ? "value" : "package"; }

// EXPECT_EQ lets the remaining rows run after one fails. The source is printed with the text
// because the same text often stands in several rows with different outcomes.
void run_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(c.run(c.from, c.text), c.expected) << name_of(c.from) << ": " << c.text;
}

constexpr From R = From::Reply;
constexpr From V = From::Value;
constexpr From P = From::Package;

// The exact text of the default record, in writing order. Seven keys are left out at their
// defaults: the document parser with its model and two prompts, photo_vision, local_ocr and
// conversion_formats. Other empty values are still written as null, such as credential_error,
// notes.folder and chat_import_folder.
const std::string DEFAULT_TEXT =
    R"({"runtime":{"anydoc_timeout_secs":120,"docling_timeout_secs":1800,"conversion_input_mib":512,)"
    R"("conversion_output_mib":16,"docling_threads":2,"pdf_parser_threads":1,"pdf_concurrent_results":2,)"
    R"("vision_pdf_page_concurrency":1,"ocr_batch_size":1,"layout_batch_size":1,"table_batch_size":1,)"
    R"("queue_max_size":2,"max_document_pages":10000,"conversion_memory_percent":50,"conversion_job_mib":0,)"
    R"("text_preparation_mib":512,"max_text_input_mib":16,"max_decoded_text_mib":32,"max_prepared_text_mib":128,)"
    R"("query_workers":8,"query_cache_entries":256,"corpus_cache_entries":8,"qip_concurrency":20,)"
    R"("qip_context_tokens":32000,"retry_count":3,"retry_base_secs":1,"retry_max_secs":30,"retry_total_secs":600,)"
    R"("fold_concurrency":4,"fold_part_units":40,"watch_debounce_ms":300,"watch_max_delay_ms":1500,)"
    R"("office_text_only":false,"do_ocr":true,"do_table_structure":true},)"
    R"("model_proxy":{"mode":"system","url":"","username":"","bypass":"","has_password":false},)"
    R"("mineru":{"enabled":false,"provider":"302","base_url":"","has_key":false,"request_timeout_secs":60,)"
    R"("task_timeout_secs":1800,"poll_interval_secs":2,"concurrency":2,"model_version":"vlm","version":"2.5",)"
    R"("parse_method":"auto","ocr":true,"table":true,"formula":true,"local_command":"mineru-kit",)"
    R"("local_tier":"standard","local_flavor":"auto"},)"
    R"("updates":{"source":"website","github_url":"https://github.com/nuvdavo/nuv-davo",)"
    R"("website_url":"https://www.nuvdavo.com/update/latest-v2.json","follow_language":true},)"
    R"("convert_other_formats":false,"conversion_storage":{"mode":"app_data"},"retrieval_version":10,)"
    R"("credential_error":null,)"
    R"("answer":{"url":"https://api.302.ai/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],)"
    R"("has_key":false,"auth_mode":"bearer"},)"
    R"("qip":{"url":"https://api.nuvdavo.com/v1","model":"Xob-1","models":[],"has_key":false,"auth_mode":"bearer"},)"
    R"("retrieval":{"candidate_k":50,"seed_k":10,"expansion_term_limit":20,"max_hops":1,"top_k":10,"chunk_chars":512},)"
    R"("theme":"light","language":"zh-CN","start_page":"ask","editor_open_mode":"view","show_answer_sources":true,)"
    R"("editor_size":15,"show_hidden":false,"show_index_details":false,"watch":true,"index_workers":8,)"
    R"("conversion_workers":4,"excluded":[".git","node_modules","dist","target",".venv","venv","__pycache__"],)"
    R"("file_types":{"markdown":true,"text":true,"code":false,"config":false},"timeout_secs":120,)"
    R"("answer_context_tokens":65536,"answer_output_tokens":2048,"max_tool_calls":20,"search_summary_enabled":true,)"
    R"("search_summary_model":"","search_summary_sources":10,"model_profiles":{},"mcp_servers":[],)"
    R"("notes":{"folder":null,"ask_location":false},"chat_import_folder":null})";

// A record with every field away from its default, every optional set and every nested choice used.
Settings sample_settings() {
    Settings s = default_settings();
    // The largest u64. It has to be carried as an integer on every road, since a double would
    // round it to 18446744073709551616.
    s.runtime.anydoc_timeout_secs = 18446744073709551615ull;
    s.runtime.office_text_only = true;
    s.model_proxy = {ProxyMode::None, "socks5h://p:1080", "u", "*.local,10.0.0.0/8", true, "", std::nullopt};
    s.mineru.provider = MineruProvider::Official;
    s.mineru.model_version = MineruModelVersion::Pipeline;
    // Zero is accepted and kept; reading does not raise it to a usable minimum.
    s.mineru.concurrency = 0;
    s.document_parser = DocumentParser::Vision;
    s.photo_vision = true;
    s.document_parser_model = "视觉模型";
    s.document_parser_pdf_prompt = "页 \"1\"\n";
    s.document_parser_image_prompt = "图";
    s.local_ocr = LocalOcr::Off;
    s.updates = {UpdateSource::Github, "g", "", false};
    s.convert_other_formats = true;
    // conversion_formats and the parser fields above are omitted at their defaults, so they must
    // be set here for the record to write all 42 keys. The over-long array in the Refusals test
    // counts on that.
    s.conversion_formats = std::vector<std::string>{"pdf", "docx"};
    s.conversion_storage = conversion_storage::Custom{"/data/转换"};
    // The largest value a u8 holds; 256 is among the refusals.
    s.retrieval_version = 255;
    s.credential_error = "凭据无法读取";
    s.answer.reasoning_effort = ReasoningEffort::High;
    // Header names that differ only in case are separate keys. The map orders them by byte, so
    // `X-A` comes before `x-a` in the text.
    s.answer.headers = std::map<std::string, std::string>{{"X-A", "1"}, {"x-a", "2"}};
    s.qip.auth_mode = AuthMode::None;
    // An empty but present map. It is written as `"headers":{}`, whereas absent headers write no
    // key, and the round trip must keep the two apart.
    s.qip.headers.emplace();
    // 0.1 has no exact binary form, so the round trip also shows that the digits written give back
    // the same double.
    s.retrieval.early_exit_score = 0.1;
    s.theme = "dark";
    s.language = "en";
    s.start_page = "search";
    s.editor_open_mode = EditorOpenMode::Edit;
    s.show_answer_sources = false;
    s.editor_size = 18;
    s.show_hidden = s.show_index_details = true;
    s.watch = false;
    s.index_workers = 64;
    s.conversion_workers = 16;
    s.excluded = {};
    s.file_types = {false, false, true, true};
    s.timeout_secs = 600;
    s.answer_context_tokens = 4096;
    s.answer_output_tokens = 1;
    s.max_tool_calls = 0;
    s.search_summary_enabled = false;
    s.search_summary_model = "m";
    s.search_summary_sources = 1;
    // The nested values cover a reasoning effort, a server list and a tool map whose key contains
    // a colon. The profile `B` below stays empty and sorts before `qwen3.8-flash`.
    s.model_profiles["qwen3.8-flash"] = {"prompt", ReasoningEffort::None, false, {"s1"}, {{"builtin:nuv", {"search"}}}};
    s.model_profiles["B"] = {};
    s.mcp_servers = {McpServer{"s1", "Docs", "stdio", "", "npx", {"-y"}, false, true,
                               std::vector<McpToolInfo>{{"search", "搜索"}}},
                     default_mcp_server()};
    // The folder is an empty string, which is different from the default null and must be read
    // back as such.
    s.notes = {"", true};
    s.chat_import_folder = "/chats";
    return s;
}

TEST(Settings, DefaultRecordIsWrittenWithItsOmissions) {
    EXPECT_EQ(serialize_settings(default_settings()), DEFAULT_TEXT);
    // The interface's value carries the same keys in the same order.
    std::string from_value;
    // The record can reach JSON along two paths: directly as text, or first as a value tree.
    // Comparing both with one string also pins the key order of the tree.
    json::write_value(from_value, settings_to_value(default_settings()));
    EXPECT_EQ(from_value, DEFAULT_TEXT);
}

// Each row starts from default_settings() and applies an edit that describes how the text changes
// it. Comparing the records, and not their text, checks omitted fields too.
TEST(Settings, MissingKeysAndElements) {
    using Edit = std::function<void(Settings&)>;
    // For these two fields an absent key does not mean the default. A new record starts with
    // AppData and version 10, but a text without the keys gives Library and 0. Every row that
    // leaves both out needs this edit, and rows that supply both must not use it.
    const Edit stored_before_new_keys = [](Settings& s) {
        s.conversion_storage = conversion_storage::Library{};
        s.retrieval_version = 0;
    };
    struct Fill {
        From from;
        std::string_view text;
        Edit edit;
    };
    // Key matching is exact in case, so `Theme` is an unknown key: it may repeat and hold any type
    // without disturbing `theme`. In the last row the Value source takes the second `watch`, which
    // equals the default, and the explicit nulls read like absent keys.
    const Fill cases[] = {
        {R, "{}", stored_before_new_keys},
        {V, "[]", stored_before_new_keys},
        {R, R"({"Theme":"dark","theme":"dark","Theme":[1,{}]})",
         [&](Settings& s) { stored_before_new_keys(s), s.theme = "dark"; }},
        {R, R"([{"retry_count":5},{"url":"p:1"},[true]])",
         [&](Settings& s) {
             // Array elements fill fields by position: the first is runtime, the second
             // model_proxy and the third mineru, itself given as an array whose first element is
             // enabled. All later fields count as missing.
             stored_before_new_keys(s);
             s.runtime.retry_count = 5;
             // No mode was given, so the non-blank url decides it: `p:1` turns the default System
             // into Custom.
             s.model_proxy.mode = ProxyMode::Custom, s.model_proxy.url = "p:1";
             s.mineru.enabled = true;
         }},
        // The array ends with conversion_formats: the next two fields take their own missing-key values.
        {V, R"([{},{},{},null,false,"","","",null,{},true,null])",
         [&](Settings& s) {
             stored_before_new_keys(s);
             // The tenth element is an empty object, so updates is present and its own reader
             // fills it: source github, an empty website_url and follow_language false. Leaving
             // the key out would have kept the website defaults.
             s.updates = update_settings_for_missing_keys();
             s.convert_other_formats = true;
         }},
        // A present but partial nested record takes its own reader's defaults, not the settings' ones.
        {R, R"({"qip":{},"updates":{},"conversion_storage":{"mode":"app_data"},"retrieval_version":255})",
         [](Settings& s) {
             // An empty qip object gets the answer model's defaults, so its url and model become
             // those of `answer` and not the ones default_settings() puts in qip. Storage and
             // version are both given here, so the edit for old records is not applied.
             s.qip = default_answer_model_config();
             s.updates = update_settings_for_missing_keys();
             s.retrieval_version = 255;
         }},
        {R, R"({"qip":{"model":"m"},"conversion_storage":["custom",""],"retrieval_version":7})",
         [](Settings& s) {
             s.qip = default_answer_model_config(), s.qip.model = "m";
             // The array form of the tagged choice puts the mode first and the directory after it.
             // An empty directory is accepted.
             s.conversion_storage = conversion_storage::Custom{""};
             s.retrieval_version = 7;
         }},
        {V, R"({"credential_error":null,"document_parser":null,"local_ocr":"off","watch":false,"watch":true})",
         [&](Settings& s) { stored_before_new_keys(s), s.local_ocr = LocalOcr::Off; }},
    };
    for (const Fill& c : cases) {
        auto r = read_from<Settings>(c.from, c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
        // Anything the edit leaves alone must equal the default, so a field that is filled wrongly
        // fails the row even when the row is about another field.
        Settings expected = default_settings();
        c.edit(expected);
        EXPECT_EQ(*r, expected) << c.text;
    }
}

TEST(Settings, Refusals) {
    // Taking the address through ReadFn selects the Settings instance of the template; the short
    // name keeps the rows readable.
    const ReadFn S = outcome<Settings>;
    // 43 valid elements: the surplus is refused after every field was read.
    const std::string over_long = [] {
        // The written members serve as array elements, which works because the keys are written in
        // the order in which the reader takes positions. A field omitted by the writer would shift
        // all later elements, hence the sample with every optional set.
        auto written = json::to_value(sample_settings());
        std::string s = "[";
        // Each element is followed by a comma, so the closing `0]` adds one more element: 42
        // fields plus the zero make 43.
        for (const json::Member& m : written.as_object()) json::write_value(s, m.value), s += ',';
        return s + "0]";
    }();
    // The fifth element, photo_vision, has the wrong type, and the array is too long as well: 5 +
    // 42 = 47 elements. The type error is the one reported, because elements are read in order
    // before any surplus is counted.
    const std::string fifth_wrong = R"([{},{},{},null,"no",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,)"
                                    R"(23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42])";
    // Numbers are checked by form first and by range second: `10.0` is a floating point value and
    // refused although it is whole, `-5` is an integer out of range, and 18446744073709551616 no
    // longer fits u64, becomes a floating point value and so fails on type. A repeated key is
    // refused before its value is looked at, which is why `"watch":true,"watch":1` reports the
    // duplicate and not the type. With several faults the first in the text wins. The
    // surplus-length message depends on the source.
    run_cases({
        {S, V, over_long, "error: invalid length 43, expected fewer elements in array"},
        {S, R, over_long, "error: invalid length 43, expected 42 elements in sequence"},
        {S, V, fifth_wrong, R"(error: invalid type: string "no", expected a boolean)"},
        {S, R, "null", "error: invalid type: null, expected struct Settings"},
        {S, V, "5", "error: invalid type: integer `5`, expected struct Settings"},
        {S, R, R"({"theme":null})", "error: invalid type: null, expected a string"},
        {S, V, R"({"retrieval_version":256})", "error: invalid value: integer `256`, expected u8"},
        {S, V, R"({"retrieval_version":-1})", "error: invalid value: integer `-1`, expected u8"},
        {S, R, R"({"retrieval_version":2.5})", "error: invalid type: floating point `2.5`, expected u8"},
        {S, R, R"({"retrieval_version":10.0})", "error: invalid type: floating point `10.0`, expected u8"},
        {S, V, R"({"retrieval_version":"10"})", R"(error: invalid type: string "10", expected u8)"},
        {S, R, R"({"timeout_secs":-5})", "error: invalid value: integer `-5`, expected u64"},
        {S, R, R"({"timeout_secs":18446744073709551616})",
         "error: invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {S, V, R"({"editor_size":1.0})", "error: invalid type: floating point `1.0`, expected usize"},
        {S, R, R"({"watch":1})", "error: invalid type: integer `1`, expected a boolean"},
        {S, R, R"({"watch":"true"})", R"(error: invalid type: string "true", expected a boolean)"},
        {S, R, R"({"watch":true,"watch":true})", "error: duplicate field `watch`"},
        {S, P, R"({"watch":true,"watch":true})", "error: duplicate field `watch`"},
        {S, R, R"({"watch":true,"watch":1})", "error: duplicate field `watch`"},
        {S, R, R"({"watch":1,"theme":2})", "error: invalid type: integer `1`, expected a boolean"},
        {S, R, R"({"excluded":["a",1]})", "error: invalid type: integer `1`, expected a string"},
        {S, V, R"({"excluded":null})", "error: invalid type: null, expected a sequence"},
        {S, R, R"({"editor_open_mode":"View"})", "error: unknown variant `View`, expected `edit` or `view`"},
        {S, R, R"({"editor_open_mode":null})", "error: invalid type: null, expected string or map"},
        {S, R, R"({"document_parser":"Vision"})",
         "error: unknown variant `Vision`, expected one of `docling`, `mineru`, `vision`"},
        {S, R, R"({"conversion_storage":null})",
         "error: invalid type: null, expected internally tagged enum ConversionStorage"},
        {S, R, R"({"model_proxy":null})", "error: invalid type: null, expected struct ModelProxyWire"},
        {S, R, R"({"mcp_servers":{}})", "error: invalid type: map, expected a sequence"},
        {S, R, R"({"mcp_servers":[{"tools":[{"name":"t"}]}]})", "error: missing field `description`"},
        {S, R, R"({"model_profiles":[]})", "error: invalid type: sequence, expected a map"},
    });
}

// Tests the smaller nested records and enums on their own, where each row can show the complete
// rewritten text.
TEST(SettingsParts, ReadAndWrittenBack) {
    const ReadFn RET = outcome<Retrieval>, FT = outcome<FileTypes>, NS = outcome<NoteSettings>,
              EOM = outcome<EditorOpenMode>, OCR = outcome<LocalOcr>, CS = outcome<ConversionStorage>,
              UPD = outcome<UpdateSettings>;
    // Six keys are expected, not seven: early_exit_score is optional and is omitted when absent or
    // null.
    const std::string_view RET_DEFAULT =
        R"({"candidate_k":50,"seed_k":10,"expansion_term_limit":20,"max_hops":1,"top_k":10,"chunk_chars":512})";
    // No limits are applied while reading: candidate_k 0 and max_hops 99 pass. An integer is
    // accepted for a floating point field and written as `1.0`. Enums take a name or a map with
    // one key; an empty map as the content, `{"auto":{}}`, passes in a reply but not under the
    // value rules. The mode of ConversionStorage may be a variant index in a reply only, so 2
    // means custom there. In its array form, length errors count the elements after the mode:
    // `["app_data",1]` has length 1.
    run_cases({
        {RET, R, "{}", RET_DEFAULT},
        {RET, V, "[]", RET_DEFAULT},
        {RET, R, "[60,5]",
         R"({"candidate_k":60,"seed_k":5,"expansion_term_limit":20,"max_hops":1,"top_k":10,"chunk_chars":512})"},
        {RET, V, R"({"candidate_k":0,"max_hops":99,"early_exit_score":null})",
         R"({"candidate_k":0,"seed_k":10,"expansion_term_limit":20,"max_hops":99,"top_k":10,"chunk_chars":512})"},
        {RET, R, R"({"early_exit_score":1})",
         R"({"candidate_k":50,"seed_k":10,"expansion_term_limit":20,"max_hops":1,"top_k":10,"chunk_chars":512,)"
         R"("early_exit_score":1.0})"},
        {RET, R, R"({"top_k":5.0})", "error: invalid type: floating point `5.0`, expected usize"},
        {RET, R, R"({"top_k":5e2})", "error: invalid type: floating point `500.0`, expected usize"},
        {RET, V, R"({"top_k":-1})", "error: invalid value: integer `-1`, expected usize"},
        {RET, P, R"({"top_k":"10"})", R"(error: invalid type: string "10", expected usize)"},
        {RET, R, R"({"early_exit_score":"0.5"})", R"(error: invalid type: string "0.5", expected f64)"},
        {RET, R, "[1,2,3,4,5,6,0.5,8]", "error: invalid length 8, expected 7 elements in sequence"},
        {RET, R, "true", "error: invalid type: boolean `true`, expected struct Retrieval"},
        {FT, R, R"({"code":true})", R"({"markdown":true,"text":true,"code":true,"config":false})"},
        {FT, V, "[false]", R"({"markdown":false,"text":true,"code":false,"config":false})"},
        {FT, R, R"({"markdown":null})", "error: invalid type: null, expected a boolean"},
        {FT, V, "5", "error: invalid type: integer `5`, expected struct FileTypes"},
        {NS, R, "{}", R"({"folder":null,"ask_location":false})"},
        {NS, V, R"({"folder":""})", R"({"folder":"","ask_location":false})"},
        {NS, R, R"(["/n",true])", R"({"folder":"/n","ask_location":true})"},
        {NS, R, R"({"ask_location":null})", "error: invalid type: null, expected a boolean"},
        {NS, R, "null", "error: invalid type: null, expected struct NoteSettings"},
        {EOM, V, R"({"view":null})", R"("view")"},
        {EOM, R, R"("View")", "error: unknown variant `View`, expected `edit` or `view`"},
        {OCR, R, R"("auto")", R"("auto")"},
        {OCR, V, R"({"auto":null})", R"("auto")"},
        {OCR, R, R"({"auto":{}})", R"("auto")"},
        {OCR, V, R"({"auto":{}})", "error: invalid type: map, expected unit"},
        {OCR, P, R"({"auto":{}})", "error: invalid type: map, expected unit"},
        {OCR, R, R"({"auto":1})", "error: invalid type: integer `1`, expected unit"},
        {OCR, R, "{}", "error: invalid value: map, expected map with a single key"},
        {OCR, V, R"({"auto":null,"off":null})", "error: invalid value: map, expected map with a single key"},
        {OCR, R, R"("x")", "error: unknown variant `x`, expected `auto` or `off`"},
        {OCR, R, "3", "error: invalid type: integer `3`, expected string or map"},
        {OCR, R, "0", "error: invalid type: integer `0`, expected string or map"},
        {CS, R, R"({"directory":"/c","mode":"custom"})", R"({"mode":"custom","directory":"/c"})"},
        {CS, V, R"({"mode":"library","directory":"/c"})", R"({"mode":"library"})"},
        {CS, R, R"({"mode":"custom","directory":""})", R"({"mode":"custom","directory":""})"},
        {CS, R, R"(["custom","/c"])", R"({"mode":"custom","directory":"/c"})"},
        {CS, V, R"(["app_data"])", R"({"mode":"app_data"})"},
        {CS, R, R"({"mode":2,"directory":"/c"})", R"({"mode":"custom","directory":"/c"})"},
        {CS, V, R"({"mode":"library","mode":"custom","directory":"/c"})", R"({"mode":"custom","directory":"/c"})"},
        {CS, R, R"({"mode":"custom"})", "error: missing field `directory`"},
        {CS, R, "{}", "error: missing field `mode`"},
        {CS, V, "[]", "error: missing field `mode`"},
        {CS, R, R"({"mode":"library","mode":"library"})", "error: duplicate field `mode`"},
        {CS, P, R"({"mode":"library","mode":"library"})", "error: duplicate field `mode`"},
        {CS, R, R"({"mode":"custom","directory":"a","directory":"b"})", "error: duplicate field `directory`"},
        {CS, R, R"({"mode":"App_Data"})",
         "error: unknown variant `App_Data`, expected one of `app_data`, `library`, `custom`"},
        {CS, R, R"(["app_data",1])", "error: invalid length 1, expected 0 elements in sequence"},
        {CS, R, R"(["custom"])",
         "error: invalid length 0, expected struct variant ConversionStorage::Custom with 1 element"},
        {CS, R, R"(["custom","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
        {CS, R, R"({"mode":"custom","directory":5})", "error: invalid type: integer `5`, expected a string"},
        {CS, R, R"({"mode":3})", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {CS, V, R"({"mode":2,"directory":"/c"})", "error: invalid type: integer `2`, expected variant identifier"},
        {CS, P, R"({"mode":2,"directory":"/c"})", "error: invalid type: integer `2`, expected variant identifier"},
        {CS, R, "null", "error: invalid type: null, expected internally tagged enum ConversionStorage"},
        {UPD, R, "{}",
         R"({"source":"github","github_url":"https://github.com/nuvdavo/nuv-davo","website_url":"",)"
         R"("follow_language":false})"},
        {UPD, V, R"([{"website":null},"g","w",true])",
         R"({"source":"website","github_url":"g","website_url":"w","follow_language":true})"},
        {UPD, R, R"({"source":"Website"})", "error: unknown variant `Website`, expected `github` or `website`"},
        {UPD, R, R"({"follow_language":null})", "error: invalid type: null, expected a boolean"},
        {UPD, R, R"({"website_url":null})", "error: invalid type: null, expected a string"},
        {UPD, R, "[]",
         R"({"source":"github","github_url":"https://github.com/nuvdavo/nuv-davo","website_url":"",)"
         R"("follow_language":false})"},
    });
}

// Covers the model connection, the per-model profile and the map of profiles, then the helpers
// that turn names into enums and field numbers.
TEST(ModelSettings, ReadAndWrittenBack) {
    const ReadFn MC = outcome<ModelConfig>, MP = outcome<ModelProfile>, MAP = outcome<ModelProfiles>;
    // What an empty object reads as. Rows that add only nulls or unknown keys must give this same
    // text.
    const std::string_view ANSWER =
        R"({"url":"https://api.302.ai/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,)"
        R"("auth_mode":"bearer"})";
    // The unknown `api_key` is skipped, so it does not appear in the output. Null headers are
    // omitted while `{}` is kept. Repeated keys are treated differently by kind: a record field
    // such as `model` is refused in a reply, but in a map of profiles the later `b` replaces the
    // earlier one. Maps are written in byte order, so `X-b`, `x-a`, `x-b` come out in that order
    // whatever the input order, and a profile inside a map may itself be an array, as `["x"]`
    // shows.
    run_cases({
        {MC, R, "{}", ANSWER},
        {MC, R, R"({"model":"m"})",
         R"({"url":"https://api.302.ai/v1","model":"m","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer"})"},
        {MC, V, R"(["u","m"])", R"({"url":"u","model":"m","models":["qwen3.8-flash"],"has_key":false,"auth_mode":"bearer"})"},
        {MC, R, R"({"headers":null,"reasoning_effort":null,"api_key":"secret"})", ANSWER},
        {MC, R, R"({"headers":{},"auth_mode":{"none":null}})",
         R"({"url":"https://api.302.ai/v1","model":"qwen3.8-flash","models":["qwen3.8-flash"],"has_key":false,)"
         R"("auth_mode":"none","headers":{}})"},
        {MC, V, R"({"models":[],"reasoning_effort":"max","headers":{"x-b":"2","X-b":"1","x-a":"0","x-a":"3"}})",
         R"({"url":"https://api.302.ai/v1","model":"qwen3.8-flash","models":[],"has_key":false,)"
         R"("auth_mode":"bearer","reasoning_effort":"max","headers":{"X-b":"1","x-a":"3","x-b":"2"}})"},
        {MC, R, R"({"model":"a","model":"b"})", "error: duplicate field `model`"},
        {MC, R, R"({"reasoning_effort":"High"})",
         "error: unknown variant `High`, expected one of `none`, `low`, `medium`, `high`, `max`"},
        {MC, R, R"({"auth_mode":"Bearer"})", "error: unknown variant `Bearer`, expected `bearer` or `none`"},
        {MC, R, R"({"headers":[]})", "error: invalid type: sequence, expected a map"},
        {MC, R, R"({"headers":{"a":null}})", "error: invalid type: null, expected a string"},
        {MC, R, R"({"models":"m"})", R"(error: invalid type: string "m", expected a sequence)"},
        {MC, V, R"({"has_key":null})", "error: invalid type: null, expected a boolean"},
        {MC, R, R"(["u","m",[],false,"none",null,{},1])", "error: invalid length 8, expected 7 elements in sequence"},
        {MC, V, R"(["u","m",[],false,"none",null,{},1])", "error: invalid length 8, expected fewer elements in array"},
        {MC, R, "7", "error: invalid type: integer `7`, expected struct ModelConfig"},
        {MP, R, "{}", R"({"system_prompt":"","nuv2_enabled":true,"mcp_servers":[],"mcp_tools":{}})"},
        {MP, V, R"(["p","low",false,["s"],{"s":["t"],"builtin:nuv":[]}])",
         R"({"system_prompt":"p","reasoning_effort":"low","nuv2_enabled":false,"mcp_servers":["s"],)"
         R"("mcp_tools":{"builtin:nuv":[],"s":["t"]}})"},
        {MP, R, R"({"mcp_tools":[]})", "error: invalid type: sequence, expected a map"},
        {MP, R, R"({"nuv2_enabled":null})", "error: invalid type: null, expected a boolean"},
        {MP, R, "null", "error: invalid type: null, expected struct ModelProfile"},
        {MAP, R, R"({"b":{},"B":["x"],"b":{"system_prompt":"later"}})",
         R"({"B":{"system_prompt":"x","nuv2_enabled":true,"mcp_servers":[],"mcp_tools":{}},)"
         R"("b":{"system_prompt":"later","nuv2_enabled":true,"mcp_servers":[],"mcp_tools":{}}})"},
    });
    EXPECT_EQ(auth_mode_from_str("none"), AuthMode::None);
    // On failure the helper returns the finished message as a string, with the same wording as the
    // JSON reader.
    EXPECT_EQ(reasoning_effort_from_str("Max").error(),
              "unknown variant `Max`, expected one of `none`, `low`, `medium`, `high`, `max`");
    // Field numbers start at 1 and follow the array positions: headers is the seventh element of
    // ModelConfig and mcp_tools the fifth of ModelProfile. A name that differs in case has no
    // number.
    EXPECT_EQ(model_config_field_from_str("headers"), 7u);
    EXPECT_EQ(model_profile_field_from_str("mcp_tools"), 5u);
    EXPECT_EQ(model_config_field_from_str("Headers"), std::nullopt);
}

// The proxy is read through a wire form in which the mode may be absent. An absent or null mode
// becomes custom when the url has visible content and system otherwise; a given mode is kept,
// whatever the url says.
TEST(ProxySettings, ReadThroughTheWireForm) {
    const ReadFn MP = outcome<ModelProxy>;
    // Builds the expected output. The password part can be replaced because the `password` key
    // appears only when a password is set; username and bypass stay empty in all rows.
    auto proxy = [](std::string_view mode, std::string_view url, std::string_view rest = R"("has_password":false)") {
        return R"({"mode":")" + std::string(mode) + R"(","url":")" + std::string(url) +
               R"(","username":"","bypass":"",)" + std::string(rest) + "}";
    };
    // The url is trimmed only to decide the mode. The stored text keeps its spaces.
    const std::string custom_spaced = proxy("custom", " 127.0.0.1:7890 ");
    // An ideographic space, an em space and a tab count as blank, so the mode stays system. The
    // doubled backslash puts the JSON escape for a tab into the text, not a raw tab.
    const std::string system_blank = proxy("system", "\u3000\u2003\\t");
    // The zero width space is not white space under this rule, so a url made of it alone counts as
    // content and selects custom.
    const std::string custom_zwsp = proxy("custom", "\u200b");
    // A url next to an explicit `none` does not switch the proxy on, yet it is kept in the record.
    const std::string none_url = proxy("none", "p:1");
    const std::string custom_url = proxy("custom", "p:1");
    // An empty password is still a present one: it is written back and does not set has_password.
    const std::string empty_password = proxy("system", "", R"("has_password":false,"password":"")");
    // The flag is taken as given, without a password to support it.
    const std::string flag_only = proxy("system", "", R"("has_password":true)");
    const std::string pair = proxy("custom", "127.0.0.1:7890");
    const std::string system_empty = proxy("system", "");
    run_cases({
        {MP, R, "{}", system_empty},
        {MP, R, R"({"url":" 127.0.0.1:7890 "})", custom_spaced},
        {MP, V, "{\"url\":\"\u3000\u2003\\t\"}", system_blank},
        {MP, R, "{\"url\":\"\u200b\"}", custom_zwsp},
        {MP, R, R"({"mode":"none","url":"p:1"})", none_url},
        {MP, V, R"({"mode":null,"url":"p:1"})", custom_url},
        {MP, R, R"({"password":""})", empty_password},
        {MP, R, R"({"password":null})", system_empty},
        {MP, R, R"({"has_password":true})", flag_only},
        {MP, V, R"(["custom","127.0.0.1:7890"])", pair},
        {MP, R, R"({"mode":"auto"})", "error: unknown variant `auto`, expected one of `system`, `custom`, `none`"},
        {MP, R, R"({"has_password":null})", "error: invalid type: null, expected a boolean"},
        {MP, R, R"({"url":null})", "error: invalid type: null, expected a string"},
        {MP, R, R"({"url":"a","url":"b"})", "error: duplicate field `url`"},
        {MP, R, R"([null,"","","",false,null,1])", "error: invalid length 7, expected 6 elements in sequence"},
        {MP, V, R"("custom")", R"(error: invalid type: string "custom", expected struct ModelProxyWire)"},
    });
    // The password loaded from the key file is never written.
    ModelProxy loaded = model_proxy_from_wire({});
    loaded.stored_password = "secret";
    loaded.has_password = true;
    EXPECT_EQ(json::to_text(loaded), proxy("system", "", R"("has_password":true)"));
}

TEST(MineruSettings, ReadAndWrittenBack) {
    const ReadFn MC = outcome<MineruConfig>;
    // The full default text is pinned once, and the expected texts below are derived from it, so
    // each shows just the field under test.
    const std::string default_text = json::to_text(default_mineru_config());
    EXPECT_EQ(default_text,
              R"({"enabled":false,"provider":"302","base_url":"","has_key":false,"request_timeout_secs":60,)"
              R"("task_timeout_secs":1800,"poll_interval_secs":2,"concurrency":2,"model_version":"vlm","version":"2.5",)"
              R"("parse_method":"auto","ocr":true,"table":true,"formula":true,"local_command":"mineru-kit",)"
              R"("local_tier":"standard","local_flavor":"auto"})");
    // Replaces the first match. The text searched for must occur in the default: otherwise find
    // returns npos and replace throws std::out_of_range, which fails the test loudly.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string s = default_text;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string local = with(R"("provider":"302")", R"("provider":"local")");
    // Both fields are neighbours in the text, so one replacement changes them together.
    const std::string official_on =
        with(R"({"enabled":false,"provider":"302")", R"({"enabled":true,"provider":"official")");
    const std::string zeroes = with(R"("request_timeout_secs":60)", R"("request_timeout_secs":0)");
    // An empty parse_method is kept as it is and does not fall back to `auto`.
    const std::string ultra = with(R"("parse_method":"auto")", R"("parse_method":"")");
    const std::string ultra2 = with(R"("local_tier":"standard")", R"("local_tier":"ultra")");
    const std::string pipeline = with(R"("model_version":"vlm")", R"("model_version":"pipeline")");
    // `302_opensource` is accepted as another name for `302` and written back as `302`, which is
    // why that row expects the default text. Provider names are exact in case, and an empty name
    // is an unknown variant, not a missing one. The fields `key` and `api_key` are unknown and
    // skipped. `version` is a string although it looks like a number, so `2.5` without quotes is
    // refused. Zero seconds pass the reader.
    run_cases({
        {MC, R, "{}", default_text},
        {MC, V, "[]", default_text},
        {MC, R, R"({"provider":"local","key":"k","api_key":"k"})", local},
        {MC, R, R"({"provider":"302_opensource"})", default_text},
        {MC, V, R"({"provider":{"local":null}})", local},
        {MC, R, R"([true,"official"])", official_on},
        {MC, R, R"({"request_timeout_secs":0})", zeroes},
        {MC, R, R"({"parse_method":""})", ultra},
        {MC, R, R"({"local_tier":"ultra"})", ultra2},
        {MC, V, R"({"model_version":"pipeline"})", pipeline},
        {MC, R, R"({"provider":"Official"})",
         "error: unknown variant `Official`, expected one of `302`, `302_opensource`, `official`, `local`"},
        {MC, R, R"({"provider":"LOCAL"})",
         "error: unknown variant `LOCAL`, expected one of `302`, `302_opensource`, `official`, `local`"},
        {MC, R, R"({"provider":""})",
         "error: unknown variant ``, expected one of `302`, `302_opensource`, `official`, `local`"},
        {MC, R, R"({"model_version":"VLM"})", "error: unknown variant `VLM`, expected `vlm` or `pipeline`"},
        {MC, R, R"({"base_url":null})", "error: invalid type: null, expected a string"},
        {MC, R, R"({"ocr":null})", "error: invalid type: null, expected a boolean"},
        {MC, R, R"({"concurrency":-1})", "error: invalid value: integer `-1`, expected usize"},
        {MC, R, R"({"request_timeout_secs":2.5})", "error: invalid type: floating point `2.5`, expected u64"},
        {MC, R, R"({"task_timeout_secs":60.0})", "error: invalid type: floating point `60.0`, expected u64"},
        {MC, R, R"({"version":2.5})", "error: invalid type: floating point `2.5`, expected a string"},
        {MC, R, R"({"ocr":true,"ocr":true})", "error: duplicate field `ocr`"},
        {MC, R, "[false,\"302\",\"\",false,1,2,3,4,\"vlm\",\"v\",\"p\",true,true,true,\"c\",\"t\",\"f\",0]",
         "error: invalid length 18, expected 17 elements in sequence"},
        {MC, R, R"("302")", R"(error: invalid type: string "302", expected struct MineruConfig)"},
    });
}

// Reads a single server, a bare list of servers and a single tool, since defaults apply to servers
// but not to tools.
TEST(McpSettings, ReadAndWrittenBack) {
    const ReadFn MS = outcome<McpServer>, LIST = outcome<std::vector<McpServer>>, TOOL = outcome<McpToolInfo>;
    // Here an absent tools list is written as null and not omitted. It differs from `[]`, which a
    // row below keeps as an empty list.
    const std::string_view EMPTY =
        R"({"id":"","name":"","transport":"http","url":"","command":"","args":[],"require_confirmation":true,)"
        R"("has_credentials":false,"tools":null})";
    // Servers fill in every absent field, so `{}` is valid even inside a list. A tool needs both
    // its name and its description: `{"name":"t"}` fails on the missing field and `["only a
    // name"]` on the length. Objects and arrays may be mixed in one tools list, and both are
    // written back as objects. The transport is kept as text, so `sse` passes beside `http` and
    // `stdio`.
    run_cases({
        {MS, R, "{}", EMPTY},
        {MS, R, R"({"tools":null})", EMPTY},
        {MS, V, R"(["a1","Docs"])",
         R"({"id":"a1","name":"Docs","transport":"http","url":"","command":"","args":[],"require_confirmation":true,)"
         R"("has_credentials":false,"tools":null})"},
        {MS, R, R"({"transport":"stdio","command":"npx","args":["-y","srv"],"require_confirmation":false,"tools":[]})",
         R"({"id":"","name":"","transport":"stdio","url":"","command":"npx","args":["-y","srv"],)"
         R"("require_confirmation":false,"has_credentials":false,"tools":[]})"},
        {MS, R, R"({"transport":"sse","tools":[{"name":"t","description":"d"},["u","v"]]})",
         R"({"id":"","name":"","transport":"sse","url":"","command":"","args":[],"require_confirmation":true,)"
         R"("has_credentials":false,"tools":[{"name":"t","description":"d"},{"name":"u","description":"v"}]})"},
        {MS, R, R"({"tools":[{"name":"t"}]})", "error: missing field `description`"},
        {MS, R, R"({"has_credentials":null})", "error: invalid type: null, expected a boolean"},
        {MS, R, R"({"args":null})", "error: invalid type: null, expected a sequence"},
        {MS, R, R"({"tools":{}})", "error: invalid type: map, expected a sequence"},
        {MS, R, "1", "error: invalid type: integer `1`, expected struct McpServer"},
        {LIST, R, "[]", "[]"},
        {LIST, R, "{}", "error: invalid type: map, expected a sequence"},
        {LIST, R, R"([{},{"tools":[["only a name"]]}])",
         "error: invalid length 1, expected struct McpToolInfo with 2 elements"},
        {TOOL, R, R"({"description":"d"})", "error: missing field `name`"},
    });
}

TEST(RuntimeSettings, ReadAndWrittenBack) {
    const ReadFn RT = outcome<RuntimeSettings>;
    const std::string defaults = json::to_text(RuntimeSettings{});
    // Ties the in-class defaults to the pinned text, so the expectations derived from `defaults`
    // rest on checked values.
    EXPECT_EQ(json::read_text<Settings>(DEFAULT_TEXT).value().runtime, RuntimeSettings{});
    // The quotes around the key belong to the search text, so a key that merely contains another
    // cannot match. As above, a text that is not found throws.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string s = defaults;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Builds an array with a changed value for each field, together with the object it must turn
    // into. A reader or writer that swaps two number fields gives a different text.
    std::string all35 = "[", all36;
    std::string expected35 = "{";
    {
        const auto v = json::parse(defaults).value();
        std::size_t i = 0;
        for (const json::Member& m : v.as_object()) {
            // Booleans are flipped and numbers become 1000 plus their index, so the second field,
            // docling_timeout_secs, gets 1001. The first gets the largest u64 to cover the range
            // as well.
            std::string value = m.value.is_bool() ? (m.value.as_bool() ? "false" : "true")
                                                  : std::to_string(i == 0 ? 18446744073709551615ull : 1000 + i);
            // The same value goes into both strings, once by position and once under its key. The
            // separator is left out before the first element.
            all35 += (i ? "," : "") + value;
            expected35 += (i ? ",\"" : "\"") + m.key + "\":" + value;
            ++i;
        }
        // The longer array has to be taken before all35 receives its closing bracket, or it would
        // contain two.
        all36 = all35 + ",0]";
        all35 += "]";
        expected35 += "}";
    }
    // all35 fills every field and must come back as expected35; one extra element is enough to
    // refuse all36. `Retry_Count` is unknown because of its case, so the value 6 is skipped and 5
    // stays.
    run_cases({
        {RT, R, "{}", defaults},
        {RT, V, "[]", defaults},
        {RT, R, R"({"retry_count":5,"Retry_Count":6})", with(R"("retry_count":3)", R"("retry_count":5)")},
        {RT, R, "[60]", with(R"("anydoc_timeout_secs":120)", R"("anydoc_timeout_secs":60)")},
        {RT, V, R"({"conversion_job_mib":0})", defaults},
        {RT, R, all35, expected35},
        {RT, R, all36, "error: invalid length 36, expected 35 elements in sequence"},
        {RT, R, R"({"do_ocr":null})", "error: invalid type: null, expected a boolean"},
        {RT, R, R"({"query_workers":-1})", "error: invalid value: integer `-1`, expected usize"},
        {RT, R, R"({"retry_base_secs":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
        {RT, V, R"({"query_workers":8.0})", "error: invalid type: floating point `8.0`, expected usize"},
        {RT, R, R"({"watch_debounce_ms":"300"})", R"(error: invalid type: string "300", expected u64)"},
        {RT, R, "null", "error: invalid type: null, expected struct RuntimeSettings"},
    });
}

TEST(Settings, RoundTripOnEveryRoad) {
    for (Settings s : {default_settings(), sample_settings()}) {
        // The list holds copies made before the loop starts, so its third entry is still the
        // record's own storage choice after the body has overwritten s.conversion_storage twice.
        for (ConversionStorage c : {ConversionStorage(conversion_storage::AppData{}),
                                    ConversionStorage(conversion_storage::Library{}), s.conversion_storage}) {
            s.conversion_storage = c;
            const std::string text = serialize_settings(s);
            // The text has no repeated keys and names its variants, so all three sources must
            // agree on it. Writing the result again also checks that nothing changes on a second
            // pass.
            for (From from : {R, V, P}) {
                auto back = read_from<Settings>(from, text);
                ASSERT_TRUE(back) << name_of(from) << ": " << back.error().to_string();
                EXPECT_EQ(*back, s) << name_of(from);
                EXPECT_EQ(serialize_settings(*back), text) << name_of(from);
            }
            // The value for the interface says only whether a proxy password is set.
            Settings shown = s;
            // A password that is set but not flagged must show as set. The flag is worked out
            // before the password is cleared on the next line; in the other order the information
            // would be lost.
            shown.model_proxy.has_password = s.model_proxy.has_password || s.model_proxy.password.has_value();
            shown.model_proxy.password.reset();
            auto from_value = read_settings_value(settings_to_value(s));
            ASSERT_TRUE(from_value);
            EXPECT_EQ(*from_value, shown);
            // The named entry points for text and packages are checked against the full record,
            // password included, because text keeps what the interface value hides.
            EXPECT_EQ(read_settings_text(text).value(), s);
            EXPECT_EQ(read_settings_package_text(text).value(), s);
        }
    }
}

// The column is that of the value: on the second line a space, the 19 characters of the quoted
// key, the colon and another space put 256 at column 23.
TEST(Settings, ErrorsCarryThePositionInText) {
    EXPECT_EQ(read_settings_text("{\n \"retrieval_version\": 256}").error().to_string(),
              "invalid value: integer `256`, expected u8 at line 2 column 23");
    // A value tree has no text positions, so to_string() gives the message alone.
    EXPECT_EQ(read_settings_value(json::Value()).error().to_string(),
              "invalid type: null, expected struct Settings");
    // A variant index is accepted as mode in a reply, but a package follows the value rules and
    // refuses it. Text that does not parse comes back as an error too.
    EXPECT_FALSE(read_settings_package_text(R"({"conversion_storage":{"mode":0}})"));
    EXPECT_FALSE(read_settings_package_text("{"));
    // From the interface's arguments the message reaches the command error unchanged.
    json::CommandArgs args("save_settings", json::parse(R"({"settings":{"watch":1}})").value());
    // The argument and command names are put in front of the reader's message. For an absent
    // argument the inner message names the missing key, so the two cases can be told apart.
    EXPECT_EQ(error_to_string(args.get<Settings>("settings").error()),
              "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(error_to_string(args.get<Settings>("config").error()),
              "invalid args `config` for command `save_settings`: command save_settings missing required key config");
}

TEST(Settings, DefaultLanguageComesFromTheRegistry) {
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so each thread writes its own slot
    // and nothing is reallocated meanwhile.
    std::vector<const std::string*> seen(4);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &default_interface_language(); });
    // All threads must be joined before the slots are read. Addresses are compared, not contents:
    // equal pointers show that concurrent first calls share one string and do not each build their
    // own.
    for (auto& t : threads) t.join();
    for (const std::string* s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(*seen[0], "zh-CN");
    auto registry = json::parse(builtin_locale_registry_text());
    ASSERT_TRUE(registry);
    // Goes by position: the second member of the registry must be an object with six entries, so
    // reordering the registry's members would break this line.
    EXPECT_EQ(registry->as_object()[1].value.as_object().size(), 6u);
}

// The build info takes the version, build id, channel and protocol version of a service and leaves
// out its process id and paths. An absent version stays absent, and empty strings stay empty
// strings.
TEST(BuildInfo, OfAConnectedService) {
    const ServiceInfo with_version{"1.0.1", 2, "b-7", "release", 10, "/e", "/d"};
    const ServiceInfo without{std::nullopt, 3, "", "", 11, "/e", "/d"};
    EXPECT_EQ(build_info_of_service(with_version), (BuildInfo{"1.0.1", "b-7", "release", 2}));
    EXPECT_EQ(build_info_of_service(without), (BuildInfo{std::nullopt, "", "", 3}));
}

}  // namespace
