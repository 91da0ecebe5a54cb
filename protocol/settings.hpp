#pragma once
// The whole user configuration: 42 fields in a fixed order, exchanged with the local service (settings reply,
// snapshots, save request), handed to the interface as a JSON value, taken back from save_settings, and
// carried in configuration packages. The service owns and applies it; the desktop carries it.
//
// One description serves every source. Missing keys take the values of default_settings(), except six fields
// with values of their own (photo_vision, local_ocr, conversion_formats, conversion_storage "library",
// retrieval_version 0, notes): a stored record that predates those keys reads as library storage and
// retrieval version 0, while a new default record has application-data storage and version 10.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/parse.hpp"
#include "protocol/json/record.hpp"
#include "protocol/settings_mcp.hpp"
#include "protocol/settings_mineru.hpp"
#include "protocol/settings_model.hpp"
#include "protocol/settings_proxy.hpp"
#include "protocol/settings_retrieval.hpp"
#include "protocol/settings_runtime.hpp"
#include "protocol/settings_storage.hpp"

namespace nuv::protocol {

// A failed settings read: one English message and, for JSON text, the line and column.
using JsonReadError = json::ReadError;

struct Settings {
    RuntimeSettings runtime;
    ModelProxy model_proxy;
    MineruConfig mineru;
    std::optional<DocumentParser> document_parser;
    bool photo_vision = false;
    std::string document_parser_model;
    std::string document_parser_pdf_prompt;    // empty: the built-in prompt
    std::string document_parser_image_prompt;  // empty: the built-in prompt
    std::optional<LocalOcr> local_ocr;
    UpdateSettings updates;
    bool convert_other_formats = false;
    std::optional<std::vector<std::string>> conversion_formats;  // none: every format the converter supports
    ConversionStorage conversion_storage;
    std::uint8_t retrieval_version = 10;
    std::optional<std::string> credential_error;  // reported by the service; never set by the desktop
    ModelConfig answer;
    ModelConfig qip;
    Retrieval retrieval;
    std::string theme = "light";
    std::string language;
    std::string start_page = "ask";
    EditorOpenMode editor_open_mode = EditorOpenMode::View;
    bool show_answer_sources = true;
    std::uint64_t editor_size = 15;
    bool show_hidden = false;
    bool show_index_details = false;
    bool watch = true;
    std::uint64_t index_workers = 8;
    std::uint64_t conversion_workers = 4;
    std::vector<std::string> excluded;
    FileTypes file_types;
    std::uint64_t timeout_secs = 120;
    std::uint64_t answer_context_tokens = 65536;
    std::uint64_t answer_output_tokens = 2048;
    std::uint64_t max_tool_calls = 20;
    bool search_summary_enabled = true;
    std::string search_summary_model;  // empty: the answer model
    std::uint64_t search_summary_sources = 10;
    ModelProfiles model_profiles;
    std::vector<McpServer> mcp_servers;
    NoteSettings notes;
    std::optional<std::string> chat_import_folder;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The default record, with every nested default and the interface's default language.
Settings default_settings();

constexpr auto json_describe(const Settings*) {
    using S = Settings;
    return json::record<S>(
               "Settings", json::field("runtime", &S::runtime), json::field("model_proxy", &S::model_proxy),
               json::field("mineru", &S::mineru), json::field("document_parser", &S::document_parser).skip_absent(),
               json::field("photo_vision", &S::photo_vision).when_true(),
               json::field("document_parser_model", &S::document_parser_model).skip_empty(),
               json::field("document_parser_pdf_prompt", &S::document_parser_pdf_prompt).skip_empty(),
               json::field("document_parser_image_prompt", &S::document_parser_image_prompt).skip_empty(),
               json::field("local_ocr", &S::local_ocr).skip_absent(), json::field("updates", &S::updates),
               json::field("convert_other_formats", &S::convert_other_formats),
               json::field("conversion_formats", &S::conversion_formats).skip_absent(),
               json::field("conversion_storage", &S::conversion_storage)
                   .or_else([] { return ConversionStorage(conversion_storage::Library{}); }),
               json::field("retrieval_version", &S::retrieval_version).or_default(0),
               json::field("credential_error", &S::credential_error), json::field("answer", &S::answer),
               json::field("qip", &S::qip), json::field("retrieval", &S::retrieval), json::field("theme", &S::theme),
               json::field("language", &S::language), json::field("start_page", &S::start_page),
               json::field("editor_open_mode", &S::editor_open_mode),
               json::field("show_answer_sources", &S::show_answer_sources),
               json::field("editor_size", &S::editor_size).expect("usize"),
               json::field("show_hidden", &S::show_hidden), json::field("show_index_details", &S::show_index_details),
               json::field("watch", &S::watch), json::field("index_workers", &S::index_workers).expect("usize"),
               json::field("conversion_workers", &S::conversion_workers).expect("usize"),
               json::field("excluded", &S::excluded), json::field("file_types", &S::file_types),
               json::field("timeout_secs", &S::timeout_secs),
               json::field("answer_context_tokens", &S::answer_context_tokens).expect("usize"),
               json::field("answer_output_tokens", &S::answer_output_tokens).expect("usize"),
               json::field("max_tool_calls", &S::max_tool_calls).expect("usize"),
               json::field("search_summary_enabled", &S::search_summary_enabled),
               json::field("search_summary_model", &S::search_summary_model),
               json::field("search_summary_sources", &S::search_summary_sources).expect("usize"),
               json::field("model_profiles", &S::model_profiles), json::field("mcp_servers", &S::mcp_servers),
               json::field("notes", &S::notes).or_default(), json::field("chat_import_folder", &S::chat_import_folder))
        .with_default(&default_settings);
}

// Readers of the sources settings come from; each gives a complete record or the first failure.
// A service reply's JSON text: repeated keys are seen, errors carry the line and column.
std::expected<Settings, JsonReadError> read_settings_text(std::string_view text);
// A JSON value (the interface's arguments, settings fetched for a configuration package): each key once.
std::expected<Settings, JsonReadError> read_settings_value(json::Value&& value);
// A configuration package's settings section as JSON text: repeated keys are seen, and only the forms that
// every source shares are taken (the service's reply-only forms are refused).
std::expected<Settings, JsonReadError> read_settings_package_text(std::string_view text);

// The compact JSON text sent to the service and stored in packages.
std::string serialize_settings(const Settings& s);
// Takes a stored or pending proxy password off a record that goes to the interface: only whether one is set
// stays.
void hide_secrets(Settings& s);
// The JSON value handed to the interface: the written form without the proxy password (see `hide_secrets`).
json::Value settings_to_value(const Settings& s);

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/settings.cpp.
NUV_JSON_EXTERN_CODECS(protocol::Settings)
