#include "standin/documents.hpp"
#include "standin/service_impl.hpp"

#include "client/text.hpp"
#include "core/encoding.hpp"
#include "platform/paths.hpp"
#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"
#include "standin/files.hpp"
#include "standin/log.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace nuv::standin {

// ---------------------------------------------------------------------------------------------------------------
// Small helpers

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string content_hash(std::string_view text) { return sha256_hex(text); }

std::unexpected<Error> not_provided(std::string_view what) { return fail(fmt::format(fmt::runtime(NOT_PROVIDED), what)); }

namespace {

bool is_cjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30ff) || (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) ||
           (c >= 0xac00 && c <= 0xd7af) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0x20000 && c <= 0x2fa1f);
}

// Decodes one UTF-8 character at `i`, moving `i` past it; invalid bytes read as U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xfffd;
    }
    char32_t cp = len == 1 ? c : c & (0xff >> (len + 1));
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    i += len;
    return cp;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        next_char(s, i);
        ++n;
    }
    return n;
}

std::string strip_html(std::string_view html) {
    std::string out;
    bool in_tag = false;
    for (char c : html) {
        if (c == '<') in_tag = true;
        else if (c == '>' && in_tag) {
            in_tag = false;
            out += ' ';
        } else if (!in_tag) out += c;
    }
    return out;
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string quote_fts(std::string_view term) {
    std::string out = "\"";
    for (char c : term) {
        if (c == '"') out += "\"\"";
        else out += c;
    }
    return out + "\"";
}

std::uint64_t modified_ms(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// The folders and files a search is limited to, as they are on disk.
std::vector<fs::path> scope_paths(const std::vector<std::string>& scope) {
    std::vector<fs::path> out;
    for (const auto& s : scope) out.push_back(on_disk(fs::path(s)));
    return out;
}

// A scope's folder as `within` compares it: runs of separators read as one and a trailing one is dropped,
// as they are when the path is taken apart into its components.
std::string scope_folder(const fs::path& folder) {
    std::string out;
    for (char c : folder.native())
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Whether an indexed file (its path as the folder walk wrote it: absolute, no empty or dot components) lies in
// the folder, or is the file, of a scope: `platform::path_within` on the text, without taking paths apart.
bool within(std::string_view path, std::string_view folder) {
    if (folder.empty() || folder == "/") return folder.empty() || path.starts_with('/');
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The scope's folders in the form of the SQL function "in_scope": each followed by a NUL byte.
std::string scope_argument(const std::vector<fs::path>& folders) {
    std::string out;
    for (const auto& f : folders) {
        out += scope_folder(f);
        out += '\0';
    }
    return out;
}

std::vector<std::string> split_scope_argument(std::string_view list) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find('\0', at);
        if (end == std::string_view::npos) end = list.size();
        out.emplace_back(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// in_scope(path, folders): whether the indexed file lies in one of the scope's folders (an empty list takes
// every file). The folders, a bound parameter, are taken apart once per statement.
// Whether the indexed file lies in one of the folders; no folders take every file.
bool in_any(std::string_view path, const std::vector<std::string>& folders) {
    if (folders.empty()) return true;
    for (const auto& f : folders)
        if (within(path, f)) return true;
    return false;
}

// Whether the text, its ASCII letters lower-cased, holds every one of the (lower-cased) terms; no terms: no.
bool holds_every(std::string_view text, const std::vector<std::string>& terms) {
    auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b); };
    for (const auto& t : terms)
        if (std::search(text.begin(), text.end(), t.begin(), t.end(), same) == text.end()) return false;
    return !terms.empty();
}

void in_scope_function(sqlite3_context* context, int, sqlite3_value** args) {
    using Folders = std::vector<std::string>;
    auto argument = [&] {
        return std::string_view(static_cast<const char*>(sqlite3_value_blob(args[1])),
                                static_cast<std::size_t>(sqlite3_value_bytes(args[1])));
    };
    Folders local;
    const auto* folders = static_cast<const Folders*>(sqlite3_get_auxdata(context, 1));
    if (!folders) {
        sqlite3_set_auxdata(context, 1, new Folders(split_scope_argument(argument())),
                            [](void* p) { delete static_cast<Folders*>(p); });
        folders = static_cast<const Folders*>(sqlite3_get_auxdata(context, 1));
        if (!folders) {  // not kept (out of memory): this row alone
            local = split_scope_argument(argument());
            folders = &local;
        }
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    std::string_view path(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(args[0])));
    sqlite3_result_int(context, in_any(path, *folders) ? 1 : 0);
}

}  // namespace

TextPosition position_after(TextPosition from, std::string_view text) {
    for (char ch : text) {
        if (ch == '\n') from = {from.line + 1, 1};
        else if ((static_cast<unsigned char>(ch) & 0xc0) != 0x80) ++from.column;  // a character's first byte
    }
    return from;
}

protocol::SourceSpan span_in(std::string_view text, std::uint64_t start, std::uint64_t end) {
    start = std::min<std::uint64_t>(start, text.size());
    end = std::clamp<std::uint64_t>(end, start, text.size());
    TextPosition first = position_after({}, text.substr(0, start));
    TextPosition last = position_after(first, text.substr(start, end - start));
    return {start, end, first.line, first.column, last.line, last.column};
}

protocol::SourceSpan passage_span(std::string_view content, std::uint64_t start_byte, std::uint64_t end_byte,
                                  std::uint64_t start_line) {
    TextPosition last = position_after({start_line, 1}, content);
    return {start_byte, end_byte, start_line, 1, last.line, last.column};
}

namespace {

// The spaces before a line's text, when there are at most three of them (more make it indented code).
std::optional<std::size_t> block_indent(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    if (n > 3) return std::nullopt;
    return n;
}

// The level of a heading line ("## Title", "#" alone), 0 for any other line ("#tag", "####### x").
std::size_t heading_level(std::string_view line) {
    auto indent = block_indent(line);
    if (!indent) return 0;
    line.remove_prefix(*indent);
    std::size_t n = 0;
    while (n < line.size() && line[n] == '#') ++n;
    if (n == 0 || n > 6) return 0;
    return n == line.size() || line[n] == ' ' || line[n] == '\t' || line[n] == '\r' ? n : 0;
}

// The mark of a code fence's opening or closing line: its character and length ("```", "~~~~"); none for
// other lines.
struct Fence {
    char mark = 0;
    std::size_t length = 0;
    bool bare = false;  // nothing after the mark: it can close a block
};
std::optional<Fence> fence_of(std::string_view line) {
    auto indent = block_indent(line);
    if (!indent) return std::nullopt;
    line.remove_prefix(*indent);
    if (line.empty() || (line[0] != '`' && line[0] != '~')) return std::nullopt;
    std::size_t n = 0;
    while (n < line.size() && line[n] == line[0]) ++n;
    if (n < 3) return std::nullopt;
    const std::string rest = trim(line.substr(n));
    // A backtick fence's information may not hold a backtick.
    if (line[0] == '`' && rest.find('`') != std::string::npos) return std::nullopt;
    return Fence{line[0], n, rest.empty()};
}

}  // namespace

void place_passage(protocol::Candidate& c, const Passage& p) {
    c.heading = p.heading;
    c.content = p.content;
    c.start_line = p.start_line;
    c.end_line = p.end_line;
    c.source_ranges.push_back({p.start_byte, p.end_byte});
    c.source_spans.push_back(passage_span(p.content, p.start_byte, p.end_byte, p.start_line));
}

std::vector<Passage> split_passages(std::string_view body, bool html) {
    std::string stripped;
    if (html) {
        stripped = strip_html(body);
        body = stripped;
    }
    std::vector<Passage> out;
    std::string heading;
    // Headings no passage has carried yet, and whether `heading` has been.
    std::string pending;
    bool heading_carried = true;
    Passage current;
    bool open = false;
    std::uint64_t line_no = 0;
    std::size_t pos = 0;
    // The open code fence: its lines are the block's text, never headings, and its blank lines do not end
    // the passage.
    std::optional<Fence> fence;
    auto close = [&] {
        if (open && !trim(current.content).empty()) out.push_back(current);
        open = false;
    };
    while (pos <= body.size()) {
        std::size_t nl = body.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? body.size() : nl;
        std::string_view line = body.substr(pos, end - pos);
        ++line_no;
        std::string t = trim(line);
        bool in_code = false;
        if (!html) {
            auto mark = fence_of(line);
            if (fence) {
                in_code = true;
                if (mark && mark->bare && mark->mark == fence->mark && mark->length >= fence->length) fence.reset();
            } else if (mark) {
                fence = mark;
                in_code = true;
            }
        }
        if (in_code && t.empty()) {
            // A blank line inside a code block stays with the block.
            if (open) {
                current.content += '\n';
                current.end_line = line_no;
                current.end_byte = end;
            }
        } else if (!html && !in_code && heading_level(line) > 0) {
            close();
            std::size_t hashes = t.find_first_not_of('#');
            if (!heading_carried && !heading.empty()) pending += (pending.empty() ? "" : "\n") + heading;
            heading = trim(t.substr(hashes == std::string::npos ? t.size() : hashes));
            heading_carried = false;
        } else if (t.empty()) {
            close();
        } else {
            if (!open) {
                current = Passage{heading, {}, line_no, line_no, pos, end, std::exchange(pending, {})};
                heading_carried = true;
                open = true;
            }
            if (!current.content.empty()) current.content += '\n';
            current.content += line;
            current.end_line = line_no;
            current.end_byte = end;
            if (current.content.size() > 2000) close();
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    close();
    // The passages are shown and searched as text: bytes of the file that are no part of UTF-8 read as
    // U+FFFD there, while the offsets keep counting the file's own bytes.
    for (Passage& p : out) {
        p.heading = client::utf8_lossy(p.heading);
        p.content = client::utf8_lossy(p.content);
        p.trail = client::utf8_lossy(p.trail);
    }
    return out;
}

std::string excerpt_line(std::string_view passage, std::size_t limit) {
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; };
    std::string out;
    std::size_t pos = 0;
    // Inside a code block: its text reaches the answer as text, so markup in it ("<p>") is not rendered.
    bool in_code = false;
    while (pos <= passage.size() && out.size() < limit) {
        std::size_t nl = passage.find('\n', pos);
        std::string_view line = passage.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? passage.size() + 1 : nl + 1;
        if (fence_of(line)) in_code = !in_code;
        const bool code = in_code;
        // Marks that open a block, as many as stand at the line's start ("> - [ ] text").
        for (bool again = true; again;) {
            again = false;
            while (!line.empty() && blank(line.front())) line.remove_prefix(1);
            std::size_t n = 0;
            if (line.starts_with("```") || line.starts_with("~~~")) {
                line = {};
            } else if (line.starts_with('#')) {
                while (n < line.size() && line[n] == '#') ++n;
                if (n <= 6 && (n == line.size() || blank(line[n]))) line.remove_prefix(n), again = true;
            } else if (line.starts_with('>')) {
                line.remove_prefix(1), again = true;
            } else if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && blank(line[1])) {
                line.remove_prefix(2), again = true;
            } else if (line.starts_with("[ ]") || line.starts_with("[x]") || line.starts_with("[X]")) {
                line.remove_prefix(3), again = true;
            } else {
                while (n < line.size() && n < 9 && std::isdigit(static_cast<unsigned char>(line[n]))) ++n;
                if (n > 0 && n + 1 < line.size() && (line[n] == '.' || line[n] == ')') && blank(line[n + 1]))
                    line.remove_prefix(n + 2), again = true;
            }
        }
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        if (line.empty()) continue;
        if (!out.empty()) out += ' ';
        if (!code) {
            out.append(line);
            continue;
        }
        for (char ch : line) {
            if (ch == '<') out += "&lt;";
            else if (ch == '&') out += "&amp;";
            else out += ch;
        }
    }
    if (out.size() > limit) {
        // Cut before a character that does not fit whole.
        std::size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xc0) == 0x80) --end;
        out.resize(end);
    }
    return out;
}

