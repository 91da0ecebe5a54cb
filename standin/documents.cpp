// Document text: PDF through poppler, the office formats and e-books through libzip and libxml2 (see
// documents.hpp).
#include "standin/documents.hpp"

#include <fmt/format.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace nuv::standin {

namespace fs = std::filesystem;

namespace {

// Turns one document file into Markdown text. `document_text` picks a reader by the lower-cased
// extension: PDF goes to poppler, while the ZIP-based formats are opened as one `Archive` and
// handed to the reader for their kind. Those readers parse entries into libxml2 trees, find
// elements by local name, collect raw text with `paragraph_text` and append it through
// `add_heading` and `add_text`. The reads from one archive draw on a shared byte budget, so a
// document is refused when its entries together grow past the limit. Failures travel up as
// `Result` errors, though some helpers treat an unreadable part as empty so that a fallback can
// run.
const std::set<std::string_view> READ{".pdf", ".docx", ".pptx", ".xlsx", ".odt", ".odp", ".ods", ".epub"};
// Offered by the add-folder dialog, but read by no library on this machine.
const std::set<std::string_view> UNREAD{".doc", ".ppt", ".xls", ".rtf", ".chm"};

// Works on its own copy. The cast to unsigned char matters: `std::tolower` is undefined for
// negative values, which the bytes of UTF-8 text can be where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Collapses runs of blanks inside a line and trims it; keeps the text's characters otherwise.
std::string tidy(std::string_view s) {
    std::string out;
    bool blank = false;
    for (char c : s) {
        // A newline is not in this list, so it passes through as an ordinary character; `add_text`
        // splits on newlines before it calls this.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            // A blank is held back and written just before the next character. Leading blanks find
            // `out` empty and are dropped, and trailing ones are never written: "  a \t b "
            // becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Lines of text as Markdown paragraphs: each non-empty line its own paragraph would split sentences that a
// PDF wraps, so lines are kept together and blank lines end a paragraph. A line that starts like a Markdown
// block mark ("#", ">", "- ") is escaped so that it stays text.
void add_text(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    bool in_paragraph = false;
    // The test is `<=`, so text that ends in a newline gets one more, empty line, which closes the
    // last paragraph. "a\n" and "a" therefore both give "a\n\n".
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = tidy(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        if (line.empty()) {
            // Just the first empty line after a paragraph writes the separator; further ones find
            // `in_paragraph` false, so a run of empty lines shrinks to one.
            if (in_paragraph) out += '\n';
            in_paragraph = false;
        } else {
            if (line.front() == '#' || line.front() == '>') line.insert(0, "\\");
            out += line;
            out += '\n';
            in_paragraph = true;
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    // Closes a paragraph whose last line had no newline. Output thus ends in a blank line whenever
    // something was written, which `add_heading` and the next call build on.
    if (in_paragraph) out += '\n';
}

// Starts the heading after a blank line unless `out` is empty or already ends in one, as it does
// after `add_text` or another heading. The level is clamped, so a document's own 0 becomes "#" and
// 9 becomes "######", the deepest heading Markdown has.
void add_heading(std::string& out, int level, std::string_view title) {
    if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
    out += std::string(static_cast<std::size_t>(std::clamp(level, 1, 6)), '#');
    out += ' ';
    out += tidy(title);
    out += "\n\n";
}

// ---------------------------------------------------------------------------------------------------------------
// PDF

Result<std::string> pdf_text(const fs::path& file) {
    // The error function is global to poppler, so it is set once per process, and before the first
    // load, because loading can already produce complaints.
    static std::once_flag quiet;
    // poppler writes its complaints about damaged files to the standard error; the file's error says enough.
    std::call_once(quiet, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
    // poppler hands out a raw pointer that the caller must delete, or null on failure; the same
    // goes for `create_page` below.
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file.string()));
    if (!doc) return fail("无法读取 PDF 文件（文件已损坏或不是 PDF）");
    // A locked document does load, so it passes the null check above and has to be told apart
    // here, before its pages are asked for.
    if (doc->is_locked()) return fail("PDF 文件有密码保护，无法读取文本");
    std::string out;
    bool any = false;
    const int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        // A page that cannot be created is left out along with its heading. The numbers of the
        // later pages stay right because they come from `i`, not from a count of the pages read.
        if (!page) continue;
        // The empty rectangle stands for the whole page. The byte array carries no terminating
        // zero, so the string below is built from its iterators.
        const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
        std::string text(utf8.begin(), utf8.end());
        add_heading(out, 2, fmt::format(R"P(第 {} 页)P", i + 1));
        // Measured after the heading is added, so that a page with nothing but its heading does
        // not count as text.
        const std::size_t before = out.size();
        add_text(out, text);
        any = any || out.size() > before;
    }
    // `out` holds a heading even for pages without text, so testing whether it is empty would not
    // find a scanned document; `any` does.
    if (!any) return fail("PDF 文件中没有可提取的文本（可能是扫描件，需要文字识别）");
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Archives and their XML

class Archive {
public:
    // The limit is a budget for the whole archive, not for one entry: each successful chunk in
    // `read` reduces what later calls may use.
    static Result<Archive> open(const fs::path& file, std::uint64_t limit) {
        int error = 0;
        zip_t* z = ::zip_open(file.c_str(), ZIP_RDONLY, &error);
        if (!z) return fail("无法读取文件（不是有效的 ZIP 压缩包）");
        return Archive(z, limit);
    }
    // The source is left with a null handle, so its destructor does nothing and the handle is
    // released once. Declaring the move constructor also rules out copies, which would release it
    // twice.
    Archive(Archive&& o) noexcept : z_(std::exchange(o.z_, nullptr)), left_(o.left_) {}
    // Discarding closes the archive without writing anything back, which suits a handle opened for
    // reading.
    ~Archive() {
        if (z_) ::zip_discard(z_);
    }

    // With no flags the name has to match exactly, letter case included; a negative index means
    // that there is no such entry.
    bool has(const std::string& name) const { return ::zip_name_locate(z_, name.c_str(), 0) >= 0; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        const zip_int64_t n = ::zip_get_num_entries(z_, 0);
        // An entry whose name libzip cannot give is skipped, so the list can be shorter than the
        // entry count.
        for (zip_int64_t i = 0; i < n; ++i)
            if (const char* name = ::zip_get_name(z_, static_cast<zip_uint64_t>(i), 0)) out.emplace_back(name);
        return out;
    }
    // The entry's bytes, counted against the archive's limit.
    Result<std::string> read(const std::string& name) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Serves as a test that the entry exists. The size it reports is not used for the limit,
        // which counts the bytes that really come out.
        if (::zip_stat(z_, name.c_str(), 0, &st) != 0) return fail(fmt::format("无法读取文件中的 {}", name));
        zip_file_t* f = ::zip_fopen(z_, name.c_str(), 0);
        if (!f) return fail(fmt::format("无法读取文件中的 {}", name));
        std::string out;
        char buffer[64 * 1024];
        while (true) {
            const zip_int64_t n = ::zip_fread(f, buffer, sizeof buffer);
            if (n < 0) {
                ::zip_fclose(f);
                return fail(fmt::format("无法读取文件中的 {}（压缩数据已损坏）", name));
            }
            if (n == 0) break;
            // Checked before the subtraction, as `left_` is unsigned and would wrap round. With
            // 100000 bytes left, a full chunk of 65536 leaves 34464, and a second full chunk is
            // refused. An entry that uses up the budget exactly still passes.
            if (static_cast<std::uint64_t>(n) > left_) {
                ::zip_fclose(f);
                return fail("文件解压后过大，未索引");
            }
            left_ -= static_cast<std::uint64_t>(n);
            out.append(buffer, static_cast<std::size_t>(n));
        }
        ::zip_fclose(f);
        return out;
    }

private:
    Archive(zip_t* z, std::uint64_t limit) : z_(z), left_(limit) {}
    zip_t* z_;
    // Bytes that may still be unpacked. It falls with each chunk read and is not refilled, so
    // reading the same entry twice costs twice.
    std::uint64_t left_;
};

// Frees the document together with its nodes. The `xmlNode` pointers and the views from `local`
// point into that tree, so they must not outlive the `Xml` they came from.
struct XmlFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Xml = std::unique_ptr<xmlDoc, XmlFree>;

// Parsed without the network and without expanding entities (no outside file reaches the text).
Result<Xml> parse_xml(const std::string& text, const std::string& name) {
    // NOCDATA turns CDATA sections into plain text nodes, so code that looks at a first child's
    // content sees them as well. Recovery is not asked for, so malformed XML yields null and
    // becomes an error.
    xmlDoc* d = xmlReadMemory(text.data(), static_cast<int>(text.size()), name.c_str(), nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
    if (!d) return fail(fmt::format("无法读取文件中的 {}（XML 格式有误）", name));
    return Xml(d);
}

// The entry's text can go away on return, because the parsed tree holds its own copies of names
// and content.
Result<Xml> read_xml(Archive& a, const std::string& name) {
    auto text = NUV_TRY(a.read(name));
    return parse_xml(text, name);
}

// libxml2 keeps a bound prefix in the node's namespace and not in its name, so "w:p" and "a:p"
// both read as "p". That lets the readers work with bare names.
std::string_view local(const xmlNode* n) { return n->name ? reinterpret_cast<const char*>(n->name) : ""; }

// Compares local names, so "val" finds `w:val`; the first match with content wins. An absent
// attribute and an empty one both give an empty string, which callers treat alike.
std::string attribute(const xmlNode* n, const char* name) {
    for (const xmlAttr* a = n->properties; a; a = a->next)
        if (a->name && std::string_view(reinterpret_cast<const char*>(a->name)) == name && a->children && a->children->content)
            return reinterpret_cast<const char*>(a->children->content);
    return {};
}

// Can be null for a document without elements. `each_element` accepts null, so the walks that
// start here need no check of their own.
xmlNode* root_of(const Xml& d) { return xmlDocGetRootElement(d.get()); }

// Calls `f` for the direct child elements and passes over text, comments and the like. A null `n`
// counts as having no children.
template <class F>
void each_element(xmlNode* n, const F& f) {
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) f(c);
}

// Every element below `n` named `name`, in document order.
void find_all(xmlNode* n, std::string_view name, std::vector<xmlNode*>& out) {
    each_element(n, [&](xmlNode* c) {
        // A match is not searched further, so a paragraph nested in a paragraph is not listed by
        // itself. Its text still comes out once, because `paragraph_text` descends into the outer
        // one.
        if (local(c) == name) out.push_back(c);
        else find_all(c, name, out);
    });
}

// The text of a paragraph element: text nodes inside elements named `text` (or all of them when `text` is
// empty), tabs and breaks as blanks.
void paragraph_text(xmlNode* n, std::string_view text, bool inside, std::string& out) {
    for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if ((inside || text.empty()) && c->content) out += reinterpret_cast<const char*>(c->content);
        } else if (c->type == XML_ELEMENT_NODE) {
            const auto name = local(c);
            // Handled whether or not `inside` is set, since Word places tabs and breaks beside the
            // `t` elements, not in them. Without the blank, the words on both sides would run
            // together.
            if (name == "tab" || name == "br" || name == "line-break" || name == "cr") out += ' ';
            else if (name == "s") {  // ODF's run of spaces
                const std::string count = attribute(c, "c");
                // A missing count means one space. The clamp keeps a document from blowing up the
                // text with a huge count: "200" gives 64, and "0" or a non-number gives 1.
                out.append(count.empty() ? 1 : std::clamp(std::atoi(count.c_str()), 1, 64), ' ');
            } else if (name == "delText" || name == "instrText") {
                continue;  // text a tracked change deleted, a field's code
            } else {
                // `inside` stays true for everything below a `text` element. With `text` "t", a
                // run `r` is entered with false and its `t` with true, so stray text elsewhere in
                // the paragraph is ignored.
                paragraph_text(c, text, inside || name == text, out);
            }
        }
    }
}

// The relationships of a part: id → target, resolved against the part's folder.
std::map<std::string, std::string> relationships(Archive& a, const std::string& rels, const std::string& folder) {
    std::map<std::string, std::string> out;
    auto d = read_xml(a, rels);
    // A missing or broken part gives an empty map instead of an error. `pptx_text` then falls back
    // to entry names, and `xlsx_text` finds no sheets.
    if (!d) return out;
    std::vector<xmlNode*> all;
    find_all(root_of(*d), "Relationship", all);
    for (xmlNode* r : all) {
        std::string target = attribute(r, "Target");
        // Entry names in the archive have no leading slash. With the folder "ppt/", both
        // "/ppt/slides/slide1.xml" and "slides/slide1.xml" become "ppt/slides/slide1.xml".
        // `folder` must end in a slash, as it is simply put in front.
        if (target.starts_with('/')) target.erase(0, 1);
        else target = folder + target;
        // Normalising removes "../" steps, which would not match an entry name. If an id occurs
        // twice, the later target replaces the earlier.
        out[attribute(r, "Id")] = fs::path(target).lexically_normal().generic_string();
    }
    return out;
}

// The r:id attribute (its prefix is the namespace's; libxml2 keeps the local name "id").
std::string relationship_id(const xmlNode* n) {
    // The namespace test tells `r:id` from a plain `id` on the same element: for a slide entry
    // with id="256" and r:id="rId2" the result is "rId2".
    for (const xmlAttr* at = n->properties; at; at = at->next)
        if (at->name && std::string_view(reinterpret_cast<const char*>(at->name)) == "id" && at->ns && at->children &&
            at->children->content)
            return reinterpret_cast<const char*>(at->children->content);
    return {};
}

// A heading level from a Word paragraph style ("Heading2", "heading 2", "Title").
std::optional<int> word_heading(xmlNode* p) {
    std::vector<xmlNode*> styles;
    find_all(p, "pStyle", styles);
    if (styles.empty()) return std::nullopt;
    const std::string style = lower(attribute(styles.front(), "val"));
    if (style == "title") return 1;
    if (style.starts_with("heading")) {
        // Takes the first digit from 1 to 9: "heading 2" gives 2, and a bare "heading" gives 1.
        const auto digit = style.find_first_of("123456789");
        return digit == std::string::npos ? 1 : style[digit] - '0';
    }
    return std::nullopt;
}

Result<std::string> docx_text(Archive& a) {
    auto d = NUV_TRY(read_xml(a, "word/document.xml"));
    std::vector<xmlNode*> paragraphs;
    // Searches at any depth, so paragraphs in table cells are found too and come out in document
    // order as paragraphs of their own.
    find_all(root_of(d), "p", paragraphs);
    std::string out;
    for (xmlNode* p : paragraphs) {
        std::string text;
        paragraph_text(p, "t", false, text);
        text = tidy(text);
        if (text.empty()) continue;
        if (auto level = word_heading(p)) add_heading(out, *level, text);
        else add_text(out, text + "\n");
    }
    return out;
}

Result<std::string> pptx_text(Archive& a) {
    // The slides in the presentation's order.
    std::vector<std::string> slides;
    // A failure here is not passed on: `slides` stays empty and the entry names are used instead.
    if (auto d = read_xml(a, "ppt/presentation.xml")) {
        const auto rels = relationships(a, "ppt/_rels/presentation.xml.rels", "ppt/");
        std::vector<xmlNode*> ids;
        find_all(root_of(*d), "sldId", ids);
        for (xmlNode* id : ids)
            if (auto it = rels.find(relationship_id(id)); it != rels.end()) slides.push_back(it->second);
    }
    if (slides.empty()) {
        for (auto& name : a.names())
            if (name.starts_with("ppt/slides/slide") && name.ends_with(".xml")) slides.push_back(name);
        // Shorter names come first, so "slide2.xml" precedes "slide10.xml"; plain text order would
        // put 10 before 2.
        std::sort(slides.begin(), slides.end(), [](const std::string& l, const std::string& r) {
            return std::make_pair(l.size(), l) < std::make_pair(r.size(), r);
        });
    }
    std::string out;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        // From here on a failure ends the whole document, unlike the lookup above, so no slide is
        // dropped in silence.
        auto d = read_xml(a, slides[i]);
        if (!d) return fail(d.error());
        add_heading(out, 2, fmt::format(R"P(第 {} 张幻灯片)P", i + 1));
        std::vector<xmlNode*> paragraphs;
        find_all(root_of(*d), "p", paragraphs);
        for (xmlNode* p : paragraphs) {
            std::string text;
            paragraph_text(p, "t", false, text);
            text = tidy(text);
            if (!text.empty()) add_text(out, text + "\n");
        }
    }
    return out;
}

