// Notes kept from answers, folding a document into reading levels, search summaries, and exploring the links
// between documents through the terms they share.

#include "platform/paths.hpp"
#include "protocol/explore.hpp"
#include "protocol/explore_args.hpp"
#include "protocol/fold.hpp"
#include "protocol/note.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"
#include "protocol/json/write.hpp"
#include "standin/answer_context.hpp"
#include "standin/files.hpp"
#include "standin/log.hpp"
#include "standin/service_impl.hpp"

#include <algorithm>
#include <set>
#include <unistd.h>

namespace nuv::standin {

namespace op = protocol::operation;

namespace {

// Serves the explore, fold and note requests. Exploring keeps nothing between calls:
// `scope_documents` reads the folder's documents, `choose_terms` picks their terms, `edges_of`
// links documents that share enough of them, and the version is derived from the document ids and
// hashes. Folding works purely on the sections sent with the request. A note lives both as a
// Markdown file and as a JSON record in the `notes` table, and `verify` compares its cited
// passages with the files on disk. Requests that write notes run under the service's mutex on its
// main connection, while listing and reading go through `reading`.
constexpr const char* EXPLORE_ALGORITHM = "shared-terms (stand-in)";
// Also the divisor of an edge's score in `edges_of`, so changing it rescales the scores. Since a
// document has at most this many terms, a score cannot exceed 1.
constexpr std::size_t TERMS_PER_DOCUMENT = 12;
// The most edges one neighbours reply carries; callers page through the rest with `offset`.
constexpr std::size_t NEIGHBOUR_PAGE = 20;

// The extension without its dot, in lower case: "a/Report.PDF" gives "pdf", and a name without an
// extension gives an empty string.
std::string file_type(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// A document on its way through term selection. `count_terms` fills `counts`, then `choose_terms`
// turns them into `terms`, sorted alphabetically as `shared` needs, and clears them. When terms
// are not asked for, both stay empty.
struct DocTerms {
    protocol::ExploreDocument doc;
    std::vector<std::string> terms;                // the document's most frequent terms
    std::map<std::string, std::size_t> counts;     // every term's count, until the terms are chosen
};

// Words that say nothing about what a document is about: the commonest English words, and the parts of web
// addresses (a README's links to the same hosting site would otherwise relate every README to every other).
const std::set<std::string>& stop_words() {
    // Built once, on first use. Entries must be in lower case, because `count_terms` looks words
    // up after lower-casing them.
    static const std::set<std::string> s{
        "the", "and", "for", "that", "with", "this", "from", "are", "was", "were", "have", "has", "not", "but",
        "you", "your", "can", "will", "they", "their", "its", "into", "than", "then", "them", "these", "those",
        "which", "what", "when", "where", "who", "how", "all", "any", "our", "out", "use", "used", "also", "about",
        "been", "being", "more", "most", "other", "some", "such", "only", "over", "same", "each", "here", "there",
        "very", "just", "like", "make", "made", "many", "much", "must", "should", "would", "could", "does", "done",
        "doing", "well", "after", "before", "because", "while", "through", "between", "both", "under", "again",
        "first", "time", "need", "needs", "using", "uses", "even", "still", "want", "know", "back", "take", "every",
        "http", "https", "www", "com", "org", "net", "html", "htm", "php", "aspx", "index", "github", "githubusercontent",
        "gitlab", "blob", "main", "master", "tree", "raw", "badge", "badges", "shields", "svg", "png", "jpg"};
    return s;
}

// Counts the words of `body` (four characters or more, not all digits, not common) into `counts`. A web
// address is left out whole: its scheme, host and path are no words of the text.
void count_terms(const std::string& body, std::map<std::string, std::size_t>& counts) {
    // Bytes of 0x80 and above belong to a word, so a multi-byte UTF-8 character is not cut in the
    // middle. Lengths are therefore counted in bytes.
    auto word_char = [](unsigned char c) { return std::isalnum(c) || (c & 0x80); };
    auto url_end = [&](std::size_t from) {
        while (from < body.size() && !std::isspace(static_cast<unsigned char>(body[from])) &&
               std::string_view(")]>\"'<").find(body[from]) == std::string_view::npos)
            ++from;
        return from;
    };
    std::size_t i = 0;
    while (i < body.size()) {
        if (!word_char(static_cast<unsigned char>(body[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < body.size() && word_char(static_cast<unsigned char>(body[j]))) ++j;
        std::string w = body.substr(i, j - i);
        std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
        // The word just read turns out to be a scheme or a leading "www". The scan jumps to the
        // end of the address, which lies past `j`, so the loop moves on. `compare` is valid even
        // when `j` is the end of the text.
        if (body.compare(j, 3, "://") == 0 || (w == "www" && j < body.size() && body[j] == '.')) {
            i = url_end(j);
            continue;
        }
        // "2024" is dropped as a bare number, while "utf8" counts: it has four bytes and is not
        // all digits.
        if (w.size() >= 4 && !stop_words().count(w) && !std::all_of(w.begin(), w.end(), ::isdigit)) ++counts[w];
        i = j;
    }
}

// Chooses each document's terms from its counts: the most frequent, less the terms that most documents of
// the scope share (with four documents or more, a term in more than half of them relates nothing).
void choose_terms(std::vector<DocTerms>& docs) {
    // The number of documents that hold a term. A document's counts list a term once, so repeating
    // it within one document does not raise the number.
    std::map<std::string, std::size_t> spread;
    for (const auto& d : docs)
        for (const auto& [term, count] : d.counts) ++spread[term];
    // In a very small scope, the terms that most documents share may be the only links there are.
    // With 4 documents, a term in 2 stays (2 * 2 <= 4) and a term in 3 goes (3 * 2 > 4).
    const bool drop_common = docs.size() >= 4;
    for (auto& d : docs) {
        std::vector<std::pair<std::string, std::size_t>> ranked;
        for (const auto& [term, count] : d.counts)
            if (!drop_common || spread[term] * 2 <= docs.size()) ranked.emplace_back(term, count);
        // The map yields terms alphabetically and the sort is stable, so equal counts stay in that
        // order. The same documents thus yield the same terms on each run.
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        d.terms.clear();
        for (std::size_t i = 0; i < ranked.size() && i < TERMS_PER_DOCUMENT; ++i) d.terms.push_back(ranked[i].first);
        // Back from rank order to alphabetical order, which the intersection in `shared` depends
        // on.
        std::sort(d.terms.begin(), d.terms.end());
        // The full counts can be far larger than the chosen terms and are not needed again.
        d.counts.clear();
    }
}

// Both lists must be sorted, as `choose_terms` leaves them; `std::set_intersection` gives wrong
// results otherwise. The result is sorted too.
std::vector<std::string> shared(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// A passage of the document holding the term, as a candidate.
std::optional<protocol::Candidate> passage_with(const protocol::ExploreDocument& d, const std::vector<Passage>& passages,
                                                const std::string& term) {
    // The first passage that holds the term wins. The term is searched for as plain characters, so
    // "form" is also found inside "platform". It must be in lower case, like the copy it is
    // searched in.
    for (const auto& p : passages) {
        std::string lowered = p.content;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lowered.find(term) == std::string::npos) continue;
        protocol::Candidate c;
        c.document_id = d.id;
        c.path = d.path;
        c.title = d.name;
        place_passage(c, p);
        // The hash comes from the same document record as the id, so the receiver can tell which
        // content the passage belongs to.
        c.hash = d.hash;
        return c;
    }
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Exploring

namespace {

// The documents of a scope, with their terms; `passages` gets each one's passages (a document's text is kept
// as its passages).
Result<std::vector<DocTerms>> scope_documents(Service::Impl& s, Database& db, const std::string& scope, bool with_terms,
                                              std::map<std::int64_t, std::vector<Passage>>* passages = nullptr) {
    auto resolved = NUV_TRY(s.inside_roots(db, scope));
    // The order by path matters beyond display: the snapshot, the direction of edges and the order
    // of equally scored edges follow from it.
    auto st = NUV_TRY(db.prepare("SELECT id, path, name, hash FROM documents WHERE removed = 0 ORDER BY path"));
    // One statement serves all the documents in the loop. The id range narrows the search to where
    // the document's passages were stored, and the test on `document_id` keeps out a row in that
    // range belonging to another document.
    auto rows = NUV_TRY(db.prepare("SELECT heading, content, start_line, end_line, start_byte, end_byte FROM passage_rows "
                                   "WHERE id BETWEEN (SELECT passages_first FROM documents WHERE id = ?1) "
                                   "AND (SELECT passages_last FROM documents WHERE id = ?1) AND document_id = ?1 ORDER BY id"));
    std::vector<DocTerms> out;
    while (true) {
        auto row = NUV_TRY(st.step());
        if (!row) break;
        std::string path = st.text(1);
        // The scope is tested on paths, with the path as stored; `shown` is applied just for the
        // reply.
        if (!platform::path_within(fs::path(path), resolved)) continue;
        DocTerms d;
        // Filled by position, so the values must keep the order in which `ExploreDocument`
        // declares its fields.
        d.doc = {st.integer(0), shown(path), shown(st.text(2)), st.text(3), file_type(path)};
        // The overview wants neither terms nor passages and so skips reading document text
        // altogether.
        if (with_terms || passages) {
            std::vector<Passage> list;
            // The statement still stands at the end of the previous document's rows, so it is
            // reset before the next id is bound.
            rows.reset();
            rows.bind(1, d.doc.id);
            while (true) {
                auto p = NUV_TRY(rows.step());
                if (!p) break;
                list.push_back({rows.text(0), rows.text(1), static_cast<std::uint64_t>(rows.integer(2)),
                                static_cast<std::uint64_t>(rows.integer(3)), static_cast<std::uint64_t>(rows.integer(4)),
                                static_cast<std::uint64_t>(rows.integer(5))});
            }
            if (with_terms) {
                std::string text;
                // The blank line between passages keeps the last word of one from merging with the
                // first word of the next.
                for (const auto& p : list) (text += p.content) += "\n\n";
                count_terms(text, d.counts);
            }
            // Moves the list away, so it has to come after the terms were counted from it.
            if (passages) (*passages)[d.doc.id] = std::move(list);
        }
        out.push_back(std::move(d));
    }
    // Has to wait until the last document is in, because it drops terms by how many documents of
    // the scope share them. The same document can thus have different terms in a different scope.
    if (with_terms) choose_terms(out);
    return out;
}

// The documents of a scope with their terms, read from a connection of their own; the term work that follows
// holds none.
Result<std::vector<DocTerms>> scope_documents_with_terms(Service::Impl& s, const std::string& scope) {
    return s.reading([&](Database& d) { return scope_documents(s, d, scope, true); });
}

// Depends on ids, content hashes and the order by path, so the same documents give the same value.
// The separators keep one document's id and hash from running into the next.
std::string snapshot_of(const std::vector<DocTerms>& docs) {
    std::string all;
    for (const auto& d : docs) all += std::to_string(d.doc.id) + ":" + d.doc.hash + ";";
    return content_hash(all).substr(0, 16);
}

// The graph's version follows the folder's documents (their ids and contents), as the snapshot does, so a
// caller that keeps a graph sees when the folder changed; the overview and the graph of the same documents
// carry the same version. 13 hex digits keep it below 2^52, exact in a JavaScript number.
std::int64_t version_of(const std::string& snapshot) {
    // Needs at least 13 leading hex digits, or `std::stoull` misreads or throws. Adding one keeps
    // 0 out of the possible versions: "000000000000a" becomes 11.
    return static_cast<std::int64_t>(std::stoull(snapshot.substr(0, 13), nullptr, 16)) + 1;
}

// Compares each pair once, so the work grows with the square of the document count. `source` is
// the document that comes first by path. When cancelled, it returns what it has so far without an
// error, so callers must check the flag before using the result.
std::vector<protocol::ExploreEdge> edges_of(const std::vector<DocTerms>& docs, const std::string& snapshot,
                                            const std::atomic<bool>& cancelled) {
    std::vector<protocol::ExploreEdge> edges;
    for (std::size_t i = 0; i < docs.size() && !cancelled; ++i)
        for (std::size_t j = i + 1; j < docs.size(); ++j) {
            auto terms = shared(docs[i].terms, docs[j].terms);
            // A single common term is too weak a sign of a link. Three shared terms give an edge
            // with a score of 3 / 12 = 0.25.
            if (terms.size() < 2) continue;
            edges.push_back({docs[i].doc.id, docs[j].doc.id, docs[i].doc.hash, docs[j].doc.hash,
                             static_cast<double>(terms.size()) / TERMS_PER_DOCUMENT, terms, snapshot});
        }
    // Strongest links first. The stable sort keeps ties in path order, so the pages of a
    // neighbours request line up from one call to the next.
    std::stable_sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    return edges;
}

}  // namespace

// Picks the branch by the type the operation holds; each branch returns its own reply, and a type
// handled by none is answered by `not_provided`. Graph, neighbours and folding can be cancelled
// through the flag of their `WorkGuard`.
Result<protocol::Output> handle_explore(Service::Impl& s, const protocol::Operation& operation, RequestContext& context) {
    if (const auto* a = std::get_if<op::ExploreOverview>(&operation)) {
        auto docs = NUV_TRY(s.reading([&](Database& d) { return scope_documents(s, d, a->scope, false); }));
        protocol::ExploreOverview out;
        out.scope = a->scope;
        out.version = version_of(snapshot_of(docs));
        out.algorithm = EXPLORE_ALGORITHM;
        // Counts the whole scope, not just the documents that match the query.
        out.total = docs.size();
        auto terms = query_terms(a->query);
        for (const auto& d : docs) {
            std::string name = d.doc.name;
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            // Every query term has to occur in the name, in whatever order. Without terms `all_of`
            // is true, so an empty query lists the whole scope.
            bool match = std::all_of(terms.begin(), terms.end(), [&](const auto& t) { return name.find(t) != std::string::npos; });
            if (match) out.documents.push_back(d.doc);
            // Independent of the query: documents the caller already shows come back even when
            // their names do not match. An id that has left the scope is simply missing from the
            // list.
            if (std::find(a->visible.begin(), a->visible.end(), d.doc.id) != a->visible.end()) out.known_documents.push_back(d.doc);
        }
        return reply(out);
    }
    if (const auto* a = std::get_if<op::ExploreGraph>(&operation)) {
        WorkGuard work(s, a->request_id, context);
        const auto& cancelled = work.cancelled;
        auto docs = NUV_TRY(scope_documents_with_terms(s, a->scope));
        protocol::ExploreGraph out;
        out.scope = a->scope;
        out.snapshot = snapshot_of(docs);
        out.version = version_of(out.snapshot);
        out.edges = edges_of(docs, out.snapshot, *cancelled);
        // The edges may be incomplete after a cancellation, so they are thrown away here instead
        // of being sent as a full graph.
        if (*cancelled) return fail("已取消");
        // The documents are moved out last, because the snapshot and the edges are computed from
        // them.
        for (auto& d : docs) out.documents.push_back(std::move(d.doc));
        return reply(out);
    }
    if (const auto* a = std::get_if<op::ExploreNeighbors>(&operation)) {
        WorkGuard work(s, a->request_id, context);
        const auto& cancelled = work.cancelled;
        auto docs = NUV_TRY(scope_documents_with_terms(s, a->scope));
        protocol::ExploreNeighbors out;
        out.snapshot = snapshot_of(docs);
        out.version = version_of(out.snapshot);
        out.algorithm = EXPLORE_ALGORITHM;
        auto center = std::find_if(docs.begin(), docs.end(), [&](const auto& d) { return d.doc.id == a->center_id; });
        if (center == docs.end()) return fail(fmt::format("文档不在此文件夹中：{}", a->center_id));
        out.center = center->doc;
        std::vector<protocol::ExploreEdge> mine;
        // The complete edge list is built and then filtered, so that the centre's links carry the
        // same scores as in the graph of this scope.
        for (auto& e : edges_of(docs, out.snapshot, *cancelled))
            if (e.source == a->center_id || e.target == a->center_id) mine.push_back(std::move(e));
        if (*cancelled) return fail("已取消");
        out.total = mine.size();
        // An offset past the end adds nothing and reports no more. With 45 edges, offset 0 gives
        // 20 and a next offset of 20; offset 40 gives the last 5, a next offset of 45 and
        // `has_more` false.
        for (std::size_t i = a->offset; i < mine.size() && out.edges.size() < NEIGHBOUR_PAGE; ++i) {
            // The centre can stand at either end, since the direction of an edge comes from path
            // order.
            std::int64_t other = mine[i].source == a->center_id ? mine[i].target : mine[i].source;
            // Adds the neighbour just before its edge, so `documents` and `edges` run in step: the
            // entries at the same index belong together.
            for (const auto& d : docs)
                if (d.doc.id == other) out.documents.push_back(d.doc);
            out.edges.push_back(mine[i]);
        }
        out.next_offset = a->offset + out.edges.size();
        out.has_more = out.next_offset < mine.size();
        return reply(out);
    }
    if (const auto* a = std::get_if<op::ExploreEvidence>(&operation)) {
        // Filled by the same read that yields the terms, so the passages searched below are the
        // ones the terms were counted from.
        std::map<std::int64_t, std::vector<Passage>> bodies;
        auto docs = NUV_TRY(s.reading([&](Database& d) { return scope_documents(s, d, a->scope, true, &bodies); }));
        // Returns a pointer into `docs`, which stays valid because `docs` is not changed
        // afterwards.
        auto find = [&](std::int64_t id) -> const DocTerms* {
            for (const auto& d : docs)
                if (d.doc.id == id) return &d;
            return nullptr;
        };
        const DocTerms* left = find(a->source);
        const DocTerms* right = find(a->target);
        if (!left || !right) return fail("文档不在此文件夹中");
        protocol::ExploreEvidence out;
        out.version = version_of(snapshot_of(docs));
        out.algorithm = EXPLORE_ALGORITHM;
        out.left = left->doc;
        out.right = right->doc;
        // One pair for each shared term, in alphabetical order, and left out unless both documents
        // yield a passage. Two documents with just one term in common have evidence here although
        // `edges_of` draws no edge between them.
        for (const auto& term : shared(left->terms, right->terms)) {
            auto l = passage_with(left->doc, bodies[left->doc.id], term);
            auto r = passage_with(right->doc, bodies[right->doc.id], term);
            if (l && r) out.pairs.push_back({std::move(*l), std::move(*r), {term}});
        }
        return reply(out);
    }
    if (const auto* a = std::get_if<op::FoldDocument>(&operation)) {
        WorkGuard work(s, a->id, context);
        const auto& cancelled = work.cancelled;
        protocol::FoldResult out;
        std::size_t total = 0, seen = 0;
        // Counted beforehand so that progress can be given as a share of the units in the whole
        // document.
        for (const auto& section : a->document.sections) total += section.units.size();
        s.emit(protocol::FoldProgress{a->id, "folding", 0}, context.request_id);
        // Each unit is kept at its first sentence; each section at the first sentence of its first unit.
        for (const auto& section : a->document.sections) {
            // Checked between sections. A cancelled fold returns an error, and the units folded so
            // far are dropped.
            if (*cancelled) return fail("已取消");
            std::string section_takeaway;
            for (const auto& unit : section.units) {
                protocol::FoldedUnit u;
                u.id = unit.id;
                u.role = unit.kind;
                u.topic = section.title;
                u.local = true;
                if (unit.sentences.empty()) {
                    // A unit without sentences still gets an entry, so the result has one folded
                    // unit for each unit sent.
                    u.suppressed = true;
                } else {
                    // The index of the sentence that `key` and `takeaway` are copied from.
                    u.evidence = {0};
                    u.key = unit.sentences[0];
                    u.takeaway = unit.sentences[0];
                    // With a single sentence the takeaway would merely repeat the whole unit.
                    u.hide_takeaway = unit.sentences.size() == 1;
                    // Units without sentences do not set it, so the section takes the first unit
                    // that has text. If none has, its takeaway stays empty.
                    if (section_takeaway.empty()) section_takeaway = u.takeaway;
                }
                out.units.push_back(std::move(u));
                ++seen;
            }
            out.sections.push_back({section.id, section_takeaway, section.title});
            // A document without units counts as finished, which also avoids dividing by zero.
            // Otherwise 3 of 8 units give 37; `seen` cannot pass `total`, so the value fits in
            // eight bits.
            std::uint8_t percent = total ? static_cast<std::uint8_t>(seen * 100 / total) : 100;
            s.emit(protocol::FoldProgress{a->id, "folding", percent}, context.request_id);
        }
        out.warnings.push_back("本地服务替身按标题与首句折叠，未使用语言模型");
        s.emit(protocol::FoldProgress{a->id, "done", 100}, context.request_id);
        return reply(out);
    }
    if (const auto* a = std::get_if<op::SummarizeSearch>(&operation)) return s.summarize_search(*a, context);
    return not_provided(protocol::wire_name(protocol::kind_of(operation)));
}

// ---------------------------------------------------------------------------------------------------------------
// Notes

namespace {

// The path is the table's key and must be in the form `shown` gives, as saving stored it. An
// unknown path and a record that does not parse are separate errors.
Result<protocol::NoteDetail> stored_note(Database& db, const std::string& path) {
    auto st = NUV_TRY(db.prepare("SELECT body FROM notes WHERE path = ?1"));
    st.bind(1, path);
    auto row = NUV_TRY(st.step());
    if (!row) return fail(fmt::format("不是已保存的笔记：{}", path));
    auto note = json::read_text<protocol::NoteDetail>(st.text(0));
    if (!note) return fail(Error("笔记记录无效", Error(note.error().to_string())));
    return std::move(*note);
}

// Inserts the record or replaces the one under the same path. It writes on `s.db`, so the caller
// must hold the service's mutex; `handle_notes` takes it for both operations that get here.
Result<void> store_note(Service::Impl& s, const protocol::NoteDetail& note) {
    auto st = NUV_TRY(s.db.prepare("INSERT INTO notes(path, body) VALUES(?1, ?2) ON CONFLICT(path) DO UPDATE SET body = ?2"));
    st.bind_all(note.summary.path, json::to_text(note));
    return st.run();
}

// Checks each cited passage against its file as it is now.
void verify(protocol::NoteDetail& note) {
    std::uint64_t attention = 0;
    std::int64_t now = now_ms();
    for (auto& src : note.sources) {
        src.checked_at = now;
        // The note may carry results from an earlier check, and a passage found intact this time
        // must not keep an old location or reason.
        src.current.reset();
        src.reason.reset();
        auto body = read_file(on_disk(src.source.path));
        if (!body) {
            // A file that `read_file` cannot deliver counts as missing.
            src.state = protocol::NoteState::Missing;
            src.reason = "来源文件不存在";
        } else if (src.source.end_byte <= body->size() &&
                   body->compare(src.source.start_byte, src.source.end_byte - src.source.start_byte, src.source.text) == 0) {
            // The exact bytes still stand at the recorded range. Changes elsewhere in the file do
            // not matter, even if they changed its hash.
            src.state = protocol::NoteState::Intact;
        } else if (auto at = body->find(src.source.text); !src.source.text.empty() && at != std::string::npos) {
            src.state = protocol::NoteState::Moved;
            // Takes the first place where the text occurs and records it as the current span. The
            // cited range itself stays as saved, so the next check starts from the original
            // position again.
            src.current = span_in(*body, at, at + src.source.text.size());
            src.reason = "引用的段落在文件中的位置已改变";
        } else {
            src.state = protocol::NoteState::Changed;
            src.reason = "引用的段落已被修改";
            // The passage is nowhere in the file, so there is no span to give; the hash identifies
            // the content that was checked.
            src.current_hash = content_hash(*body);
        }
        if (src.state != protocol::NoteState::Intact) ++attention;
    }
    note.summary.attention = attention;
    note.summary.checked_at = now;
    note.summary.state = protocol::NoteState::Intact;
    // The last source that is not intact sets the state of the whole note: missing followed by
    // moved gives moved. `attention` holds how many there are.
    for (const auto& src : note.sources)
        if (src.state != protocol::NoteState::Intact) note.summary.state = src.state;
}

// Makes one path component out of free text. Separators are replaced before leading dots and
// blanks are removed, so "../x" turns into ".._x" and then "_x.md". A name made up of dots alone
// ends up empty and gets the default.
std::string safe_file_name(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
    if (name.empty()) name = "笔记";
    if (!name.ends_with(".md")) name += ".md";
    return name;
}

}  // namespace

namespace {
// Declared ahead because `handle_notes` calls it before its body appears; the two unnamed
// namespaces are the same one.
Result<protocol::Output> notes_work(Service::Impl& s, Database& db, const protocol::Operation& operation);
}

// Saving a note and checking notes write; listing and reading them only read.
Result<protocol::Output> handle_notes(Service::Impl& s, const protocol::Operation& operation) {
    if (std::holds_alternative<op::SaveNote>(operation) || std::holds_alternative<op::VerifyNotes>(operation)) {
        // Held until the work is finished, file writes included, so two saves cannot interleave
        // between the check for an existing file and its replacement.
        std::lock_guard lock(s.mutex);
        return notes_work(s, s.db, operation);
    }
    return s.reading([&](Database& d) { return notes_work(s, d, operation); });
}

namespace {
// `db` is the main connection under the mutex for saving and checking, and the one supplied by
// `reading` for listing and getting. Only the first two branches that write may therefore touch
// `s.db`, directly or through the store functions.
Result<protocol::Output> notes_work(Service::Impl& s, Database& db, const protocol::Operation& operation) {
    if (const auto* a = std::get_if<op::SaveNote>(&operation)) {
        auto conversation = s.conversation(db, a->conversation_id);
        if (!conversation) return fail(conversation.error());
        // Three outcomes are kept apart: the lookup failed, the conversation does not exist, or it
        // was found.
        if (!*conversation) return fail(fmt::format("对话不存在：{}", a->conversation_id));
        if (a->message_index >= (*conversation)->messages.size()) return fail("消息不存在");
        // Refers into the conversation, which is moved from further down, so `m` must not be used
        // after that point.
        const protocol::Message& m = (*conversation)->messages[a->message_index];
        auto settings = s.settings(db);
        if (!settings) return fail(settings.error());
        // The note goes into the chosen folder, the remembered notes folder or the first folder's "notes";
        // each must lie inside an indexed folder.
        std::string folder;
        if (a->target) folder = *a->target;
        else if (settings->notes.folder) folder = *settings->notes.folder;
        else {
            auto roots = NUV_TRY(s.root_paths(db));
            if (roots.empty()) return fail("请先添加文件夹，再保存笔记");
            folder = ((roots)[0] / "notes").string();
        }
        // Resolved and checked before the folder is created, so a refused folder leaves nothing
        // behind on disk.
        auto resolved = NUV_TRY(s.inside_roots(db, folder));
        std::error_code ec;
        fs::create_directories(resolved, ec);
        if (ec) return fail(Error(fmt::format("无法创建笔记文件夹：{}", folder), Error(ec.message())));
        // The first line of the question; without a newline, `find` gives `npos` and the whole
        // question is taken.
        std::string title = m.question.substr(0, m.question.find('\n'));
        fs::path file = resolved / safe_file_name(a->file_name ? *a->file_name : title);
        // Checked again with the name added, so that the file itself, and not just its folder, has
        // to be inside an indexed folder.
        auto target = NUV_TRY(s.inside_roots(db, file.string()));
        // An existing file is replaced only if the caller names the hash of the content it expects
        // there. Without a hash the save is refused, and a different hash means that the file was
        // edited since.
        if (auto existing = read_file(target)) {
            if (!a->expected_hash) return fail(fmt::format("笔记文件已存在：{}", shown(target)));
            if (content_hash(*existing) != *a->expected_hash) return fail("笔记文件已在别处被修改，请重新保存");
        }

        protocol::NoteDetail note;
        note.summary.path = shown(target);
        note.summary.title = title.empty() ? shown(target.stem()) : title;
        note.summary.question = m.question;
        note.summary.asked_at = m.created_at;
        note.summary.model = m.model;
        note.summary.scope = m.scope;
        // The note file starts with its front matter, whose first key "nuv_note" marks it as a note; the
        // question is written as a JSON string (which YAML reads as well).
        std::string text = fmt::format("---\nnuv_note: 1\nquestion: {}\n---\n\n# {}\n\n{}\n",
                                       json::to_text(json::Value(std::string_view(m.question))), note.summary.title, m.answer);
        if (!m.evidence.empty()) text += std::string("\n## ") + "来源" + "\n\n";
        std::uint64_t n = 0;
        for (const auto& c : m.evidence) {
            protocol::NoteSource src;
            // Numbers start at 1 and are the ones in the "[1]" lines of the file, which ties the
            // stored sources to the written list.
            src.id = ++n;
            src.path = c.path;
            src.hash = c.hash;
            // Keeps the first range. `verify` compares the bytes at that range with `text`, and
            // looks for `text` elsewhere in the file if they differ.
            if (!c.source_ranges.empty()) {
                src.start_byte = c.source_ranges[0].first;
                src.end_byte = c.source_ranges[0].second;
            }
            src.start_line = c.start_line;
            src.end_line = c.end_line;
            src.text = c.content;
            text += fmt::format("[{}] {}（第 {}–{} 行）\n", src.id, c.path, c.start_line, c.end_line);
            note.sources.push_back({src});
        }
        note.summary.source_count = note.sources.size();
        // Fills in the state, the check time and the count, so the stored record and the reply
        // start out with a real result. The text of the file does not depend on it.
        verify(note);
        // The file is written before the record, so a failed write leaves no record that points to
        // a missing note.
        if (auto written = replace_file(target, text, 0644, fmt::format("无法保存笔记：{}", shown(target))); !written)
            return fail(written.error());
        NUV_TRY(store_note(s, note));
        // The answer keeps the path of its note, as the conversation shows it.
        protocol::Conversation updated = std::move(**conversation);
        updated.messages[a->message_index].note_path = note.summary.path;
        NUV_TRY(s.store_conversation(updated));
        s.emit(protocol::service_event::HistoryChanged{});
        // The folder is remembered after the note has been stored, so one that could not be used
        // does not become the default.
        if (a->remember) {
            settings->notes.folder = shown(resolved);
            NUV_TRY(s.store_settings(*settings));
            s.emit(protocol::service_event::SettingsChanged{});
        }
        auto root = s.root_of(db, target);
        // The note is already saved by now, so a failure to index it is logged and does not turn
        // the save into an error.
        if (root)
            if (auto indexed = s.index_file(*root, target); !indexed)
                log_line(fmt::format("a note was not indexed: {}: {}", target.string(), error_to_string(indexed.error())));
        s.emit(protocol::service_event::DataChanged{});
        return reply(note);
    }
    if (const auto* a = std::get_if<op::ListNotes>(&operation)) {
        std::optional<fs::path> scope;
        if (a->scope) {
            auto r = NUV_TRY(s.inside_roots(db, *a->scope));
            scope = fs::path(shown(r));  // as the notes record their paths
        }
        auto st = NUV_TRY(db.prepare("SELECT body FROM notes ORDER BY path"));
        std::vector<protocol::NoteSummary> out;
        while (true) {
            auto row = NUV_TRY(st.step());
            if (!row) break;
            auto note = json::read_text<protocol::NoteDetail>(st.text(0));
            // A record that does not parse is skipped so that it cannot hide the others; asking
            // for that note by its path reports the error.
            if (!note) continue;
            if (scope && !platform::path_within(fs::path(note->summary.path), *scope)) continue;
            out.push_back(note->summary);
        }
        return reply(out);
    }
    if (const auto* a = std::get_if<op::GetNote>(&operation)) {
        auto resolved = NUV_TRY(s.inside_roots(db, a->path));
        // The path is resolved and then put through `shown`, the same two steps as when saving, so
        // that it matches the stored key.
        auto note = NUV_TRY(stored_note(db, shown(resolved)));
        return reply(note);
    }
    if (const auto* a = std::get_if<op::VerifyNotes>(&operation)) {
        std::vector<protocol::NoteSummary> out;
        // Stops at the first path that fails. The notes checked before it keep their new results,
        // because each is stored in its own round.
        for (const auto& p : a->paths) {
            auto resolved = NUV_TRY(s.inside_roots(db, p));
            auto note = NUV_TRY(stored_note(db, shown(resolved)));
            verify(note);
            // Listing and getting do not look at the source files, so the stored result is what
            // they show until the next check.
            NUV_TRY(store_note(s, note));
            out.push_back(note.summary);
        }
        return reply(out);
    }
    return not_provided(protocol::wire_name(protocol::kind_of(operation)));
}
}  // namespace

}  // namespace nuv::standin
