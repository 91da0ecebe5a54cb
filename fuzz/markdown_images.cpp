// Fuzz target: the images of a Markdown text, against the parser itself. Every image the parser sees is
// collected exactly once, with its destination, at a range that holds its destination part; and rewriting
// every range to a mark of its own changes nothing else: the parse of the rewritten text is the parse of the
// original with each image pointing at its mark and without title.
//
// Most inputs drive a generator of documents (quotes, lists, headings, tables, code, reference definitions,
// images and links with titles and destinations across lines, wrapped descriptions, code spans holding "]",
// tabs, a byte-order mark, CR, CRLF and LF); an input whose first byte is a multiple of 4 is the document
// itself. Dropping a title can complete a construct that an earlier part of the text left open and that
// reached into the image (an HTML tag, an autolink, a title whose last mark is escaped, a destination left
// out before a title or after a definition's label), which the generator never writes; so for a document
// given as it is, the rewrite is compared only where every range is a plain "(destination)" or reference
// label. Neither is compared where the parser's budget for references may have run out.

#include "fuzz_check.hpp"
#include "src/publishing/markdown_images.hpp"

#include <cmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nuv::publishing::ImageOccurrences;
using nuv::publishing::ImageRange;

using Tree = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;

Tree parse(std::string_view text) {
    return Tree(cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
}

std::vector<cmark_node*> images_of(cmark_node* doc) {
    std::vector<cmark_node*> out;
    cmark_iter* it = cmark_iter_new(doc);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;)
        if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(cmark_iter_get_node(it)) == CMARK_NODE_IMAGE)
            out.push_back(cmark_iter_get_node(it));
    cmark_iter_free(it);
    return out;
}

std::string xml_of(cmark_node* doc) {
    char* xml = cmark_render_xml(doc, CMARK_OPT_DEFAULT);
    std::string out(xml);
    std::free(xml);
    return out;
}

std::string text_of(const char* s) { return s ? s : ""; }

// A range that holds nothing a rewrite could hand to an earlier construct: "(" plain destination ")", a
// label of letters and digits in brackets, or nothing.
bool is_plain(std::string_view r) {
    if (r.empty()) return true;
    if (r.size() < 2) return false;
    const char open = r.front(), close = r.back();
    if (!((open == '(' && close == ')') || (open == '[' && close == ']'))) return false;
    for (char c : r.substr(1, r.size() - 2)) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter && (open == '[' || (c != '.' && c != '/' && c != '_'))) return false;
    }
    return true;
}

