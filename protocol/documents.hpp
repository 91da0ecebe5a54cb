#pragma once
// The knowledge base's folders, files and documents, folder entries and name searches, quick-search pages,
// the editor's unsaved drafts and the command-line access switch.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/candidate.hpp"
#include "protocol/json/record.hpp"
#include "protocol/query_output.hpp"

namespace nuv::protocol {

// A folder of the knowledge base.
struct Root {
    std::string path;
    std::string name;
    std::string status;  // "pending", "indexing", "ready", "partial", "error" or the service's own word
    std::uint64_t count = 0;  // files indexed in the folder
    std::optional<std::string> error;

    friend bool operator==(const Root&, const Root&) = default;
};

constexpr auto json_describe(const Root*) {
    using R = Root;
    return json::record<R>("Root", json::field("path", &R::path), json::field("name", &R::name),
                           json::field("status", &R::status), json::field("count", &R::count),
                           json::field("error", &R::error));
}

// One indexed file.
struct FileInfo {
    std::int64_t id = 0;
    std::string path;
    std::optional<std::string> source_path;  // the file this one was converted from
    std::string name;
    std::optional<std::string> index_status;
    std::optional<std::string> index_error;

    friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

constexpr auto json_describe(const FileInfo*) {
    using F = FileInfo;
    return json::record<F>("FileInfo", json::field("id", &F::id), json::field("path", &F::path),
                           json::field("source_path", &F::source_path).skip_absent(), json::field("name", &F::name),
                           json::field("index_status", &F::index_status).skip_absent().optional_at_end(),
                           json::field("index_error", &F::index_error).skip_absent().optional_at_end());
}

// One file or folder of a listing or a name search.
struct Entry {
    std::string path;
    std::string name;
    bool directory = false;
    bool symlink = false;
    std::optional<std::uint64_t> modified_ms;  // ms since the Unix epoch

    friend bool operator==(const Entry&, const Entry&) = default;
};

constexpr auto json_describe(const Entry*) {
    using E = Entry;
    return json::record<E>("Entry", json::field("path", &E::path), json::field("name", &E::name),
                           json::field("directory", &E::directory), json::field("symlink", &E::symlink),
                           json::field("modified_ms", &E::modified_ms).skip_absent().optional_at_end());
}

// A whole document with its text.
struct Document {
    std::int64_t id = 0;  // 0 for a preview of a file that is not indexed
    std::string path;
    std::optional<std::string> source_path;
    std::string name;
    std::string body;
    std::string hash;  // sent back as the expected hash when the document is saved

    friend bool operator==(const Document&, const Document&) = default;
};

constexpr auto json_describe(const Document*) {
    using D = Document;
    return json::record<D>("Document", json::field("id", &D::id), json::field("path", &D::path),
                           json::field("source_path", &D::source_path).skip_absent(), json::field("name", &D::name),
                           json::field("body", &D::body), json::field("hash", &D::hash));
}

// Unsaved editor contents kept by the service.
struct Draft {
    std::string path;  // for a new document a placeholder whose file name starts ".draft-"
    std::string name;
    std::string body;
    std::string hash;  // of the document the draft was opened from; empty for a new one
    bool is_new = false;

    friend bool operator==(const Draft&, const Draft&) = default;
};

constexpr auto json_describe(const Draft*) {
    using D = Draft;
    return json::record<D>("Draft", json::field("path", &D::path), json::field("name", &D::name),
                           json::field("body", &D::body), json::field("hash", &D::hash),
                           json::field("is_new", &D::is_new));
}

// One page of a search by file and folder name.
struct EntrySearch {
    std::vector<Entry> entries;
    SearchPagination pagination;

    friend bool operator==(const EntrySearch&, const EntrySearch&) = default;
};

constexpr auto json_describe(const EntrySearch*) {
    return json::record<EntrySearch>("EntrySearch", json::field("entries", &EntrySearch::entries),
                                     json::field("pagination", &EntrySearch::pagination));
}

// One quick-search hit: a passage or an entry, written {"candidate": …} or {"entry": …}.
struct QuickSearchHit : std::variant<Candidate, Entry> {
    using variant::variant;
};

struct QuickSearchPage {
    std::vector<QuickSearchHit> hits;
    SearchPagination pagination;
    std::vector<std::string> terms;

    friend bool operator==(const QuickSearchPage&, const QuickSearchPage&) = default;
};

constexpr auto json_describe(const QuickSearchPage*) {
    using P = QuickSearchPage;
    return json::record<P>("QuickSearchPage", json::field("hits", &P::hits),
                           json::field("pagination", &P::pagination), json::field("terms", &P::terms));
}

// Whether the command-line tool may use the knowledge base.
struct Access {
    bool enabled = false;

    friend bool operator==(const Access&, const Access&) = default;
};

constexpr auto json_describe(const Access*) {
    return json::record<Access>("Access", json::field("enabled", &Access::enabled));
}

}  // namespace nuv::protocol

// Compiled once, in protocol/codecs/documents.cpp.
NUV_JSON_EXTERN_CODECS(
    protocol::Root, protocol::FileInfo, protocol::Entry, protocol::Document, protocol::Draft, protocol::EntrySearch,
    protocol::QuickSearchPage, protocol::Access)

namespace nuv::json {

// A hit is a map with a single key naming its kind; both kinds hold a record, so a bare name is refused.
template <>
struct Codec<protocol::QuickSearchHit> {
    using Hit = protocol::QuickSearchHit;
    static constexpr std::string_view NAMES[] = {"candidate", "entry"};

    template <class N>
    static bool read(N v, Hit& out, Reader& r) {
        std::string_view name;
        std::optional<N> content;
        if (v.kind() == Kind::String) {
            name = v.string_view();
        } else if (v.kind() == Kind::Object) {
            std::size_t count = 0;
            v.members([&](std::string_view key, N value) {
                if (count++ == 0) {
                    name = key;
                    content = value;
                }
                return true;
            });
            if (count != 1) return r.invalid_value(v, "map with a single key");
        } else {
            return r.invalid_type(v, expecting());
        }
        const bool candidate = name == NAMES[0];
        if (!candidate && name != NAMES[1]) return r.unknown_variant(v, name, NAMES);
        if (!content) return r.fail(v.offset(), "invalid type: unit variant, expected newtype variant");
        if (candidate) {
            protocol::Candidate c;
            if (!Codec<protocol::Candidate>::read(*content, c, r)) return false;
            out = std::move(c);
        } else {
            protocol::Entry e;
            if (!Codec<protocol::Entry>::read(*content, e, r)) return false;
            out = std::move(e);
        }
        return true;
    }
    static void write(std::string& out, const Hit& x) {
        out += "{\"";
        out += NAMES[x.index()];
        out += "\":";
        std::visit([&]<class H>(const H& h) { Codec<H>::write(out, h); }, static_cast<const Hit::variant&>(x));
        out += '}';
    }
    static Value to_value(const Hit& x) {
        Object o;
        std::visit([&]<class H>(const H& h) { o.push_back(Member{std::string(NAMES[x.index()]), Codec<H>::to_value(h)}); },
                   static_cast<const Hit::variant&>(x));
        return Value(std::move(o));
    }
    static std::string expecting() { return "string or map"; }
};

}  // namespace nuv::json