std::vector<std::string> query_terms(std::string_view text) {
    std::vector<std::string> terms;
    std::string word;
    bool word_cjk = false;
    auto flush = [&] {
        if (!word.empty() && std::find(terms.begin(), terms.end(), word) == terms.end()) terms.push_back(word);
        word.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t c = next_char(text, i);
        bool cjk = is_cjk(c);
        bool alnum = c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : (!cjk && c != 0xfffd && c > 0xbf && !(c >= 0x2000 && c <= 0x206f) && !(c >= 0x3000 && c <= 0x303f) && !(c >= 0xff00 && c <= 0xff65));
        if (!cjk && !alnum) {
            flush();
            continue;
        }
        if (!word.empty() && cjk != word_cjk) flush();
        word_cjk = cjk;
        if (c < 0x80) word += static_cast<char>(std::tolower(static_cast<int>(c)));
        else word.append(text.substr(start, i - start));
    }
    flush();
    return terms;
}

std::string match_expression(const std::vector<std::string>& terms) {
    std::vector<std::string> parts;
    for (const auto& t : terms) {
        std::size_t n = char_count(t);
        if (n < 3) continue;
        bool cjk = false;
        std::size_t i = 0;
        cjk = is_cjk(next_char(t, i));
        if (cjk && n > 3) {
            // A run of CJK characters: each of its three-character pieces, so that a question matches passages
            // that share part of it.
            std::vector<std::size_t> starts;
            for (std::size_t k = 0; k < t.size();) {
                starts.push_back(k);
                next_char(t, k);
            }
            starts.push_back(t.size());
            for (std::size_t k = 0; k + 3 < starts.size(); ++k)
                parts.push_back(quote_fts(t.substr(starts[k], starts[k + 3] - starts[k])));
        } else {
            parts.push_back(quote_fts(t));
        }
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += " OR ";
        out += p;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// State

namespace {

// The layout of "nuv.sqlite", in its "user_version". Layout 1 (version 0 on disk) kept each document's body
// before its other columns, so reading a path or a time walked the body's pages, and kept the passages in the
// full-text table itself, so a document's passages could only be found by reading them all.
// Layout 2 kept each document's text twice (its body in "documents", and again as its passages). Layout 3
// searched neither file names nor headings without text of their own (a title straight above a section).
constexpr int SCHEMA_VERSION = 4;

// A document with the ids of its passages (they are given in a run, from "passages_first" to
// "passages_last"), its size and time as last indexed (a time of 0 is read again: it was too fresh to tell a
// later change apart) and the number of the last pass that saw it; its text is kept once, as its passages
// (a passage's place and its document before its text). The full-text index reads the passages' text from
// "passage_rows". (An index of the passages by document would find them too, at a third more time for every
// folder pass.) Files that could not be indexed are kept with the reason until a pass takes them.
constexpr const char* DOCUMENT_TABLES = R"SQL(
CREATE TABLE IF NOT EXISTS documents(id INTEGER PRIMARY KEY, root TEXT NOT NULL, path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL, hash TEXT NOT NULL, modified_ms INTEGER NOT NULL, removed INTEGER NOT NULL DEFAULT 0,
  passages_first INTEGER, passages_last INTEGER, size INTEGER NOT NULL DEFAULT -1,
  modified_ns INTEGER NOT NULL DEFAULT 0, pass INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS passage_rows(id INTEGER PRIMARY KEY, document_id INTEGER NOT NULL,
  start_line INTEGER NOT NULL, end_line INTEGER NOT NULL, start_byte INTEGER NOT NULL, end_byte INTEGER NOT NULL,
  heading TEXT NOT NULL, content TEXT NOT NULL, trail TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS documents_listing ON documents(removed, path, name, modified_ms);
CREATE INDEX IF NOT EXISTS documents_root ON documents(root, removed);
CREATE VIRTUAL TABLE IF NOT EXISTS passages USING fts5(heading, content, trail, content='passage_rows',
  content_rowid='id', tokenize='trigram');
)SQL";

// Layout 1 to 2, in one transaction: every document, its removal and its id, and every passage with its id
// (conversations cite passages by id) are kept; the full-text index is built again from the passages.
constexpr const char* UPGRADE_FROM_1 = R"SQL(
ALTER TABLE documents RENAME TO documents_1;
DROP TABLE IF EXISTS passage_rows;
ALTER TABLE passages RENAME TO passages_1;
)SQL";
constexpr const char* UPGRADE_FROM_1_COPY = R"SQL(
INSERT INTO documents(id, root, path, name, hash, modified_ms, removed)
  SELECT id, root, path, name, hash, modified_ms, removed FROM documents_1;
INSERT INTO passage_rows(id, document_id, start_line, end_line, start_byte, end_byte, heading, content)
  SELECT p.rowid, p.document_id, p.start_line, p.end_line, p.start_byte, p.end_byte, p.heading, p.content
  FROM passages_1 p JOIN documents d ON d.id = p.document_id AND d.removed = 0;
UPDATE documents SET passages_first = g.first, passages_last = g.last
  FROM (SELECT document_id, min(id) AS first, max(id) AS last FROM passage_rows GROUP BY document_id) AS g
  WHERE g.document_id = documents.id;
DROP TABLE passages_1;
DROP TABLE documents_1;
INSERT INTO passages(passages) VALUES('rebuild');
)SQL";

// Layout 2 to 3: the documents without their bodies (their text stays, as their passages), every id kept.
constexpr const char* UPGRADE_FROM_2 = R"SQL(
DROP INDEX IF EXISTS documents_listing;
ALTER TABLE documents RENAME TO documents_2;
)SQL";
constexpr const char* UPGRADE_FROM_2_COPY = R"SQL(
INSERT INTO documents(id, root, path, name, hash, modified_ms, removed, passages_first, passages_last)
  SELECT id, root, path, name, hash, modified_ms, removed, passages_first, passages_last FROM documents_2;
DROP TABLE documents_2;
)SQL";