Result<std::string> xlsx_text(Archive& a) {
    std::vector<std::string> shared;
    // A workbook without shared strings is valid, so a missing entry is fine, but one that is
    // present and unreadable is an error.
    if (a.has("xl/sharedStrings.xml")) {
        auto d = NUV_TRY(read_xml(a, "xl/sharedStrings.xml"));
        std::vector<xmlNode*> items;
        find_all(root_of(d), "si", items);
        for (xmlNode* si : items) {
            std::string text;
            paragraph_text(si, "t", false, text);
            // Pushed even when empty. Cells refer to these strings by position, so skipping one
            // would shift the ones after it.
            shared.push_back(std::move(text));
        }
    }
    auto book = read_xml(a, "xl/workbook.xml");
    if (!book) return fail(book.error());
    const auto rels = relationships(a, "xl/_rels/workbook.xml.rels", "xl/");
    std::vector<xmlNode*> sheets;
    find_all(root_of(*book), "sheet", sheets);
    std::string out;
    for (xmlNode* sheet : sheets) {
        auto target = rels.find(relationship_id(sheet));
        // A sheet whose relationship is unknown is passed over, while a known one that cannot be
        // read fails the document.
        if (target == rels.end()) continue;
        auto d = read_xml(a, target->second);
        if (!d) return fail(d.error());
        add_heading(out, 2, fmt::format(R"P(工作表 {})P", attribute(sheet, "name")));
        std::vector<xmlNode*> rows;
        find_all(root_of(*d), "row", rows);
        for (xmlNode* row : rows) {
            std::vector<std::string> cells;
            each_element(row, [&](xmlNode* c) {
                if (local(c) != "c") return;
                const std::string type = attribute(c, "t");
                std::string value;
                // Inline strings keep their text in `t` elements within the cell; the other types
                // keep a value in `v`.
                if (type == "inlineStr") {
                    paragraph_text(c, "t", false, value);
                } else {
                    // A formula sits in a sibling of `v` and is not read, so the cell shows its
                    // stored result. Numbers come as stored, without the cell's number format.
                    each_element(c, [&](xmlNode* v) {
                        if (local(v) == "v" && v->children && v->children->content) value = reinterpret_cast<const char*>(v->children->content);
                    });
                    if (type == "s") {
                        const auto at = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
                        // Here the value is an index: with 4 shared strings, "3" picks the last,
                        // and "9" is out of range and gives an empty cell, which is then dropped.
                        value = at < shared.size() ? shared[at] : std::string();
                    }
                }
                value = tidy(value);
                // Empty cells are left out, so positions in the joined line do not match columns:
                // a row with just A and C filled reads "a | c".
                if (!value.empty()) cells.push_back(std::move(value));
            });
            if (!cells.empty()) add_text(out, fmt::format("{}\n", fmt::join(cells, " | ")));
        }
    }
    return out;
}

