#include "src/publishing/markdown_images.hpp"

#include <cmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

// The parser (cmark) says which images a text holds and where each points, but its line and column of an
// inline element are counted from the first line of the element's block: on a continuation line inside a
// quote or list item, on an indented or lazy line, after a byte-order mark, and after a destination or title
// that spans lines they are off. So each image is located here by a scan of its own: the block's lines are
// walked as the block parser walks them (container prefixes, tabs, lazy lines, headings, leading reference
// definitions) into the exact text the inline parser saw, with the source offset of each byte, and that text
// is scanned as the inline parser scans it for brackets (code spans, escapes, autolinks, raw HTML, inline
// link tails, reference labels; which labels are defined, the parser itself tells, and where it matters,
// how far its budget for resolving references goes). Our scan and the parser must agree on the number of
// images and links of the block and on each plain inline destination, or the block's images are left alone.

namespace nuv::publishing {
namespace {

constexpr int TAB_STOP = 4;
constexpr std::size_t MAX_LABEL_LENGTH = 1000;
constexpr std::size_t MAX_BACKTICKS = 1000;
constexpr int MAX_PAREN_DEPTH = 32;
// Rounds of asking the parser which reference labels are defined. One round settles every label the scan
// met; another is needed only where a settled label changed how later brackets pair.
constexpr int MAX_LABEL_ROUNDS = 8;
constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_punct(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '!' && u <= '/') || (u >= ':' && u <= '@') || (u >= '[' && u <= '`') || (u >= '{' && u <= '~');
}

// The length of the UTF-8 character at `c[i]`, or 0 when the bytes there are not one (an overlong form, a
// surrogate, above U+10FFFF, or cut short). The parser's scanners match only whole characters.
std::size_t utf8_length(std::string_view c, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(c[i + k]); };
    const unsigned char lead = b(0);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xc2 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf5 ? 4 : 0;
    if (n == 0 || c.size() - i < n) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((b(k) & 0xc0) != 0x80) return 0;
    if (n == 3 && ((lead == 0xe0 && b(1) < 0xa0) || (lead == 0xed && b(1) >= 0xa0))) return 0;
    if (n == 4 && ((lead == 0xf0 && b(1) < 0x90) || (lead == 0xf4 && b(1) >= 0x90))) return 0;
    return n;
}

// ---- the text as the parser reads it ---------------------------------------------------------------------

// The text with every NUL replaced by U+FFFD, as the parser replaces it, so that the parser's strings and our
// scan see the same bytes; `source_offset` maps an offset back.
class ParserText {
public:
    explicit ParserText(std::string_view text) : text_(text) {
        std::size_t copied = 0;
        for (std::size_t i = text.find('\0'); i != text.npos; i = text.find('\0', i + 1)) {
            if (!changed_) copy_.reserve(text.size() + 16), changed_ = true;
            copy_.append(text, copied, i - copied);
            edits_.push_back({copy_.size(), i});
            copy_ += REPLACEMENT_CHARACTER;
            copied = i + 1;
        }
        if (changed_) copy_.append(text, copied);
    }
    std::string_view view() const { return changed_ ? std::string_view(copy_) : text_; }
    // The offset in the original text of the byte at `at`.
    std::size_t source_offset(std::size_t at) const {
        auto it = std::upper_bound(edits_.begin(), edits_.end(), at,
                                   [](std::size_t a, const Edit& e) { return a < e.at; });
        if (it == edits_.begin()) return at;
        --it;
        if (at < it->at + REPLACEMENT_CHARACTER.size()) return it->source_at;
        return it->source_at + 1 + (at - it->at - REPLACEMENT_CHARACTER.size());
    }

private:
    struct Edit {
        std::size_t at, source_at;  // a replacement character and the NUL it stands for
    };
    std::string_view text_;
    std::string copy_;
    bool changed_ = false;
    std::vector<Edit> edits_;
};

struct Line {
    std::size_t start = 0, end = 0;  // its bytes; `end` is where its line ending (or the text) begins
};

// The lines as the parser splits them: at LF, CR or CRLF, with no line after a final line ending; the first
// line begins after a byte-order mark.
std::vector<Line> split_lines(std::string_view s) {
    std::vector<Line> lines;
    std::size_t i = s.starts_with(BOM) ? BOM.size() : 0;
    while (i < s.size()) {
        std::size_t e = i;
        while (e < s.size() && s[e] != '\n' && s[e] != '\r') ++e;
        lines.push_back({i, e});
        if (e < s.size() && s[e] == '\r') ++e;
        if (e < s.size() && s[e] == '\n') ++e;
        i = e;
    }
    return lines;
}

// One line as the block parser walks it: the byte offset, the column (tabs stop at multiples of 4), the first
// position that is no space or tab, and whether the tab at the offset is only partly taken.
class LineCursor {
public:
    explicit LineCursor(std::string_view line) : line_(line), size_(static_cast<int>(line.size())) {}