// Layout 3 to 4: the passages gain their trail. A document's file name goes to its first passage at once;
// headings above a section are taken in as each file changes (passages keep their ids: conversations cite
// them). The full-text index is made anew.
constexpr const char* UPGRADE_FROM_3 = R"SQL(
ALTER TABLE passage_rows ADD COLUMN trail TEXT NOT NULL DEFAULT '';
DROP TABLE passages;
)SQL";
constexpr const char* UPGRADE_FROM_3_COPY = R"SQL(
UPDATE passage_rows SET trail = d.name FROM documents d WHERE d.passages_first = passage_rows.id
  AND d.id = passage_rows.document_id;
INSERT INTO passages(passages) VALUES('rebuild');
)SQL";

}  // namespace

Result<void> register_functions(Database& d) {
    if (auto r = sqlite3_create_function_v2(d.handle(), "in_scope", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            in_scope_function, nullptr, nullptr, nullptr);
        r != SQLITE_OK)
        return fail(Error("数据库操作失败", Error(sqlite3_errstr(r))));
    return {};
}

Result<ReaderPool::Lease> ReaderPool::take() {
    {
        std::lock_guard lock(m_);
        if (!idle_.empty()) {
            auto db = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(db));
        }
    }
    auto db = NUV_TRY(open_database(file_, Database::Access::ReadOnly));
    NUV_TRY(register_functions(db));
    return Lease(*this, std::make_unique<Database>(std::move(db)));
}