// OpenDocument: headings and paragraphs of content.xml in order; a presentation's pages and a spreadsheet's
// tables under headings of their own.
void odf_walk(xmlNode* n, std::string& out, int& slide) {
    // Headings, paragraphs and table rows are written whole and not entered; other elements, such
    // as lists and sections, are walked in turn. `slide` is a reference so that the numbering
    // carries on across levels of the recursion.
    each_element(n, [&](xmlNode* c) {
        const auto name = local(c);
        if (name == "h" || name == "p") {
            std::string text;
            // OpenDocument puts text directly into the paragraph and its spans, so no text element
            // is named and all text nodes count.
            paragraph_text(c, "", false, text);
            text = tidy(text);
            if (text.empty()) return;
            if (name == "h") {
                const std::string level = attribute(c, "outline-level");
                add_heading(out, level.empty() ? 1 : std::atoi(level.c_str()), text);
            } else {
                add_text(out, text + "\n");
            }
            return;
        }
        // Does not return: the walk below goes on into the page, so its paragraphs land under this
        // heading.
        if (name == "page") add_heading(out, 2, fmt::format(R"P(第 {} 张幻灯片)P", ++slide));
        else if (name == "table" && n && local(n) == "spreadsheet") add_heading(out, 2, fmt::format(R"P(工作表 {})P", attribute(c, "name")));
        // The row becomes one line and is not walked further; otherwise the paragraphs in its
        // cells would be written a second time.
        if (name == "table-row") {
            std::vector<std::string> cells;
            each_element(c, [&](xmlNode* cell) {
                std::string text;
                paragraph_text(cell, "", false, text);
                text = tidy(text);
                if (!text.empty()) cells.push_back(std::move(text));
            });
            if (!cells.empty()) add_text(out, fmt::format("{}\n", fmt::join(cells, " | ")));
            return;
        }
        odf_walk(c, out, slide);
    });
}