void check(std::string_view text, bool generated) {
    const std::vector<ImageOccurrences> found = nuv::publishing::collect_markdown_images(text);
    Tree original = parse(text);
    const std::vector<cmark_node*> images = images_of(original.get());

    struct Found {
        ImageRange range;
        std::string destination;
    };
    std::vector<Found> ranges;
    for (const ImageOccurrences& e : found) {
        FUZZ_CHECK(!e.ranges.empty());
        for (const ImageRange& r : e.ranges) ranges.push_back({r, e.destination});
    }
    // Every image, once, with its destination.
    FUZZ_CHECK(ranges.size() == images.size());
    std::vector<std::string> wanted, got;
    for (cmark_node* image : images) wanted.push_back(text_of(cmark_node_get_url(image)));
    for (const Found& f : ranges) got.push_back(f.destination);
    std::sort(wanted.begin(), wanted.end());
    std::sort(got.begin(), got.end());
    FUZZ_CHECK(wanted == got);

    // Ranges in the text, apart, each a destination part.
    std::sort(ranges.begin(), ranges.end(), [](const Found& a, const Found& b) {
        return a.range.start != b.range.start ? a.range.start < b.range.start : a.range.end < b.range.end;
    });
    bool plain = true;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const ImageRange r = ranges[i].range;
        FUZZ_CHECK(r.start <= r.end && r.end <= text.size());
        if (i > 0) FUZZ_CHECK(ranges[i - 1].range.end <= r.start);
        const std::string_view part = text.substr(r.start, r.end - r.start);
        if (part.empty()) {
            FUZZ_CHECK(r.start > 0 && text[r.start - 1] == ']');
        } else {
            FUZZ_CHECK((part.front() == '(' && part.back() == ')') || (part.front() == '[' && part.back() == ']'));
        }
        plain = plain && is_plain(part);
    }
    if (!generated && !plain) return;
    // The parser stops resolving references once their destinations and titles add up to more than the
    // text's length or 100,000 bytes: a rewrite that turns reference images into inline ones frees some of
    // that, and later references resolve. Compare only where the parser never came near the end of it (one
    // more definition, at most the text with each NUL read as three bytes, would still have fitted).
    std::size_t expanded = 0;
    cmark_iter* it = cmark_iter_new(original.get());
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(it);
        const cmark_node_type type = cmark_node_get_type(node);
        if (ev == CMARK_EVENT_ENTER && (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE))
            expanded += text_of(cmark_node_get_url(node)).size() + text_of(cmark_node_get_title(node)).size();
    }
    cmark_iter_free(it);
    if (expanded + 3 * text.size() > std::max<std::size_t>(text.size(), 100'000)) return;

    // The rewrite changes the images and nothing else.
    std::vector<nuv::publishing::Replacement> replacements;
    for (std::size_t i = 0; i < ranges.size(); ++i)
        replacements.push_back({ranges[i].range.start, ranges[i].range.end, "(m" + std::to_string(i) + ")"});
    const std::string rewritten = nuv::publishing::apply_replacements(std::string(text), replacements);
    Tree after = parse(rewritten);
    const std::vector<cmark_node*> marked = images_of(after.get());
    FUZZ_CHECK(marked.size() == images.size());
    std::vector<bool> used(ranges.size(), false);
    for (std::size_t i = 0; i < marked.size(); ++i) {
        const std::string url = text_of(cmark_node_get_url(marked[i]));
        FUZZ_CHECK(url.size() > 1 && url.size() < 12 && url[0] == 'm');
        std::size_t k = 0;
        for (char c : url.substr(1)) {
            FUZZ_CHECK(c >= '0' && c <= '9');
            k = k * 10 + static_cast<std::size_t>(c - '0');
        }
        FUZZ_CHECK(k < ranges.size() && !used[k]);
        used[k] = true;
        FUZZ_CHECK(ranges[k].destination == text_of(cmark_node_get_url(images[i])));
        FUZZ_CHECK(text_of(cmark_node_get_title(marked[i])).empty());
        cmark_node_set_url(images[i], url.c_str());
        cmark_node_set_title(images[i], "");
    }
    FUZZ_CHECK(xml_of(original.get()) == xml_of(after.get()));
}

// ---- the generator ----------------------------------------------------------------------------------------

class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // A number below `n`; 0 once the input is used up.
    unsigned below(unsigned n) { return n <= 1 || at_ >= size_ ? 0 : data_[at_++] % n; }
    bool chance(unsigned in) { return below(in) == 0; }
    template <std::size_t N>
    std::string_view one_of(const std::string_view (&options)[N]) { return options[below(N)]; }
    bool done() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

// Writes a document as the input chooses. Every choice is a statement of its own, so that an input gives the
// same document whatever order a compiler evaluates operands in.
class Generator {
public:
    explicit Generator(Choices& in) : in_(in) {}

    std::string document() {
        static constexpr std::string_view ENDINGS[] = {"\n", "\r\n", "\r", "mixed"};
        eol_ = in_.one_of(ENDINGS);
        std::string out;
        if (in_.chance(6)) out += "\xEF\xBB\xBF";
        for (int blocks = 0; blocks < 10 && !in_.done(); ++blocks) {
            block(out, "", "", 0);
            if (in_.chance(2)) {
                eol(out);
                if (in_.chance(3)) out += "  ";
            }
        }
        return out;
    }

private:
    void eol(std::string& out) {
        static constexpr std::string_view ENDINGS[] = {"\n", "\r\n", "\r"};
        out += eol_ == "mixed" ? in_.one_of(ENDINGS) : eol_;
    }

    // A block whose first line begins with `first` and whose other lines with `rest`.
    void block(std::string& out, const std::string& first, const std::string& rest, int depth) {
        switch (depth > 3 ? in_.below(3) : in_.below(14)) {
            case 0:
            case 1:
            case 2:
                paragraph(out, first, rest);
                eol(out);
                return;
            case 3: {
                static constexpr std::string_view MARKS[] = {"> ", ">", " > ", ">\t", ">  ", "   > "};
                static constexpr std::string_view AGAIN[] = {"", "> ", ">", ">\t", " >  "};
                const std::string mark(in_.one_of(MARKS));
                const std::string again = in_.chance(2) ? mark : std::string(in_.one_of(AGAIN));
                block(out, first + mark, rest + again, depth + 1);
                if (in_.chance(3)) block(out, rest + mark, rest + again, depth + 1);
                return;
            }
            case 4:
            case 5: {
                static constexpr std::string_view MARKS[] = {"- ", "* ", "+ ", "1. ", "2) ", "-\t", "10. ", "-   ",
                                                             "- \t", " - ", "1.\t"};
                static constexpr std::string_view INDENT[] = {"  ", "   ", "    ", "\t", " \t", "      ", ""};
                const std::string mark(in_.one_of(MARKS));
                const std::string indent = rest + std::string(in_.one_of(INDENT));
                const int items = 1 + static_cast<int>(in_.below(3));
                for (int item = 0; item < items; ++item) {
                    block(out, (item == 0 ? first : rest) + mark, indent, depth + 1);
                    if (in_.chance(3)) block(out, indent, indent, depth + 1);
                    if (in_.chance(4)) {
                        out += rest;
                        eol(out);
                    }
                }
                return;
            }
            case 6:
                out += first;
                out += std::string(1 + in_.below(6), '#');
                out += in_.chance(4) ? "\t" : " ";
                inlines(out, rest, 1, false);
                if (in_.chance(3)) out += " ##";
                eol(out);
                return;
            case 7:
                paragraph(out, first, rest);
                eol(out);
                out += rest;
                out += in_.chance(2) ? "===" : "---";
                eol(out);
                return;
            case 8: {
                static constexpr std::string_view FENCES[] = {"```", "~~~", "````"};
                const std::string fence(in_.one_of(FENCES));
                out += first + fence;
                eol(out);
                for (int lines = static_cast<int>(in_.below(3)); lines > 0; --lines) {
                    out += rest;
                    inlines(out, rest, 1, false);
                    eol(out);
                }
                out += rest + fence;
                eol(out);
                return;
            }
            case 9:
                out += first + "    ";
                inlines(out, rest, 1, false);
                eol(out);
                out += rest + "\t";
                image(out, rest, 0);
                eol(out);
                return;
            case 10:
                definition(out, first, rest);
                eol(out);
                return;
            case 11:
                out += first + "| ";
                inlines(out, rest, 1, false);
                out += " | ";
                image(out, rest, 0);
                out += " |";
                eol(out);
                out += rest + "|---|---|";
                eol(out);
                out += rest + "| ";
                image(out, rest, 0);
                out += " | `a|b` |";
                eol(out);
                return;
            case 12:
                out += first + "<div title=\"![h](h.png)\">";
                eol(out);
                out += rest;
                inlines(out, rest, 1, false);
                eol(out);
                out += rest + "</div>";
                eol(out);
                return;
            default: {
                static constexpr std::string_view INDENT[] = {" ", "  ", "   ", "\t"};
                const std::string indent(in_.one_of(INDENT));
                block(out, first + indent, rest + indent, depth + 1);
                return;
            }
        }
    }

    void paragraph(std::string& out, const std::string& first, const std::string& rest) {
        out += first;
        inlines(out, rest, 1 + in_.below(6), true);
        for (int lines = static_cast<int>(in_.below(3)); lines > 0; --lines) {
            line_break(out, rest);
            inlines(out, rest, 1 + in_.below(5), true);
        }
    }

    // A line ending inside a block: the line after it continues the block, lazily, or indented.
    void line_break(std::string& out, const std::string& rest) {
        static constexpr std::string_view EXTRA[] = {"", "", " ", "   ", "\t", "    "};
        const unsigned how = in_.below(5);
        eol(out);
        if (how != 0) out += rest;
        if (how == 1) out += "  ";
        out += in_.one_of(EXTRA);
    }

    // White space in an inline tail: spaces, a tab, or a line ending.
    void space(std::string& out, const std::string& rest, bool at_least_one) {
        switch (in_.below(5)) {
            case 0: out += at_least_one ? " " : ""; return;
            case 1: out += "  "; return;
            case 2: out += "\t"; return;
            case 3: line_break(out, rest); return;
            default: out += " "; return;
        }
    }

    void inlines(std::string& out, const std::string& rest, unsigned count, bool breaks) {
        const std::size_t before = out.size();
        for (unsigned i = 0; i < count && !in_.done(); ++i) {
            if (out.size() > before && in_.chance(2)) out += " ";
            piece(out, rest, 0, breaks);
        }
        if (out.size() == before) out += "x";
    }

    void piece(std::string& out, const std::string& rest, int depth, bool breaks) {
        static constexpr std::string_view WORDS[] = {"word", "a", "Zz9", "*", "_", "**b**", "!", "-", ".", "&amp;",
                                                     "&#91;", "\\[", "\\]", "\\!", "\\", "[", "]", "![", "~", "|", "中文",
                                                     "é", "#", "1.", ">"};
        static constexpr std::string_view CODE[] = {"`]`", "`a](b)`", "``x`]``", "`![c](c.png)`", "` ` `", "`\\`", "```"};
        static constexpr std::string_view AUTOLINKS[] = {"<https://e.test/a_(b)>", "<me@e.test>", "<x://![a](b)>",
                                                         "<a+b@c-d.e>"};
        static constexpr std::string_view HTML[] = {"<span title=\"![a](b.png)\">", "</span>", "<!-- ![c](d) -->",
                                                    "<b x='](y)'>", "<?p ![e](f) ?>", "<br/>"};
        switch (depth > 2 ? in_.below(3) : in_.below(16)) {
            case 0:
            case 1:
            case 2: out += in_.one_of(WORDS); return;
            case 7:  // a link around a piece or an image
                out += "[";
                if (in_.chance(2)) image(out, rest, depth + 1);
                else piece(out, rest, depth + 1, breaks);
                out += "]";
                tail(out, rest, false);
                return;
            case 8: out += in_.one_of(CODE); return;
            case 9: out += in_.one_of(AUTOLINKS); return;
            case 10: out += in_.one_of(HTML); return;
            case 11:
                if (!breaks) {
                    out += " ";
                    return;
                }
                out += in_.chance(2) ? "  " : "\\";
                line_break(out, rest);
                return;
            case 12:
                out += "*";
                piece(out, rest, depth + 1, breaks);
                out += "*";
                return;
            default: image(out, rest, depth); return;
        }
    }

    void description(std::string& out, const std::string& rest, int depth) {
        static constexpr std::string_view TEXT[] = {"", "a", "alt text", "`]`", "a`]`b", "\\]", "[x]", "[]", "*e*",
                                                    "R", "ref one", "ß", "中"};
        out += in_.one_of(TEXT);
        if (in_.chance(4)) {
            line_break(out, rest);
            out += "b";
        }
        if (depth < 2 && in_.chance(5)) image(out, rest, depth + 1);
        if (in_.chance(6)) {
            out += "[";
            out += in_.one_of(TEXT);
            out += "]";
            tail(out, rest, false);
        }
    }

    void image(std::string& out, const std::string& rest, int depth) {
        out += "![";
        description(out, rest, depth);
        out += "]";
        tail(out, rest, true);
    }

    // A destination before a title, or a definition's, is never empty: the title would be read as the
    // destination, and "[a]:" would take what the next line holds; either can reach into a later image and
    // change once that image is rewritten.
    void destination(std::string& out, bool empty_allowed = true) {
        static constexpr std::string_view DESTINATIONS[] = {
            "x.png",        "img/y.png",       "<my pic.png>",  "<>",          "a(1).png",  "a\\(.png", "q\\_1.png",
            "a&amp;b.png",  "https://e.test/i.png?a=1&b=2",   "../up.png",  "<a\\>b.png>", "%20.png",  "",
            "data:image/png;base64,AA==",    "\x01.png",       "a\\\\b.png",  "<a)b.png>",  "g.png#f",  "é.png"};
        const std::string_view d = in_.one_of(DESTINATIONS);
        out += d.empty() && !empty_allowed ? "x.png" : d;
    }

    void title(std::string& out, const std::string& rest) {
        // No title here reaches on past its own closing mark, as one whose last mark is escaped ("x\\") does:
        // that one is left to the documents given as they are.
        static constexpr std::string_view TITLES[] = {"\"t\"", "'t'", "(t)", "\"a \\\" b\"", "'it''s'", "\"b](c\"",
                                                      "(p \\) q)", "\"\"", "'g)'", "\"x\\\\y\""};
        const std::string_view t = in_.one_of(TITLES);
        if (t.size() > 2 && in_.chance(4)) {
            out += t.substr(0, t.size() - 1);
            line_break(out, rest);
            out += "more";
            out += t.back();
        } else {
            out += t;
        }
    }

    // What follows a description: an inline tail, a reference label, or nothing.
    void tail(std::string& out, const std::string& rest, bool image) {
        static constexpr std::string_view LABELS[] = {"[r]", "[R]", "[]", "[ref one]", "[Ref  One]", "[ss]", "[SS]",
                                                      "[missing]", "[a`]"};
        switch (in_.below(image ? 9 : 6)) {
            case 0: out += in_.one_of(LABELS); return;
            case 1: return;
            case 2:
                out += "(";
                space(out, rest, false);
                destination(out, false);
                space(out, rest, true);
                title(out, rest);
                space(out, rest, false);
                out += ")";
                return;
            case 3:
                out += "(";
                destination(out, false);
                space(out, rest, true);
                title(out, rest);
                out += ")";
                return;
            case 4:
                out += "(";
                destination(out);
                space(out, rest, false);
                out += ")";
                return;
            default:
                out += "(";
                destination(out);
                out += ")";
                return;
        }
    }

    void definition(std::string& out, const std::string& first, const std::string& rest) {
        static constexpr std::string_view LABELS[] = {"[r]", "[ref one]", "[ß]", "[missing one]", "[a]", "[R]"};
        out += first;
        out += in_.one_of(LABELS);
        out += ":";
        space(out, rest, false);
        destination(out, false);
        switch (in_.below(3)) {
            case 0:
                out += " ";
                title(out, rest);
                return;
            case 1:
                eol(out);
                out += rest;
                title(out, rest);
                return;
            default: return;
        }
    }

    Choices& in_;
    std::string_view eol_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 4 == 0) {
        check(nuv::fuzz::text_of(data + 1, size - 1), false);
        return 0;
    }
    Choices in(data + 1, size - 1);
    Generator generator(in);
    check(generator.document(), true);
    return 0;
}