    // The line's bytes, then its line ending as "\n", then nothing.
    char at(int i) const { return i < size_ ? line_[static_cast<std::size_t>(i)] : i == size_ ? '\n' : '\0'; }
    int size() const { return size_; }

    void find_first_nonspace() {
        int chars_to_tab = TAB_STOP - column % TAB_STOP;
        if (first_nonspace <= offset) {
            first_nonspace = offset;
            first_nonspace_column = column;
            for (char c; (c = at(first_nonspace)) == ' ' || c == '\t';) {
                ++first_nonspace;
                if (c == ' ') {
                    ++first_nonspace_column;
                    if (--chars_to_tab == 0) chars_to_tab = TAB_STOP;
                } else {
                    first_nonspace_column += chars_to_tab;
                    chars_to_tab = TAB_STOP;
                }
            }
        }
        indent = first_nonspace_column - column;
        blank = is_line_end(at(first_nonspace));
    }

    // Moves on by `count` columns (a tab may be taken in part) or by `count` bytes.
    void advance(int count, bool columns) {
        for (char c; count > 0 && (c = at(offset)) != '\0';) {
            if (c == '\t') {
                const int chars_to_tab = TAB_STOP - column % TAB_STOP;
                if (columns) {
                    partially_consumed_tab = chars_to_tab > count;
                    const int step = std::min(count, chars_to_tab);
                    column += step;
                    offset += partially_consumed_tab ? 0 : 1;
                    count -= step;
                } else {
                    partially_consumed_tab = false;
                    column += chars_to_tab;
                    offset += 1;
                    count -= 1;
                }
            } else {
                partially_consumed_tab = false;
                offset += 1;
                column += 1;
                count -= 1;
            }
        }
    }

    int offset = 0, column = 0, first_nonspace = 0, first_nonspace_column = 0, indent = 0;
    bool blank = false, partially_consumed_tab = false;

private:
    std::string_view line_;
    int size_;
};

// ---- inline syntax shared by reference definitions and the inline scan ------------------------------------

std::size_t skip_spacechars(std::string_view c, std::size_t i) {
    while (i < c.size() && is_space(c[i])) ++i;
    return i;
}

std::size_t skip_spaces(std::string_view c, std::size_t i) {
    while (i < c.size() && is_space_or_tab(c[i])) ++i;
    return i;
}

// Past one line ending at `i`; true also at the end of the text.
bool skip_line_end(std::string_view c, std::size_t& i) {
    bool seen = false;
    if (i < c.size() && c[i] == '\r') ++i, seen = true;
    if (i < c.size() && c[i] == '\n') ++i, seen = true;
    return seen || i >= c.size();
}

// Spaces, at most one line ending, spaces.
std::size_t skip_spnl(std::string_view c, std::size_t i) {
    i = skip_spaces(c, i);
    if (skip_line_end(c, i)) i = skip_spaces(c, i);
    return i;
}

struct Label {
    std::size_t start, end, after;  // its text between the brackets, and the position after "]"
};