Result<std::string> odf_text(Archive& a) {
    auto d = NUV_TRY(read_xml(a, "content.xml"));
    std::string out;
    int slide = 0;
    odf_walk(root_of(d), out, slide);
    return out;
}

// XHTML of an e-book: headings as headings, every other block as a paragraph.
void xhtml_walk(xmlNode* n, std::string& out) {
    static const std::set<std::string_view> blocks{"p", "li", "blockquote", "pre", "td", "th", "dt", "dd", "caption", "figcaption"};
    each_element(n, [&](xmlNode* c) {
        // The XML parser keeps the case of names, so a chapter with `H2` or `P` tags needs this
        // folding to be recognised.
        const std::string name = lower(std::string(local(c)));
        if (name == "script" || name == "style" || name == "head") return;
        // The digit test keeps other two-letter names such as "hr" out. For "h3" the level is '3'
        // - '0' = 3.
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            std::string text;
            paragraph_text(c, "", false, text);
            if (!tidy(text).empty()) add_heading(out, name[1] - '0', text);
            return;
        }
        // A block is taken whole and not walked again, so a paragraph inside a list item or
        // quotation appears once, as part of the outer block.
        if (blocks.count(name)) {
            std::string text;
            paragraph_text(c, "", false, text);
            text = tidy(text);
            if (!text.empty()) add_text(out, text + "\n");
            return;
        }
        xhtml_walk(c, out);
    });
}

