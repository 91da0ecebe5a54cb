/*
 * Keeps one flat record of limits and switches together with the description that the JSON layer
 * reads and writes it by. The member initialisers are the single source of the defaults: a freshly
 * built object takes them directly, and a key missing from a read object takes them through the
 * factory given to with_default. Values pass through as they are, without a check of range or of
 * how one limit relates to another, so code that acts on them has to settle that itself.
 */
#pragma once
// The service's working limits: conversion time limits and budgets, local recognition threads and batches,
// query caches and workers, the qip model's concurrency, the retry policy of model requests, folding and file
// watching. The desktop only carries them; every value of the right kind is accepted and written back.

#include <cstdint>

#include "protocol/json/record.hpp"

namespace nuv::protocol {

// Units follow the key's ending: _secs seconds, _ms milliseconds, _mib MiB, _percent percent, _tokens tokens.
struct RuntimeSettings {
    // A changed initialiser also changes what an older stored object means when it lacks that key.
    // Reading an object that holds only query_workers 4 gives 4 there and leaves
    // docling_timeout_secs at 1800, which is 30 minutes.
    std::uint64_t anydoc_timeout_secs = 120;
    std::uint64_t docling_timeout_secs = 1800;
    std::uint64_t conversion_input_mib = 512;
    std::uint64_t conversion_output_mib = 16;
    std::uint64_t docling_threads = 2;
    std::uint64_t pdf_parser_threads = 1;
    std::uint64_t pdf_concurrent_results = 2;
    std::uint64_t vision_pdf_page_concurrency = 1;
    std::uint64_t ocr_batch_size = 1;
    std::uint64_t layout_batch_size = 1;
    std::uint64_t table_batch_size = 1;
    std::uint64_t queue_max_size = 2;
    std::uint64_t max_document_pages = 10000;
    std::uint64_t conversion_memory_percent = 50;
    std::uint64_t conversion_job_mib = 0;
    std::uint64_t text_preparation_mib = 512;
    std::uint64_t max_text_input_mib = 16;
    std::uint64_t max_decoded_text_mib = 32;
    std::uint64_t max_prepared_text_mib = 128;
    std::uint64_t query_workers = 8;
    std::uint64_t query_cache_entries = 256;
    std::uint64_t corpus_cache_entries = 8;
    std::uint64_t qip_concurrency = 20;
    std::uint64_t qip_context_tokens = 32000;
    std::uint64_t retry_count = 3;
    // The defaults are ordered, 1 second up to 30 and 600 in total, but the record does not
    // enforce that order. A read object may hold a base above the maximum.
    std::uint64_t retry_base_secs = 1;
    std::uint64_t retry_max_secs = 30;
    std::uint64_t retry_total_secs = 600;
    std::uint64_t fold_concurrency = 4;
    std::uint64_t fold_part_units = 40;
    // These two are in milliseconds while the other time values are in seconds, so 1500 here is
    // one and a half seconds and must be converted before it is compared with them.
    std::uint64_t watch_debounce_ms = 300;
    std::uint64_t watch_max_delay_ms = 1500;
    bool office_text_only = false;
    bool do_ocr = true;
    bool do_table_structure = true;

    // The defaulted comparison takes in each member, so a new one joins it without further work.
    // With integers and booleans alone, equality is exact and a copy equals its source.
    friend bool operator==(const RuntimeSettings&, const RuntimeSettings&) = default;
};

// The unnamed pointer is not read; its type alone selects this overload, so no object is needed to
// obtain the description.
constexpr auto json_describe(const RuntimeSettings*) {
    using R = RuntimeSettings;
    // The list is kept by hand: a member added to the struct but not here would be compared by the
    // equality operator yet neither read nor written. The usize marks are part of the description
    // only, since the marked and the unmarked numbers are both stored as 64-bit unsigned integers.
    // The unmarked numbers are the times, conversion_memory_percent and conversion_job_mib.
    return json::record<R>("RuntimeSettings",
        json::field("anydoc_timeout_secs", &R::anydoc_timeout_secs),
        json::field("docling_timeout_secs", &R::docling_timeout_secs),
        json::field("conversion_input_mib", &R::conversion_input_mib).expect("usize"),
        json::field("conversion_output_mib", &R::conversion_output_mib).expect("usize"),
        json::field("docling_threads", &R::docling_threads).expect("usize"),
        json::field("pdf_parser_threads", &R::pdf_parser_threads).expect("usize"),
        json::field("pdf_concurrent_results", &R::pdf_concurrent_results).expect("usize"),
        json::field("vision_pdf_page_concurrency", &R::vision_pdf_page_concurrency).expect("usize"),
        json::field("ocr_batch_size", &R::ocr_batch_size).expect("usize"),
        json::field("layout_batch_size", &R::layout_batch_size).expect("usize"),
        json::field("table_batch_size", &R::table_batch_size).expect("usize"),
        json::field("queue_max_size", &R::queue_max_size).expect("usize"),
        json::field("max_document_pages", &R::max_document_pages).expect("usize"),
        json::field("conversion_memory_percent", &R::conversion_memory_percent),
        json::field("conversion_job_mib", &R::conversion_job_mib),
        json::field("text_preparation_mib", &R::text_preparation_mib).expect("usize"),
        json::field("max_text_input_mib", &R::max_text_input_mib).expect("usize"),
        json::field("max_decoded_text_mib", &R::max_decoded_text_mib).expect("usize"),
        json::field("max_prepared_text_mib", &R::max_prepared_text_mib).expect("usize"),
        json::field("query_workers", &R::query_workers).expect("usize"),
        json::field("query_cache_entries", &R::query_cache_entries).expect("usize"),
        json::field("corpus_cache_entries", &R::corpus_cache_entries).expect("usize"),
        json::field("qip_concurrency", &R::qip_concurrency).expect("usize"),
        json::field("qip_context_tokens", &R::qip_context_tokens).expect("usize"),
        json::field("retry_count", &R::retry_count).expect("usize"),
        json::field("retry_base_secs", &R::retry_base_secs),
        json::field("retry_max_secs", &R::retry_max_secs),
        json::field("retry_total_secs", &R::retry_total_secs),
        json::field("fold_concurrency", &R::fold_concurrency).expect("usize"),
        json::field("fold_part_units", &R::fold_part_units).expect("usize"),
        json::field("watch_debounce_ms", &R::watch_debounce_ms),
        json::field("watch_max_delay_ms", &R::watch_max_delay_ms),
        json::field("office_text_only", &R::office_text_only),
        json::field("do_ocr", &R::do_ocr),
        json::field("do_table_structure", &R::do_table_structure))
        .with_default(+[] { return R{}; });
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/settings_runtime.cpp.
NUV_JSON_EXTERN_CODECS(protocol::RuntimeSettings)
