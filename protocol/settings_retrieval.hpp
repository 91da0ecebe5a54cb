#pragma once
// Small parts of the settings record: retrieval parameters, the indexed file categories, note preferences,
// and the editor, local OCR and document converter choices.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

struct Retrieval {
    std::uint64_t candidate_k = 50;
    std::uint64_t seed_k = 10;
    std::uint64_t expansion_term_limit = 20;
    std::uint64_t max_hops = 1;
    std::uint64_t top_k = 10;
    std::uint64_t chunk_chars = 512;
    std::optional<double> early_exit_score;

    friend bool operator==(const Retrieval&, const Retrieval&) = default;
};

constexpr auto json_describe(const Retrieval*) {
    using R = Retrieval;
    return json::record<R>("Retrieval",
                           json::field("candidate_k", &R::candidate_k).expect("usize"),
                           json::field("seed_k", &R::seed_k).expect("usize"),
                           json::field("expansion_term_limit", &R::expansion_term_limit).expect("usize"),
                           json::field("max_hops", &R::max_hops).expect("usize"),
                           json::field("top_k", &R::top_k).expect("usize"),
                           json::field("chunk_chars", &R::chunk_chars).expect("usize"),
                           json::field("early_exit_score", &R::early_exit_score).skip_absent())
        .with_default(+[] { return R{}; });
}

// Which kinds of text files are indexed; also part of a folder's index options.
struct FileTypes {
    bool markdown = true;
    bool text = true;
    bool code = false;
    bool config = false;

    friend bool operator==(const FileTypes&, const FileTypes&) = default;
};

constexpr auto json_describe(const FileTypes*) {
    using F = FileTypes;
    return json::record<F>("FileTypes", json::field("markdown", &F::markdown), json::field("text", &F::text),
                           json::field("code", &F::code), json::field("config", &F::config))
        .with_default(+[] { return F{}; });
}

// Where an answer saved as a note goes.
struct NoteSettings {
    std::optional<std::string> folder;
    bool ask_location = false;

    friend bool operator==(const NoteSettings&, const NoteSettings&) = default;
};

constexpr auto json_describe(const NoteSettings*) {
    using N = NoteSettings;
    return json::record<N>("NoteSettings", json::field("folder", &N::folder),
                           json::field("ask_location", &N::ask_location))
        .with_default(+[] { return N{}; });
}

// How a document opens from the interface.
enum class EditorOpenMode : std::uint8_t { Edit, View };
constexpr auto json_describe(const EditorOpenMode*) { return json::names<EditorOpenMode>("EditorOpenMode", "edit", "view"); }

// Whether the system OCR may read scanned PDF pages when Docling is not available.
enum class LocalOcr : std::uint8_t { Auto, Off };
constexpr auto json_describe(const LocalOcr*) { return json::names<LocalOcr>("LocalOcr", "auto", "off"); }

// The converter that turns documents into text.
enum class DocumentParser : std::uint8_t { Docling, Mineru, Vision };
constexpr auto json_describe(const DocumentParser*) {
    return json::names<DocumentParser>("DocumentParser", "docling", "mineru", "vision");
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/settings_retrieval.cpp.
NUV_JSON_EXTERN_CODECS(protocol::Retrieval, protocol::FileTypes, protocol::NoteSettings)