// A link label "[...]" at `i`: no unescaped bracket inside, at most 1000 bytes.
std::optional<Label> link_label(std::string_view c, std::size_t i) {
    if (i >= c.size() || c[i] != '[') return std::nullopt;
    const std::size_t start = i + 1;
    std::size_t length = 0;
    for (i = start; i < c.size() && c[i] != '[' && c[i] != ']';) {
        if (c[i] == '\\') {
            ++i, ++length;
            if (i < c.size() && is_punct(c[i])) ++i, ++length;
        } else {
            ++i, ++length;
        }
        if (length > MAX_LABEL_LENGTH) return std::nullopt;
    }
    if (i < c.size() && c[i] == ']') return Label{start, i, i + 1};
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The length of a link destination at `i` ("<...>" or a run with balanced parentheses), or nothing.
std::optional<std::size_t> link_destination(std::string_view c, std::size_t i) {
    const std::size_t start = i;
    if (i < c.size() && c[i] == '<') {
        for (++i; i < c.size();) {
            if (c[i] == '>') {
                ++i;
                break;
            }
            if (c[i] == '\\') i += 2;
            else if (c[i] == '\n' || c[i] == '<') return std::nullopt;
            else ++i;
        }
        if (i >= c.size()) return std::nullopt;
        return i - start;
    }
    int depth = 0;
    while (i < c.size()) {
        if (c[i] == '\\' && i + 1 < c.size() && is_punct(c[i + 1])) {
            i += 2;
        } else if (c[i] == '(') {
            ++i;
            if (++depth > MAX_PAREN_DEPTH) return std::nullopt;
        } else if (c[i] == ')') {
            if (depth == 0) break;
            --depth, ++i;
        } else if (is_space(c[i])) {
            if (i == start) return std::nullopt;
            break;
        } else {
            ++i;
        }
    }
    if (i >= c.size() || depth != 0) return std::nullopt;
    return i - start;
}

// The length of a link title at `i`, or 0: "...", '...' or (...), the longest that holds its marks only
// escaped (a backslash before each) and only whole UTF-8 characters.
std::size_t link_title(std::string_view c, std::size_t i) {
    if (i >= c.size()) return 0;
    const char open = c[i];
    if (open != '"' && open != '\'' && open != '(') return 0;
    const char close = open == '(' ? ')' : open;
    std::size_t last = 0;  // the last escaped closing mark so far
    for (std::size_t k = i + 1; k < c.size(); ++k) {
        const bool escaped = c[k - 1] == '\\' && k - 1 > i;
        if (c[k] == close) {
            if (!escaped) return k + 1 - i;
            last = k;
        } else if (open == '(' && c[k] == '(' && !escaped) {
            break;
        } else if (static_cast<unsigned char>(c[k]) >= 0x80) {
            const std::size_t n = utf8_length(c, k);
            if (n == 0) break;
            k += n - 1;
        }
    }
    return last ? last + 1 - i : 0;
}

// The length of the reference definition at the start of `c`, or 0 when there is none.
std::size_t reference_definition(std::string_view c) {
    auto label = link_label(c, 0);
    if (!label || trim(c.substr(label->start, label->end - label->start)).empty()) return 0;
    std::size_t i = label->after;
    if (i >= c.size() || c[i] != ':') return 0;
    i = skip_spnl(c, i + 1);
    auto destination = link_destination(c, i);
    if (!destination) return 0;
    i += *destination;
    const std::size_t before_title = i;
    i = skip_spnl(c, i);
    const std::size_t title = i == before_title ? 0 : link_title(c, i);
    i = title ? i + title : before_title;
    i = skip_spaces(c, i);
    if (!skip_line_end(c, i)) {
        if (!title) return 0;
        i = skip_spaces(c, before_title);
        if (!skip_line_end(c, i)) return 0;
    }
    return i;
}

// Where the reference definitions at the start of a paragraph's text end.
std::size_t definitions_end(std::string_view c) {
    std::size_t i = 0;
    while (i < c.size() && c[i] == '[') {
        const std::size_t n = reference_definition(c.substr(i));
        if (n == 0) break;
        i += n;
    }
    return i;
}

// ---- which labels the document defines ------------------------------------------------------------------

// A label the document defines, with the size the parser counts for each use of it: its destination and
// title as the parser reads them.
struct Reference {
    std::size_t size = 0;
};

// The parser resolves references until their sizes add up to more than the text's length or 100,000 bytes,
// whichever is more; a use past that is text to it.
struct Budget {
    std::size_t limit = 0, used = 0;
    bool take(std::size_t size) {
        if (size > limit - used) return false;
        used += size;
        return true;
    }
};

// Labels that ASCII case and white space alone tell apart name the same definition for the parser too,
// which folds case further: one probe asks for all of them.
std::string label_key(std::string_view raw) {
    std::string key;
    for (char c : trim(raw)) {
        if (is_space(c)) {
            if (!key.empty() && key.back() != ' ') key += ' ';
        } else {
            key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return key;
}

// Whether a reference label is defined, as the parser decides it (its case folding and white space rules
// included). The labels the scan meets are settled in rounds: one parse of the text with, in front of it, one
// probe paragraph "[x][label]" per label, which becomes a link exactly when the label is defined.
class Definitions {
public:
    explicit Definitions(std::string_view text)
        : text_(text.starts_with(BOM) ? text.substr(BOM.size()) : text), none_(text.find("]:") == text.npos) {}

    bool none() const { return none_; }

    // `raw` is the label as written; `length` the length the parser checks (1 to 1000). Nothing while the
    // label is not settled yet, else its definition, if any.
    std::optional<std::optional<Reference>> find(std::string_view raw, std::size_t length) {
        if (none_ || length < 1 || length > MAX_LABEL_LENGTH || trim(raw).empty()) return std::optional<Reference>();
        // A label with a bracket of its own, or whose last backslash would escape the probe's "]", cannot
        // be defined: a definition's label never holds one.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '[' || raw[i] == ']') return std::optional<Reference>();
            if (raw[i] == '\\') {
                if (i + 1 == raw.size()) return std::optional<Reference>();
                if (is_punct(raw[i + 1])) ++i;
            }
        }
        auto [it, inserted] = known_.try_emplace(label_key(raw));
        if (inserted) {
            std::string probe(raw);
            std::replace(probe.begin(), probe.end(), '\n', ' ');
            pending_.emplace_back(it->first, std::move(probe));
        }
        return it->second;
    }

    // Asks the parser about the labels met since the last round; false when there were none.
    bool settle() {
        if (pending_.empty()) return false;
        std::string document;
        for (const auto& [key, probe] : pending_) document += "[x][" + probe + "]\n\n";
        document += text_;
        std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(
            cmark_parse_document(document.data(), document.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
        cmark_node* paragraph = cmark_node_first_child(doc.get());
        for (const auto& [key, probe] : pending_) {
            std::optional<Reference> found;
            cmark_node* first = paragraph && cmark_node_get_type(paragraph) == CMARK_NODE_PARAGRAPH
                                    ? cmark_node_first_child(paragraph)
                                    : nullptr;
            if (first && cmark_node_get_type(first) == CMARK_NODE_LINK) {
                const char* url = cmark_node_get_url(first);
                const char* title = cmark_node_get_title(first);
                found = Reference{(url ? std::strlen(url) : 0) + (title ? std::strlen(title) : 0)};
            }
            known_[key] = found;
            if (paragraph) paragraph = cmark_node_next(paragraph);
        }
        pending_.clear();
        return true;
    }

private:
    std::string_view text_;
    bool none_;  // no "]:" anywhere: nothing is defined
    std::unordered_map<std::string, std::optional<std::optional<Reference>>> known_;
    std::vector<std::pair<std::string, std::string>> pending_;  // label key, probe text
};

// ---- the inline scan ---------------------------------------------------------------------------------------

struct FoundImage {
    std::size_t open;        // its "!"
    std::size_t start, end;  // the range to replace
    bool inline_form;
    std::size_t destination_start, destination_end;  // inline form: the destination as written
};

struct Scan {
    std::vector<FoundImage> images;  // in the order of their "!"
    std::size_t links = 0;           // links and autolinks
    bool unsettled = false;          // a label met was not settled yet
};

// Finds the run of backticks that closes a code span, as the inline parser does, with its memory of where
// it last saw a run of each length: once a search reached the end of the text, a length last seen before
// the position has no closer. (A later search overwrites that memory with the earlier runs it passes, so the
// parser then misses some closers; their spans are text to it, and to us.)
class Backticks {
public:
    explicit Backticks(std::string_view c) : c_(c) {}
    // The end of the closing run for an opening run of `length` that ends at `from`.
    std::optional<std::size_t> closing(std::size_t from, std::size_t length) {
        if (length > MAX_BACKTICKS || (reached_end_ && last_[length] <= from)) return std::nullopt;
        for (std::size_t i = from;;) {
            while (i < c_.size() && c_[i] != '`') ++i;
            if (i >= c_.size()) break;
            const std::size_t start = i;
            while (i < c_.size() && c_[i] == '`') ++i;
            if (i - start <= MAX_BACKTICKS) last_[i - start] = start;
            if (i - start == length) return i;
        }
        reached_end_ = true;
        return std::nullopt;
    }

private:
    std::string_view c_;
    std::vector<std::size_t> last_ = std::vector<std::size_t>(MAX_BACKTICKS + 1, 0);
    bool reached_end_ = false;
};

// The length of an autolink after its "<" at `i`, with its ">", or 0.
std::size_t autolink(std::string_view c, std::size_t i) {
    const std::size_t start = i;
    // <scheme:address>
    if (i < c.size() && is_alpha(c[i])) {
        std::size_t k = i + 1;
        while (k < c.size() && (is_alnum(c[k]) || c[k] == '.' || c[k] == '+' || c[k] == '-')) ++k;
        if (k - i >= 2 && k - i <= 32 && k < c.size() && c[k] == ':') {
            for (++k; k < c.size() && static_cast<unsigned char>(c[k]) > 0x20 && c[k] != '<' && c[k] != '>';) {
                const std::size_t n = utf8_length(c, k);
                if (n == 0) break;
                k += n;
            }
            if (k < c.size() && c[k] == '>') return k + 1 - start;
        }
    }
    // <local@domain>
    constexpr std::string_view LOCAL = ".!#$%&'*+/=?^_`{|}~-";
    std::size_t k = i;
    while (k < c.size() && (is_alnum(c[k]) || LOCAL.find(c[k]) != LOCAL.npos)) ++k;
    if (k == i || k >= c.size() || c[k] != '@') return 0;
    const std::size_t domain = ++k;
    while (k < c.size() && (is_alnum(c[k]) || c[k] == '-' || c[k] == '.')) ++k;
    if (k >= c.size() || c[k] != '>') return 0;
    // Labels of 1 to 63 letters, digits and hyphens, beginning and ending with a letter or digit.
    for (std::size_t a = domain;;) {
        std::size_t b = a;
        while (b < k && c[b] != '.') ++b;
        if (b == a || b - a > 63 || !is_alnum(c[a]) || !is_alnum(c[b - 1])) return 0;
        if (b == k) break;
        a = b + 1;
    }
    return k + 1 - start;
}

struct Bracket {
    std::size_t open;  // its "[" or "!"
    std::size_t text;  // where its text begins
    bool image;
    bool active = true;
    bool bracket_after = false;  // another bracket was opened while this one was the last
};

// The images and links of a block's inline text, found as the inline parser finds them. `html` holds the raw
// HTML the parser found in the block, in order: at a "<" it tells whether the parser read raw HTML there.
// With a `budget`, references resolve only while it lasts.
Scan scan_inlines(std::string_view c, const std::vector<std::string_view>& html, Definitions& definitions,
                  Budget* budget) {
    Scan out;
    Backticks backticks(c);
    std::vector<Bracket> brackets;
    std::size_t next_html = 0;
    const auto push = [&](std::size_t open, std::size_t text, bool image) {
        if (!brackets.empty()) brackets.back().bracket_after = true;
        brackets.push_back({open, text, image});
    };
    for (std::size_t i = 0; i < c.size();) {
        switch (c[i]) {
            case '\n':
                i = skip_spaces(c, i + 1);
                break;
            case '`': {
                std::size_t e = i;
                while (e < c.size() && c[e] == '`') ++e;
                auto close = backticks.closing(e, e - i);
                i = close ? *close : e;
                break;
            }
            case '\\':
                if (i + 1 < c.size() && (is_punct(c[i + 1]) || c[i + 1] == '\n')) i += 2;
                else i += 1;
                break;
            case '<': {
                if (std::size_t n = autolink(c, i + 1)) {
                    i += 1 + n;
                    ++out.links;
                } else if (next_html < html.size() && c.substr(i).starts_with(html[next_html])) {
                    i += html[next_html++].size();
                } else {
                    i += 1;
                }
                break;
            }
            case '!':
                if (i + 1 < c.size() && c[i + 1] == '[') {
                    push(i, i + 2, true);
                    i += 2;
                } else {
                    i += 1;
                }
                break;
            case '[':
                push(i, i + 1, false);
                i += 1;
                break;
            case ']': {
                const std::size_t initial = ++i;
                if (brackets.empty()) break;
                Bracket opener = brackets.back();
                brackets.pop_back();
                if (!opener.active) break;
                // An inline link: "(" destination, title, ")".
                std::optional<FoundImage> match;
                if (initial < c.size() && c[initial] == '(') {
                    const std::size_t d = skip_spacechars(c, initial + 1);
                    if (auto length = link_destination(c, d)) {
                        const std::size_t end_destination = d + *length;
                        const std::size_t t = skip_spacechars(c, end_destination);
                        const std::size_t end_title = t == end_destination ? t : t + link_title(c, t);
                        const std::size_t close = skip_spacechars(c, end_title);
                        if (close < c.size() && c[close] == ')')
                            match = FoundImage{opener.open, initial, close + 1, true, d, end_destination};
                    }
                }
                // A reference: "[label]", "[]" or nothing, looked up.
                if (!match) {
                    std::optional<Label> label = link_label(c, initial);
                    std::size_t end = label ? label->after : initial;
                    std::optional<std::optional<Reference>> reference = std::optional<Reference>();
                    const bool empty = label && trim(c.substr(label->start, label->end - label->start)).empty();
                    if (label && !empty) {
                        const std::string_view raw = c.substr(label->start, label->end - label->start);
                        reference = definitions.find(raw, trim(raw).size());
                    } else if (!opener.bracket_after) {
                        const std::string_view raw = c.substr(opener.text, initial - 1 - opener.text);
                        reference = definitions.find(raw, raw.size());
                    }
                    if (!reference) out.unsettled = true;
                    else if (*reference && (!budget || budget->take((*reference)->size)))
                        match = FoundImage{opener.open, initial, end, false, 0, 0};
                }
                if (!match) break;  // the "]" is text; go on after it
                i = match->end;
                if (opener.image) {
                    out.images.push_back(*match);
                } else {
                    ++out.links;
                    // Links do not nest: the link openers before this one are out.
                    for (auto it = brackets.rbegin(); it != brackets.rend(); ++it) {
                        if (it->image) continue;
                        if (!it->active) break;
                        it->active = false;
                    }
                }
                break;
            }
            default:
                ++i;
                break;
        }
    }
    std::sort(out.images.begin(), out.images.end(),
              [](const FoundImage& a, const FoundImage& b) { return a.open < b.open; });
    return out;
}

// ---- blocks ---------------------------------------------------------------------------------------------

// A paragraph or heading of the parser's tree that holds images.
struct Block {
    cmark_node* node = nullptr;
    std::vector<cmark_node*> containers;  // the quotes and list items around it, outermost first
    std::vector<cmark_node*> images;      // in document order
    std::vector<std::string_view> html;   // the raw HTML inside it, in order
    std::size_t links = 0;
};

// A block's inline text as the parser holds it, with the offset in the parser's text of each byte.
struct Content {
    std::string text;
    std::vector<std::size_t> at;
    void push(char c, std::size_t offset) {
        text.push_back(c);
        at.push_back(offset);
    }
    void drop_front(std::size_t n) {
        text.erase(0, n);
        at.erase(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void drop_back(std::size_t n) {
        text.resize(text.size() - n);
        at.resize(at.size() - n);
    }
};

enum class Match { All, Lazy, Broken };

class BlockText {
public:
    BlockText(std::string_view text, std::vector<Line> lines) : text_(text), lines_(std::move(lines)) {}

    std::optional<Content> content(const Block& block) {
        const auto& chain = block.containers;
        // The width of each list item comes from its first line; the outer ones first.
        for (std::size_t k = 0; k < chain.size(); ++k) {
            if (cmark_node_get_type(chain[k]) != CMARK_NODE_ITEM || widths_.contains(chain[k])) continue;
            const int number = cmark_node_get_start_line(chain[k]);
            auto line = this->line(number);
            if (!line) return std::nullopt;
            LineCursor c(*line);
            if (match(c, number, chain, k + 1) != Match::All) return std::nullopt;
        }
        const int first = cmark_node_get_start_line(block.node);
        const int last = cmark_node_get_end_line(block.node);
        const bool heading = cmark_node_get_type(block.node) == CMARK_NODE_HEADING;
        Content out;
        for (int number = first; number <= last; ++number) {
            auto line = this->line(number);
            if (!line) return std::nullopt;
            LineCursor c(*line);
            const Match m = match(c, number, chain, chain.size());
            if (m == Match::Broken || (number == first && m != Match::All)) return std::nullopt;
            if (m == Match::All) {
                c.find_first_nonspace();
                if (number == first && heading && atx_heading(c, *line, out)) return out;
                // An underline ends a setext heading, unless only reference definitions came before it.
                if (number > first && c.indent < 4 && is_setext_underline(c)) {
                    const std::size_t definitions = definitions_end(out.text);
                    if (definitions < out.text.size()) {
                        if (!heading) return std::nullopt;
                        out.drop_front(definitions);
                        return finish(std::move(out));
                    }
                    out.drop_front(definitions);
                }
                c.advance(c.first_nonspace - c.offset, false);
            }
            const Line& l = lines_[static_cast<std::size_t>(number - 1)];
            if (c.partially_consumed_tab) {
                // What is left of a tab that a prefix took in part stays, as spaces (on a lazy line).
                for (int k = TAB_STOP - c.column % TAB_STOP; k > 0; --k)
                    out.push(' ', l.start + static_cast<std::size_t>(c.offset));
                c.offset += 1;
            }
            for (int k = c.offset; k <= c.size(); ++k)
                out.push(c.at(k), k < c.size() ? l.start + static_cast<std::size_t>(k) : l.end);
        }
        if (heading) return std::nullopt;  // a setext heading without its underline
        out.drop_front(definitions_end(out.text));
        return finish(std::move(out));
    }

private:
    std::optional<std::string_view> line(int number) const {
        if (number < 1 || static_cast<std::size_t>(number) > lines_.size()) return std::nullopt;
        const Line& l = lines_[static_cast<std::size_t>(number - 1)];
        return text_.substr(l.start, l.end - l.start);
    }

    static Content finish(Content c) {
        std::size_t n = 0;
        while (n < c.text.size() && is_space(c.text[c.text.size() - 1 - n])) ++n;
        c.drop_back(n);
        return c;
    }

    static bool is_setext_underline(const LineCursor& c) {
        int i = c.first_nonspace;
        const char mark = c.at(i);
        if (mark != '=' && mark != '-') return false;
        while (c.at(i) == mark) ++i;
        while (is_space_or_tab(c.at(i))) ++i;
        return is_line_end(c.at(i));
    }

    // Whether the line is an ATX heading; when it is, its text is put into `out`.
    bool atx_heading(LineCursor& c, std::string_view line, Content& out) const {
        if (c.indent >= 4) return false;
        const int i = c.first_nonspace;
        int hashes = 0;
        while (c.at(i + hashes) == '#') ++hashes;
        if (hashes < 1 || hashes > 6) return false;
        int matched = hashes;
        if (is_space_or_tab(c.at(i + hashes))) {
            while (is_space_or_tab(c.at(i + matched))) ++matched;
        } else if (is_line_end(c.at(i + hashes))) {
            matched += 1;
        } else {
            return false;
        }
        c.advance(c.first_nonspace + matched - c.offset, false);
        c.find_first_nonspace();
        // Closing hashes go, with the spaces before them.
        int length = c.size() + 1;
        while (length > 0 && is_space(c.at(length - 1))) --length;
        int k = length - 1;
        while (k >= 0 && c.at(k) == '#') --k;
        if (k != length - 1 && k >= 0 && is_space_or_tab(c.at(k))) {
            length = k;
            while (length > 0 && is_space(c.at(length - 1))) --length;
        }
        c.advance(c.first_nonspace - c.offset, false);
        const std::size_t base = static_cast<std::size_t>(line.data() - text_.data());
        for (int p = c.offset; p < length; ++p) out.push(c.at(p), base + static_cast<std::size_t>(p));
        out = finish(std::move(out));
        return true;
    }

    // Takes the prefixes of the first `count` containers of `chain` on line `number`, as the block parser
    // does: a container that began on an earlier line continues, one that begins on this line opens.
    Match match(LineCursor& c, int number, const std::vector<cmark_node*>& chain, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            cmark_node* node = chain[k];
            const int start = cmark_node_get_start_line(node);
            const bool quote = cmark_node_get_type(node) == CMARK_NODE_BLOCK_QUOTE;
            c.find_first_nonspace();
            if (start > number) return Match::Broken;
            if (start == number) {
                if (!(quote ? open_quote(c) : open_item(c, node))) return Match::Broken;
                continue;
            }
            if (quote) {
                if (c.indent > 3 || c.at(c.first_nonspace) != '>') return Match::Lazy;
                c.advance(c.indent + 1, true);
                if (is_space_or_tab(c.at(c.offset))) c.advance(1, true);
            } else {
                auto width = widths_.find(node);
                if (width == widths_.end()) return Match::Broken;
                if (c.indent < width->second) return Match::Lazy;
                c.advance(width->second, true);
            }
        }
        return Match::All;
    }

    static bool open_quote(LineCursor& c) {
        if (c.indent >= 4 || c.at(c.first_nonspace) != '>') return false;
        c.advance(c.first_nonspace + 1 - c.offset, false);
        if (is_space_or_tab(c.at(c.offset))) c.advance(1, true);
        return true;
    }

    // Takes a list item's marker and the spaces after it, and notes the item's width: the columns a line
    // must be indented by to continue it.
    bool open_item(LineCursor& c, cmark_node* item) {
        if (c.indent >= 4) return false;
        const int p = c.first_nonspace;
        int matched = 0;
        if (is_digit(c.at(p))) {
            while (is_digit(c.at(p + matched)) && matched < 9) ++matched;
            if (c.at(p + matched) != '.' && c.at(p + matched) != ')') return false;
            matched += 1;
        } else if (c.at(p) == '-' || c.at(p) == '+' || c.at(p) == '*') {
            matched = 1;
        } else {
            return false;
        }
        const int marker_offset = c.indent;
        c.advance(c.first_nonspace + matched - c.offset, false);
        const LineCursor saved = c;
        while (c.column - saved.column <= 5 && is_space_or_tab(c.at(c.offset))) c.advance(1, true);
        const int spaces = c.column - saved.column;
        int padding = matched + spaces;
        if (spaces >= 5 || spaces < 1 || is_line_end(c.at(c.offset))) {
            padding = matched + 1;
            c = saved;
            if (spaces > 0) c.advance(1, true);
        }
        widths_[item] = marker_offset + padding;
        return true;
    }

    std::string_view text_;
    std::vector<Line> lines_;
    std::unordered_map<cmark_node*, int> widths_;
};

// The paragraphs and headings of the tree in document order: those that hold images, or all of them.
std::vector<Block> inline_blocks(cmark_node* doc, bool all) {
    std::vector<Block> blocks;
    std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> it(cmark_iter_new(doc), &cmark_iter_free);
    std::optional<Block> current;
    for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(it.get());
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING) {
            if (ev == CMARK_EVENT_ENTER) {
                current = Block{node};
                for (cmark_node* p = cmark_node_parent(node); p; p = cmark_node_parent(p)) {
                    const cmark_node_type t = cmark_node_get_type(p);
                    if (t == CMARK_NODE_BLOCK_QUOTE || t == CMARK_NODE_ITEM) current->containers.push_back(p);
                }
                std::reverse(current->containers.begin(), current->containers.end());
            } else {
                if (current && (all || !current->images.empty())) blocks.push_back(std::move(*current));
                current.reset();
            }
            continue;
        }
        if (!current || ev != CMARK_EVENT_ENTER) continue;
        if (type == CMARK_NODE_IMAGE) {
            current->images.push_back(node);
        } else if (type == CMARK_NODE_LINK) {
            ++current->links;
        } else if (type == CMARK_NODE_HTML_INLINE) {
            const char* literal = cmark_node_get_literal(node);
            current->html.emplace_back(literal ? literal : "");
        }
    }
    return blocks;
}

// Scans the blocks, settling the labels met with the parser. With a budget for references every block is
// scanned again in each round, in document order, as the parser spends the budget in that order.
std::vector<std::optional<Scan>> scan_blocks(const std::vector<Block>& blocks,
                                             const std::vector<std::optional<Content>>& contents,
                                             Definitions& definitions, std::optional<std::size_t> budget_limit) {
    std::vector<std::optional<Scan>> scans(blocks.size());
    for (int round = 0; round <= MAX_LABEL_ROUNDS; ++round) {
        std::optional<Budget> budget;
        if (budget_limit) budget = Budget{*budget_limit};
        bool unsettled = false;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (!contents[i] || (!budget && scans[i] && !scans[i]->unsettled)) continue;
            scans[i] = scan_inlines(contents[i]->text, blocks[i].html, definitions, budget ? &*budget : nullptr);
            unsettled |= scans[i]->unsettled;
        }
        if (!unsettled || !definitions.settle()) break;
    }
    return scans;
}

// An inline destination as written, as the parser reads it when it holds no escape or character reference;
// nothing when it does.
std::optional<std::string_view> plain_destination(std::string_view written) {
    if (written.starts_with('<')) written = written.substr(1, written.size() - 2);
    written = trim(written);
    if (written.find_first_of("\\&") != written.npos) return std::nullopt;
    return written;
}

using Located = std::vector<std::pair<std::string, ImageRange>>;  // destination and range of each image

// The images of a block with their ranges in the text, when our scan agrees with the parser on the block's
// images and links and on each plain inline destination.
std::optional<Located> locate(const Block& block, const std::optional<Content>& content, const std::optional<Scan>& scan,
                              const ParserText& parsed) {
    if (!content || !scan || scan->unsettled || scan->images.size() != block.images.size() ||
        scan->links != block.links)
        return std::nullopt;
    const auto source_offset = [&](std::size_t at) { return parsed.source_offset(content->at[at]); };
    Located out;
    for (std::size_t k = 0; k < block.images.size(); ++k) {
        const FoundImage& image = scan->images[k];
        const char* url = cmark_node_get_url(block.images[k]);
        std::string destination = url ? url : "";
        if (image.inline_form) {
            auto written = plain_destination(std::string_view(content->text).substr(
                image.destination_start, image.destination_end - image.destination_start));
            if (written && *written != destination) return std::nullopt;
        }
        // The range ends after an ASCII byte of the block's text: map that byte, not the position after it.
        const std::size_t end = source_offset(image.end - 1) + 1;
        const std::size_t start = image.start == image.end ? end : source_offset(image.start);
        out.emplace_back(std::move(destination), ImageRange{start, end});
    }
    return out;
}

}  // namespace

std::vector<ImageOccurrences> collect_markdown_images(std::string_view text) {
    const ParserText parsed(text);
    const std::string_view source = parsed.view();
    std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(
        cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
    std::vector<Block> blocks = inline_blocks(doc.get(), false);
    if (blocks.empty()) return {};

    BlockText block_text(source, split_lines(source));
    Definitions definitions(source);
    const auto locate_all = [&](const std::vector<Block>& of, std::optional<std::size_t> budget) {
        std::vector<std::optional<Content>> contents;
        contents.reserve(of.size());
        for (const Block& b : of) contents.push_back(block_text.content(b));
        const auto scans = scan_blocks(of, contents, definitions, budget);
        std::vector<std::optional<Located>> located;
        for (std::size_t i = 0; i < of.size(); ++i)
            if (!of[i].images.empty()) located.push_back(locate(of[i], contents[i], scans[i], parsed));
        return located;
    };
    std::vector<std::optional<Located>> located = locate_all(blocks, std::nullopt);
    // Where a block disagrees, the parser may have run out of its budget for references: trace the budget
    // through every paragraph and heading.
    if (!definitions.none() && std::ranges::any_of(located, [](const auto& l) { return !l.has_value(); }))
        located = locate_all(inline_blocks(doc.get(), true), std::max<std::size_t>(text.size(), 100'000));

    std::vector<ImageOccurrences> out;
    for (std::optional<Located>& images : located) {
        if (!images) continue;
        for (auto& [destination, range] : *images) {
            auto entry = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.destination == destination; });
            if (entry == out.end()) entry = out.insert(out.end(), ImageOccurrences{std::move(destination), {}});
            entry->ranges.push_back(range);
        }
    }
    return out;
}

std::string apply_replacements(std::string text, std::vector<Replacement> replacements) {
    std::stable_sort(replacements.begin(), replacements.end(),
                     [](const Replacement& a, const Replacement& b) { return a.start > b.start; });
    for (const Replacement& r : replacements) text.replace(r.start, r.end - r.start, r.text);
    return text;
}

}  // namespace nuv::publishing