void ReaderPool::give_back(std::unique_ptr<Database> db) {
    std::lock_guard lock(m_);
    if (idle_.size() < 8) idle_.push_back(std::move(db));
}

Result<void> Service::Impl::create_schema() {
    NUV_TRY(register_functions(db));
    // Each statement ends before the journal mode changes, which no open read may span.
    auto single = [&](const char* sql) -> Result<std::int64_t> {
        auto st = NUV_TRY(db.prepare(sql));
        auto row = NUV_TRY(st.step());
        return row ? st.integer(0) : 0;
    };
    auto version = single("PRAGMA user_version");
    if (!version) return fail(version.error());
    const std::int64_t found = *version;
    if (found > SCHEMA_VERSION)
        return fail(fmt::format("数据库由更新的版本创建（格式 {}），无法打开", found));
    NUV_TRY(db.exec("PRAGMA journal_mode=WAL"));
    auto has_documents = single("SELECT count(*) FROM sqlite_master WHERE name = 'documents' AND type = 'table'");
    if (!has_documents) return fail(has_documents.error());
    const bool upgrade = found < 2 && *has_documents > 0;
    const bool upgrade_2 = found == 2 && *has_documents > 0;
    const bool upgrade_3 = (found == 2 || found == 3) && *has_documents > 0;
    NUV_TRY(db.exec("BEGIN IMMEDIATE"));
    auto rollback = [&](Error e) -> Result<void> {
        db.exec("ROLLBACK");
        return fail(std::move(e));
    };
    if (upgrade) {
        log_line("the index is kept in a new layout: documents and passages are copied, the full-text index is built again");
        if (auto r = db.exec(UPGRADE_FROM_1); !r) return rollback(r.error());
    }
    if (upgrade_2) {
        log_line("the index is kept in a new layout: each document's text is kept once, as its passages");
        if (auto r = db.exec(UPGRADE_FROM_2); !r) return rollback(r.error());
    }
    if (upgrade_3) {
        log_line("the index is kept in a new layout: file names and headings are searched too");
        if (auto r = db.exec(UPGRADE_FROM_3); !r) return rollback(r.error());
    }
    if (auto r = db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS preferences(id INTEGER PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS roots(path TEXT PRIMARY KEY, name TEXT NOT NULL, status TEXT NOT NULL, error TEXT,
  options TEXT NOT NULL, added_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS removed_roots(path TEXT PRIMARY KEY, removed_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS conversations(id TEXT PRIMARY KEY, updated INTEGER NOT NULL, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS drafts(path TEXT PRIMARY KEY, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS notes(path TEXT PRIMARY KEY, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS history(id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, name TEXT NOT NULL,
  started_at INTEGER NOT NULL, finished_at INTEGER NOT NULL, completed INTEGER NOT NULL, total INTEGER NOT NULL,
  checked INTEGER NOT NULL, updated INTEGER NOT NULL, failed INTEGER NOT NULL, status TEXT NOT NULL, error TEXT,
  log TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS failed_files(path TEXT PRIMARY KEY, root TEXT NOT NULL, error TEXT NOT NULL,
  pass INTEGER NOT NULL DEFAULT 0);
)SQL");
        !r)
        return rollback(r.error());
    if (auto r = db.exec(DOCUMENT_TABLES); !r) return rollback(r.error());
    if (upgrade)
        if (auto r = db.exec(UPGRADE_FROM_1_COPY); !r) return rollback(r.error());
    if (upgrade_2)
        if (auto r = db.exec(UPGRADE_FROM_2_COPY); !r) return rollback(r.error());
    if (upgrade || upgrade_3)
        if (auto r = db.exec(UPGRADE_FROM_3_COPY); !r) return rollback(r.error());
    if (found < SCHEMA_VERSION)
        if (auto r = db.exec(fmt::format("PRAGMA user_version = {}", SCHEMA_VERSION).c_str()); !r) return rollback(r.error());
    if (auto r = db.exec("COMMIT"); !r) return rollback(r.error());
    auto was_paused = NUV_TRY(meta(db, "paused"));
    paused = was_paused && *was_paused == "1";
    return {};
}

Result<std::optional<std::string>> Service::Impl::meta(Database& d, std::string_view key) {
    auto st = NUV_TRY(d.prepare("SELECT value FROM meta WHERE key = ?1"));
    st.bind(1, key);
    auto row = NUV_TRY(st.step());
    if (!row) return std::optional<std::string>();
    return std::optional<std::string>(st.text(0));
}

Result<void> Service::Impl::set_meta(std::string_view key, std::string_view value) {
    auto st = NUV_TRY(db.prepare("INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2"));
    st.bind(1, key).bind(2, value);
    return st.run();
}

// The settings live where the service keeps them, row 1 of "preferences" (the desktop reads its proxy settings
// from there); a data directory of an older stand-in still has them in "meta".
Result<std::optional<std::string>> Service::Impl::stored_settings_text(Database& d) {
    auto st = NUV_TRY(d.prepare("SELECT value FROM preferences WHERE id = 1"));
    auto row = NUV_TRY(st.step());
    if (row) return std::optional<std::string>(st.text(0));
    return meta(d, "settings");
}

Result<protocol::Settings> Service::Impl::settings(Database& d) {
    auto text = NUV_TRY(stored_settings_text(d));
    if (!text) return protocol::default_settings();
    auto s = protocol::read_settings_text(*text);
    if (!s) {
        log_line(fmt::format("stored settings unreadable, using the defaults: {}", s.error().to_string()));
        return protocol::default_settings();
    }
    return std::move(*s);
}

Result<void> Service::Impl::store_settings(const protocol::Settings& s) {
    auto st = NUV_TRY(db.prepare("INSERT INTO preferences(id, value) VALUES(1, ?1) ON CONFLICT(id) DO UPDATE SET value = ?1"));
    const std::string text = protocol::serialize_settings(s);
    st.bind(1, text);
    return st.run();
}

// ---------------------------------------------------------------------------------------------------------------
// Folders

Result<std::vector<protocol::Root>> Service::Impl::roots(Database& d) {
    auto st = NUV_TRY(d.prepare(
                "SELECT r.path, r.name, r.status, (SELECT count(*) FROM documents d WHERE d.root = r.path AND d.removed = 0), "
                "r.error FROM roots r ORDER BY r.added_at, r.path"));
    std::vector<protocol::Root> out;
    while (true) {
        auto row = NUV_TRY(st.step());
        if (!row) break;
        out.push_back({shown(st.text(0)), shown(st.text(1)), st.text(2), static_cast<std::uint64_t>(st.integer(3)),
                       st.optional_text(4)});
        // The indexer's own state goes before the stored one: the folder it works on is being indexed, one
        // in its queue waits.
        const fs::path path = st.text(0);
        std::lock_guard lock(index_mutex);
        if (running_root && *running_root == path) {
            out.back().status = "indexing";
            out.back().error.reset();
        } else if (std::any_of(queue.begin(), queue.end(), [&](const IndexJob& j) { return j.root == path; })) {
            out.back().status = "pending";
        }
    }
    return out;
}

Result<std::vector<fs::path>> paths_of(Statement& st) {
    std::vector<fs::path> out;
    while (true) {
        auto row = NUV_TRY(st.step());
        if (!row) break;
        out.emplace_back(st.text(0));
    }
    return out;
}

Result<std::vector<fs::path>> Service::Impl::root_paths(Database& d) {
    auto st = NUV_TRY(d.prepare("SELECT path FROM roots"));
    return paths_of(st);
}

Result<fs::path> Service::Impl::inside_roots(Database& d, std::string_view given) {
    fs::path p(given);
    if (given.empty() || !p.is_absolute()) return fail(fmt::format("路径必须是绝对路径：{}", given));
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(on_disk(p), ec);
    if (ec) return fail(Error(fmt::format("无法解析路径：{}", given), Error(ec.message())));
    auto roots = NUV_TRY(root_paths(d));
    for (const auto& r : roots)
        if (platform::path_within(resolved, r)) return resolved;
    return fail(fmt::format("路径不在已添加的文件夹内：{}", given));
}

Result<fs::path> Service::Impl::root_of(Database& d, const fs::path& resolved) {
    auto roots = NUV_TRY(root_paths(d));
    fs::path best;
    for (const auto& r : roots)
        if (platform::path_within(resolved, r) && r.native().size() > best.native().size()) best = r;
    if (best.empty()) return fail(fmt::format("路径不在已添加的文件夹内：{}", shown(resolved)));
    return best;
}

Result<protocol::FolderIndexOptions> Service::Impl::folder_options(Database& d, const fs::path& root) {
    auto st = NUV_TRY(d.prepare("SELECT options FROM roots WHERE path = ?1"));
    st.bind(1, root.string());
    auto row = NUV_TRY(st.step());
    if (!row) return fail(fmt::format("文件夹未添加：{}", shown(root)));
    auto options = json::read_text<protocol::FolderIndexOptions>(st.text(0));
    return options ? *options : protocol::FolderIndexOptions{};
}

Result<fs::path> Service::Impl::add_root(std::string_view given, const protocol::FolderIndexOptions& options) {
    fs::path p(given);
    if (given.empty() || !p.is_absolute()) return fail(fmt::format("路径必须是绝对路径：{}", given));
    std::error_code ec;
    fs::path resolved = fs::canonical(on_disk(p), ec);
    if (ec || !fs::is_directory(resolved, ec)) return fail(fmt::format("文件夹不存在：{}", given));
    auto existing = NUV_TRY(root_paths(db));
    for (const auto& r : existing) {
        if (r == resolved) return fail(fmt::format("文件夹已添加：{}", shown(resolved)));
        if (platform::path_within(resolved, r) || platform::path_within(r, resolved))
            return fail(fmt::format("文件夹与已添加的文件夹 {} 重叠", shown(r)));
    }
    auto st = NUV_TRY(db.prepare("INSERT INTO roots(path, name, status, error, options, added_at) VALUES(?1, ?2, 'pending', NULL, ?3, ?4)"));
    std::string name = resolved.filename().string();
    st.bind_all(resolved.string(), name.empty() ? resolved.string() : name, json::to_text(options), now_ms());
    NUV_TRY(st.run());
    auto del = db.prepare("DELETE FROM removed_roots WHERE path = ?1");
    if (del) del->bind(1, resolved.string()).run();
    return resolved;
}

Result<void> Service::Impl::forget_passages(std::int64_t document_id) {
    // The document's run of passage ids, each row checked to be the document's own.
    constexpr const char* OWN = "FROM passage_rows WHERE id BETWEEN (SELECT passages_first FROM documents WHERE id = ?1) "
                                "AND (SELECT passages_last FROM documents WHERE id = ?1) AND document_id = ?1";
    // The full-text index takes a passage out by its text, so the text goes to it before the row goes.
    auto unindex = NUV_TRY(db.prepare(fmt::format("INSERT INTO passages(passages, rowid, heading, content, trail) "
                                                  "SELECT 'delete', id, heading, content, trail {}", OWN)));
    unindex.bind(1, document_id);
    NUV_TRY(unindex.run());
    auto del = NUV_TRY(db.prepare(fmt::format("DELETE {}", OWN)));
    del.bind(1, document_id);
    return del.run();
}

Result<void> Service::Impl::forget_document(std::int64_t id) {
    NUV_TRY(forget_passages(id));
    auto doc = NUV_TRY(db.prepare("DELETE FROM documents WHERE id = ?1"));
    doc.bind(1, id);
    return doc.run();
}

Result<bool> Service::Impl::forget_root(const fs::path& root) {
    auto ids = NUV_TRY(db.prepare("SELECT id FROM documents WHERE root = ?1"));
    ids.bind(1, root.string());
    std::vector<std::int64_t> list;
    while (true) {
        auto row = NUV_TRY(ids.step());
        if (!row) break;
        list.push_back(ids.integer(0));
    }
    // One transaction: the folder goes whole or not at all.
    NUV_TRY(db.exec("BEGIN IMMEDIATE"));
    auto rollback = [&](Error e) -> Result<bool> {
        db.exec("ROLLBACK");
        return fail(std::move(e));
    };
    for (auto id : list)
        if (auto r = forget_document(id); !r) return rollback(r.error());
    auto del = db.prepare("DELETE FROM roots WHERE path = ?1");
    if (!del) return rollback(del.error());
    del->bind(1, root.string());
    if (auto r = del->run(); !r) return rollback(r.error());
    if (db.changes() == 0) {
        db.exec("ROLLBACK");
        return false;
    }
    auto rec = db.prepare("INSERT OR REPLACE INTO removed_roots(path, removed_at) VALUES(?1, ?2)");
    if (!rec) return rollback(rec.error());
    rec->bind_all(root.string(), now_ms());
    if (auto r = rec->run(); !r) return rollback(r.error());
    if (auto r = db.exec("COMMIT"); !r) return rollback(r.error());
    return true;
}

Result<std::vector<protocol::FileInfo>> Service::Impl::files(Database& d, bool removed) {
    auto st = NUV_TRY(d.prepare("SELECT id, path, name FROM documents WHERE removed = ?1 ORDER BY path"));
    st.bind(1, removed);
    std::vector<protocol::FileInfo> out;
    while (true) {
        auto row = NUV_TRY(st.step());
        if (!row) break;
        protocol::FileInfo f;
        f.id = st.integer(0);
        f.path = shown(st.text(1));
        f.name = shown(st.text(2));
        f.index_status = removed ? "removed" : "indexed";
        out.push_back(std::move(f));
    }
    return out;
}

Result<std::optional<protocol::Document>> Service::Impl::document_at(Database& db, const fs::path& resolved) {
    auto st = NUV_TRY(db.prepare("SELECT id, path, name, hash FROM documents WHERE path = ?1 AND removed = 0"));
    st.bind(1, resolved.string());
    auto row = NUV_TRY(st.step());
    if (!row) return std::optional<protocol::Document>();
    protocol::Document d;
    d.id = st.integer(0);
    d.path = shown(st.text(1));
    d.name = shown(st.text(2));
    d.hash = st.text(3);  // the body stays unread: callers read the file itself
    return std::optional<protocol::Document>(std::move(d));
}

Result<protocol::Document> Service::Impl::read_document(Database& db, std::string_view given, bool preview) {
    auto resolved = NUV_TRY(inside_roots(db, given));
    std::error_code ec;
    if (!fs::is_regular_file(resolved, ec)) return fail(fmt::format("文件不存在：{}", given));
    auto body = NUV_TRY(read_file(resolved));
    protocol::Document d;
    auto indexed = NUV_TRY(document_at(db, resolved));
    if (indexed) d.id = indexed->id;
    else if (!preview) return fail(fmt::format("文件未被索引：{}", given));
    d.path = shown(resolved);
    d.name = shown(resolved.filename());
    d.hash = content_hash(body);
    // A PDF, office document or e-book reads as the text its passages were taken from; its hash stays the
    // file's, so the editor opens it read-only.
    if (converted_format(lower_extension(resolved))) {
        auto text = NUV_TRY(document_text(resolved, 64ull << 20));
        d.body = std::move(text);
        return d;
    }
    // JSON carries only UTF-8: a text with other bytes is shown with U+FFFD for each (its hash stays the
    // file's, so the editor sees that the text is not the file's own and opens it read-only), and a save over
    // it is refused, which would write those characters in place of the file's own bytes.
    d.body = client::is_valid_utf8(body) ? std::move(body) : client::utf8_lossy(body);
    return d;
}

Result<protocol::Document> Service::Impl::save_document(std::string_view given, const std::string& body,
                                                        const std::optional<std::string>& expected_hash) {
    auto resolved = NUV_TRY(inside_roots(db, given));
    std::error_code ec;
    bool exists = fs::exists(resolved, ec);
    if (exists && !fs::is_regular_file(resolved, ec)) return fail(fmt::format("不是文件：{}", given));
    // Its text is read out of the document; a save would put plain text in the place of the document.
    if (converted_format(lower_extension(resolved))) return fail("此文件的文本取自文档，不能在此保存");
    std::optional<std::string> before;
    if (exists) {
        // A save without a version is a new document's: it never replaces a file that is already there.
        if (!expected_hash) return fail(fmt::format("文件已存在：{}", given));
        auto current = NUV_TRY(read_file(resolved));
        if (content_hash(current) != *expected_hash) return fail("文件已在别处被修改，请重新打开后再保存");
        if (!client::is_valid_utf8(current)) return fail(NOT_UTF8_READ_ONLY);
        before = std::move(current);
    } else if (expected_hash && !expected_hash->empty()) {
        return fail("文件已在别处被删除，请重新打开后再保存");
    }
    if (!fs::is_directory(resolved.parent_path(), ec)) return fail(fmt::format("文件夹不存在：{}", shown(resolved.parent_path())));
    // Written beside the file and renamed into place, so a failed save leaves the old text whole.
    struct stat st {};
    mode_t mode = exists && ::stat(resolved.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (auto written = replace_file(resolved, body, mode, fmt::format("无法保存文件：{}", given)); !written)
        return fail(written.error());
    // The save succeeds when the file and its index entry are both new: when the index cannot take it, the
    // file gets its old text back (a new file goes), and the save fails with the reason. Killed in between,
    // the file's time and size differ from the index, and the pass at the next start indexes it again.
    auto root = root_of(db, resolved);
    if (root) {
        auto options = folder_options(db, *root);
        if (options && indexable(resolved, *options))
            if (auto indexed = index_file(*root, resolved); !indexed) {
                Error why(fmt::format("无法更新文件的索引，文件已恢复原样：{}", given), indexed.error());
                Result<void> undone = before ? replace_file(resolved, *before, mode, "无法恢复文件")
                                             : (fs::remove(resolved, ec) ? Result<void>() : Result<void>(fail(ec.message())));
                log_line(fmt::format("a save of {} failed: {}{}", resolved.string(), error_to_string(why),
                                     undone ? "" : "; the file keeps the new text (" + error_to_string(undone.error()) +
                                                       "), and the next pass indexes it"));
                if (!undone) why = Error(fmt::format("无法更新文件的索引：{}（文件已保存，下次索引时更新）", given), indexed.error());
                return fail(std::move(why));
            }
    }
    protocol::Document d;
    auto indexed = document_at(db, resolved);
    if (indexed && *indexed) d.id = (*indexed)->id;
    d.path = shown(resolved);
    d.name = shown(resolved.filename());
    d.body = body;
    d.hash = content_hash(body);
    emit(protocol::service_event::DataChanged{});
    return d;
}

Result<std::vector<protocol::Entry>> Service::Impl::list_entries(Database& d, std::string_view given, bool folder_times) {
    auto resolved = NUV_TRY(inside_roots(d, given));
    std::error_code ec;
    if (!fs::is_directory(resolved, ec)) return fail(fmt::format("文件夹不存在：{}", given));
    std::vector<protocol::Entry> out;
    for (fs::directory_iterator it(resolved, ec), end; !ec && it != end; it.increment(ec)) {
        protocol::Entry e;
        e.path = shown(it->path());
        e.name = shown(it->path().filename());
        e.symlink = it->is_symlink();
        e.directory = it->is_directory();
        if (!e.directory || folder_times) e.modified_ms = modified_ms(it->path());
        out.push_back(std::move(e));
    }
    if (ec) return fail(Error(fmt::format("无法读取文件夹：{}", given), Error(ec.message())));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.directory != b.directory) return a.directory;
        return a.name < b.name;
    });
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Search

namespace {
// What a short term is looked for in: all that the full-text index holds of a passage.
constexpr std::string_view SEARCHED_TEXT = "r.heading || char(10) || r.trail || char(10) || r.content";
}  // namespace

Result<std::vector<protocol::Candidate>> Service::Impl::search_passages(Database& db, const std::vector<std::string>& terms,
                                                                         const std::vector<std::string>& scope,
                                                                         std::size_t limit, std::size_t offset,
                                                                         std::uint64_t* total) {
    std::string expr = match_expression(terms);
    std::vector<std::string> shorts;
    for (const auto& t : terms)
        if (char_count(t) < 3) shorts.push_back(t);
    std::vector<protocol::Candidate> page;
    if (expr.empty() && shorts.empty()) {
        if (total) *total = 0;
        return page;
    }
    // Matched by the full-text index when a term is long enough for it, else by substring; either way every
    // short term found in a passage adds one to its score (the rank is its negative: bm25 is lower for
    // better matches). Ranked, cut to the page and counted in SQL: only the page's passages are read.
    // Parameters: ?1 the match (or the first short term), ?2 the scope's folders, ?3 and ?4 the page, then
    // the short terms.
    const bool scoped = !scope.empty();
    std::string bonus;
    for (std::size_t i = 0; i < shorts.size(); ++i)
        bonus += fmt::format("{}(instr(lower({}), ?{}) > 0)", i ? " + " : "", SEARCHED_TEXT, i + 5);
    if (bonus.empty()) bonus = "0";
    const std::string bm25 = expr.empty() ? "0.0" : "bm25(passages)";
    // The match leads (CROSS JOIN keeps the planner from scanning passages to look each up in the index).
    std::string from;
    if (expr.empty())
        from = "passage_rows r";
    else if (scoped || !shorts.empty())
        from = "passages CROSS JOIN passage_rows r ON r.id = passages.rowid";
    else
        from = "passages";
    if (scoped) from += " CROSS JOIN documents d ON d.id = r.document_id";
    std::string where = expr.empty() ? fmt::format("instr(lower({}), ?1) > 0", SEARCHED_TEXT) : "passages MATCH ?1";
    if (scoped) where += " AND in_scope(d.path, ?2)";
    const std::string id = expr.empty() ? "r.id" : "passages.rowid";
    const std::string sql = fmt::format(
        "WITH ranked AS (SELECT {0} AS id, {1} - ({2}) AS rank, {2} AS bonus FROM {3} WHERE {4} "
        "ORDER BY rank, id LIMIT ?3 OFFSET ?4) "
        "SELECT r.id, r.document_id, d.path, d.name, r.heading, r.content, r.start_line, r.end_line, r.start_byte, "
        "r.end_byte, d.hash, ranked.rank, ranked.bonus FROM ranked JOIN passage_rows r ON r.id = ranked.id "
        "JOIN documents d ON d.id = r.document_id ORDER BY ranked.rank, ranked.id",
        id, bm25, bonus, from, where);
    const std::string folders = scope_argument(scope_paths(scope));
    auto bind = [&](Statement& st) {
        st.bind(1, expr.empty() ? shorts.front() : expr).bind(2, folders);
        for (std::size_t i = 0; i < shorts.size(); ++i) st.bind(static_cast<int>(i + 5), shorts[i]);
    };
    auto st = NUV_TRY(db.prepare(sql));
    bind(st);
    st.bind(3, static_cast<std::int64_t>(limit)).bind(4, static_cast<std::int64_t>(offset));
    while (true) {
        auto row = st.step();
        if (!row) return fail(Error("搜索失败", row.error()));
        if (!*row) break;
        protocol::Candidate c;
        c.id = st.integer(0);
        c.document_id = st.integer(1);
        c.path = shown(st.text(2));
        c.title = shown(st.text(3));
        c.heading = st.text(4);
        c.content = st.text(5);
        c.start_line = static_cast<std::uint64_t>(st.integer(6));
        c.end_line = static_cast<std::uint64_t>(st.integer(7));
        std::uint64_t sb = st.integer(8), eb = st.integer(9);
        c.source_ranges.push_back({sb, eb});
        c.source_spans.push_back(passage_span(c.content, sb, eb, c.start_line));
        c.hash = st.text(10);
        const double rank = st.real(11);
        c.score = -rank;
        c.bm25 = -(rank + static_cast<double>(st.integer(12)));
        c.order = offset + page.size();
        page.push_back(std::move(c));
    }
    if (total) {
        auto count = db.prepare(fmt::format("SELECT count(*) FROM {} WHERE {}", from, where));
        if (!count) return fail(count.error());
        bind(*count);
        auto row = count->step();
        if (!row) return fail(Error("搜索失败", row.error()));
        *total = *row ? static_cast<std::uint64_t>(count->integer(0)) : 0;
    }
    return page;
}

namespace {
constexpr std::uint64_t PAGE_SIZE = 20;

// Pages are numbered from 1, as the interface asks for them ("page": 1 for a new search); 0 is read as the
// first page too.
std::uint64_t first_page_index(std::uint64_t page) {
    return page == 0 ? 0 : page - 1;
}
}

Result<protocol::Output> Service::Impl::search_entries(Database& db, const std::string& query, const std::vector<std::string>& scope,
                                                       std::uint64_t page) {
    auto terms = query_terms(query);
    protocol::EntrySearch result;
    // Read from the index of the listing alone, in path order: no row of a document (with its body) is read.
    auto st = NUV_TRY(db.prepare("SELECT path, name, modified_ms FROM documents WHERE removed = 0 ORDER BY path"));
    std::vector<protocol::Entry> matches;
    const std::vector<std::string> folders = split_scope_argument(scope_argument(scope_paths(scope)));
    while (true) {
        auto row = NUV_TRY(st.step());
        if (!row) break;
        // A name holds a term as shown only if it holds it as stored: the stored name is looked at first.
        const std::string_view stored = st.text_view(1);
        if (!holds_every(stored, terms)) continue;
        std::string name = shown(std::string(stored));
        if (!holds_every(name, terms)) continue;
        const std::string_view path = st.text_view(0);
        if (!in_any(path, folders)) continue;
        matches.push_back({shown(std::string(path)), std::move(name), false, false,
                           static_cast<std::uint64_t>(st.integer(2))});
    }
    const std::uint64_t index = first_page_index(page);
    result.pagination = {matches.size(), index + 1, PAGE_SIZE};
    for (std::size_t i = index * PAGE_SIZE; i < matches.size() && i < (index + 1) * PAGE_SIZE; ++i)
        result.entries.push_back(matches[i]);
    return reply(std::move(result));
}

Result<protocol::Output> Service::Impl::search_quick(Database& db, const std::string& query, const std::vector<std::string>& scope,
                                                     std::uint64_t page) {
    auto terms = query_terms(query);
    protocol::QuickSearchPage result;
    result.terms = terms;
    std::uint64_t total = 0;
    const std::uint64_t index = first_page_index(page);
    auto found = NUV_TRY(search_passages(db, terms, scope, PAGE_SIZE, index * PAGE_SIZE, &total));
    for (auto& c : found) result.hits.emplace_back(std::move(c));
    result.pagination = {total, index + 1, PAGE_SIZE};
    return reply(std::move(result));
}

}  // namespace nuv::standin