Result<std::string> epub_text(Archive& a) {
    auto container = read_xml(a, "META-INF/container.xml");
    if (!container) return fail(container.error());
    std::vector<xmlNode*> rootfiles;
    find_all(root_of(*container), "rootfile", rootfiles);
    if (rootfiles.empty()) return fail("电子书中缺少内容清单");
    // The container names the package file, and the first one listed is used. Manifest and spine
    // both come from it.
    const std::string opf_path = attribute(rootfiles.front(), "full-path");
    auto opf = NUV_TRY(read_xml(a, opf_path));
    const std::string folder = fs::path(opf_path).parent_path().generic_string();
    std::map<std::string, std::string> manifest;
    std::vector<xmlNode*> items, spine;
    find_all(root_of(opf), "item", items);
    for (xmlNode* item : items) {
        const std::string href = attribute(item, "href");
        // References are relative to the package file's folder: "OEBPS/content.opf" with
        // "text/ch1.xhtml" gives "OEBPS/text/ch1.xhtml", the form in which the archive names its
        // entries.
        manifest[attribute(item, "id")] = (folder.empty() ? fs::path(href) : fs::path(folder) / href).lexically_normal().generic_string();
    }
    find_all(root_of(opf), "itemref", spine);
    std::string out;
    // The spine holds the reading order, so chapters follow it and not the order of the manifest,
    // which serves only to look up paths.
    for (xmlNode* ref : spine) {
        auto it = manifest.find(attribute(ref, "idref"));
        // A chapter that is unlisted or absent is skipped, but one that is present and cannot be
        // unpacked, or exceeds the limit, fails the whole book.
        if (it == manifest.end() || !a.has(it->second)) continue;
        auto text = NUV_TRY(a.read(it->second));
        // XHTML is XML; a chapter that is not well-formed is read as HTML.
        xmlDoc* d = xmlReadMemory(text.data(), static_cast<int>(text.size()), it->second.c_str(), nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
        if (!d)
            d = htmlReadMemory(text.data(), static_cast<int>(text.size()), it->second.c_str(), "UTF-8",
                               HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
        if (!d) continue;
        // Takes ownership of the tree from either parser, so it is freed at the end of this round,
        // before the next chapter is parsed.
        Xml chapter(d);
        xhtml_walk(root_of(chapter), out);
    }
    return out;
}

}  // namespace

// Says yes to the unreadable formats too, so that `document_text` gets to explain why. The
// extension is compared as it stands: ".PDF" is not found.
bool converted_format(std::string_view extension) { return READ.count(extension) || UNREAD.count(extension); }

Result<std::string> document_text(const fs::path& file, std::uint64_t limit) {
    const std::string ext = lower(file.extension().string());
    // Decided from the extension alone, before the file is opened.
    if (UNREAD.count(ext)) {
        if (ext == ".rtf") return fail("本地服务替身不能读取 .rtf 文件的文本（本机没有 RTF 读取库），请另存为 .docx 或 .odt");
        if (ext == ".chm") return fail("本地服务替身不能读取 .chm 文件的文本（本机没有 CHM 读取库）");
        // Just ".doc", ".ppt" and ".xls" get this far, and for these an added "x" names the newer
        // format: ".doc" gives ".docx".
        return fail(fmt::format("本地服务替身不能读取旧版 Office 格式 {} 的文本，请另存为 {}x", ext, ext));
    }
    if (ext == ".pdf") return pdf_text(file);
    auto archive = NUV_TRY(Archive::open(file, limit));
    // A starting value for the chain below, where each branch either replaces it or returns.
    Result<std::string> text = fail("");
    if (ext == ".docx") text = docx_text(archive);
    else if (ext == ".pptx") text = pptx_text(archive);
    else if (ext == ".xlsx") text = xlsx_text(archive);
    else if (ext == ".odt" || ext == ".odp" || ext == ".ods") text = odf_text(archive);
    else if (ext == ".epub") text = epub_text(archive);
    else return fail(fmt::format("本地服务替身不能读取 {} 文件的文本（没有文档转换器）", ext));
    if (!text) return text;
    // The office and e-book readers return success with an empty string when they find no
    // paragraphs; this turns that into an error. PDF has its own check and does not pass here.
    if (text->find_first_not_of(" \n") == std::string::npos) return fail("文件中没有可提取的文本");
    return text;
}

}  // namespace nuv::standin
