// Document formats: PDF, office and e-book files made here are read, their text found by search, their pages,
// slides and sheets named in the passages' headings and their text opened as the passages' document;
// formats no reader takes and files without text are failed files with their reason.

#include "protocol/documents.hpp"
#include "protocol/index_status.hpp"
#include "standin/tests/harness.hpp"

#include <fmt/format.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <zip.h>

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;

// A PDF whose pages each hold one line of text, written by cairo.
void write_pdf(const fs::path& file, const std::vector<std::string>& pages) {
    // Cairo does not create folders, so the parent must exist already. Sizes are in points.
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 300, 200);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    for (const auto& text : pages) {
        cairo_move_to(cr, 20, 40);
        // An empty string draws nothing but the page is still emitted, which gives a PDF page
        // without text.
        cairo_show_text(cr, text.c_str());
        cairo_show_page(cr);
    }
    // The context holds a reference to the surface, so both are released; the file is complete
    // once the surface is finished.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// A ZIP archive of the named parts.
void write_zip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& parts) {
    fs::create_directories(file.parent_path());
    int error = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_TRUE(z);
    for (const auto& [name, body] : parts) {
        // With 0 as the last argument libzip neither copies nor frees the bytes. They must live
        // until zip_close, which reads them, and that is why the loop takes references into parts
        // and not copies.
        zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
        // Once added, the source belongs to the archive and must not be freed here. A negative
        // index means failure.
        ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    // The archive is written at this point, so errors in the parts can first show here.
    ASSERT_EQ(zip_close(z), 0);
}

// The namespace that makes r:id a reference to a relationship, spliced into both the presentation
// and the workbook.
const std::string RELS_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::vector<protocol::Candidate> hits(Served& s, const std::string& text) { return search_hits(s, text); }

TEST(StandinFormats, DocumentsAreReadWithTheirPagesAndUnreadableOnesFailWithTheReason) {
    Served s;
    ASSERT_TRUE(s.c);
    const fs::path kb = s.dir.path() / "kb";
    fs::create_directories(kb);
    // Two pages with different words, so that a hit shows whether its heading names the right
    // page.
    write_pdf(kb / "report.pdf", {"Opening remarks about gardens", "The harvest of pumpkins was large"});
    write_pdf(kb / "scan.pdf", {""});
    // The styled paragraph should become the heading. The sentence is split over two runs, with
    // the space at the end of the first kept by xml:space, and the last paragraph holds a tracked
    // deletion that must not be found.
    write_zip(kb / "letter.docx",
              {{"word/document.xml",
                R"(<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
                R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Orchard notes</w:t></w:r></w:p>)"
                R"(<w:p><w:r><w:t xml:space="preserve">Apricots ripen </w:t></w:r><w:r><w:t>in July</w:t></w:r></w:p>)"
                R"(<w:p><w:del><w:r><w:delText>deletedword</w:delText></w:r></w:del></w:p></w:body></w:document>)"}});
    // The {} is filled by fmt::format for each slide, so the XML may hold no other braces. The
    // format is a run-time string, hence fmt::runtime.
    const std::string slide = R"(<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
                              R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>)"
                              R"(<a:p><a:r><a:t>{}</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>)";
    // The slides' files are named against their order, which the presentation gives.
    write_zip(kb / "talk.pptx",
              {{"ppt/presentation.xml",
                R"(<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:r=")" + RELS_NS +
                    R"("><p:sldIdLst><p:sldId id="256" r:id="rId2"/><p:sldId id="257" r:id="rId1"/></p:sldIdLst></p:presentation>)"},
               {"ppt/_rels/presentation.xml.rels",
                R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                R"(<Relationship Id="rId1" Target="slides/slide1.xml"/><Relationship Id="rId2" Target="slides/slide2.xml"/></Relationships>)"},
               {"ppt/slides/slide1.xml", fmt::format(fmt::runtime(slide), "Second slide speaks of herons")},
               {"ppt/slides/slide2.xml", fmt::format(fmt::runtime(slide), "First slide speaks of egrets")}});
    // Cell A1 has type "s", so its 0 is an index into the shared strings and means "turnips"; B1
    // holds its number directly. The sheet's name leads through rId1 to the worksheet file.
    write_zip(kb / "sheet.xlsx",
              {{"xl/workbook.xml",
                R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r=")" + RELS_NS +
                    R"("><sheets><sheet name="Stock" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
               {"xl/_rels/workbook.xml.rels",
                R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"},
               {"xl/sharedStrings.xml", R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>turnips</t></si></sst>)"},
               {"xl/worksheets/sheet1.xml",
                R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1">)"
                R"(<c r="A1" t="s"><v>0</v></c><c r="B1"><v>42</v></c></row></sheetData></worksheet>)"}});
    // The text:s element stands for a space, so the paragraph has to read "Salmon swim upstream";
    // dropping it would join the first two words.
    write_zip(kb / "essay.odt",
              {{"content.xml",
                R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text>)"
                R"(<text:h text:outline-level="1">Rivers</text:h><text:p>Salmon<text:s/>swim upstream</text:p>)"
                R"(</office:text></office:body></office:document-content>)"}});
    // The text is reached in steps: the container names the package file, its spine names item c1,
    // and the manifest gives one.xhtml, relative to the OEBPS folder of the package file.
    write_zip(kb / "book.epub",
              {{"mimetype", "application/epub+zip"},
               {"META-INF/container.xml",
                R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
                R"(<rootfile full-path="OEBPS/content.opf"/></rootfiles></container>)"},
               {"OEBPS/content.opf",
                R"(<package xmlns="http://www.idpf.org/2007/opf"><manifest><item id="c1" href="one.xhtml"/></manifest>)"
                R"(<spine><itemref idref="c1"/></spine></package>)"},
               {"OEBPS/one.xhtml",
                R"(<html xmlns="http://www.w3.org/1999/xhtml"><body><h1>Chapter of owls</h1><p>Owls hunt at dusk</p></body></html>)"}});
    // Two different failures: a format without a reader, and a known extension whose content is
    // not a ZIP archive.
    write_file(kb / "old.rtf", "{\\rtf1 hello}");
    write_file(kb / "broken.docx", "not a zip at all");
    // Added after all files are written, so that the folder is complete when the service first
    // reads it.
    ASSERT_TRUE(request(s.rt, s.c, op::AddRoot{kb.string()}));

    struct Case {
        const char* word;
        const char* file;
        const char* heading;
    };
    // The slide numbers follow the presentation's list, not the file names: rId2 comes first and
    // leads to slide2.xml with the egrets, so that is slide 1, and the herons of slide1.xml are on
    // slide 2.
    for (const Case& c : {Case{"pumpkins", "report.pdf", "第 2 页"}, Case{"gardens", "report.pdf", "第 1 页"},
                          Case{"apricots", "letter.docx", "Orchard notes"}, Case{"egrets", "talk.pptx", "第 1 张幻灯片"},
                          Case{"herons", "talk.pptx", "第 2 张幻灯片"}, Case{"turnips", "sheet.xlsx", "工作表 Stock"},
                          Case{"salmon", "essay.odt", "Rivers"}, Case{"owls hunt", "book.epub", "Chapter of owls"}}) {
        auto found = hits(s, c.word);
        // Exactly one hit is wanted, so a passage that is indexed twice, or a word found in a
        // second file, fails here.
        ASSERT_EQ(found.size(), 1u) << c.word;
        EXPECT_EQ(found[0].path, (kb / c.file).string()) << c.word;
        EXPECT_EQ(found[0].heading, c.heading) << c.word;
        // The passage's span stands where its text stands in the document's text as it is read.
        auto doc = request(s.rt, s.c, op::ReadDocument{found[0].path});
        ASSERT_TRUE(doc) << c.word << ": " << error_to_string(doc.error());
        const auto& body = payload_as<protocol::Document>(*doc).body;
        ASSERT_FALSE(found[0].source_spans.empty()) << c.word;
        const auto& span = found[0].source_spans.front();
        // Checked before the cut: substr would quietly shorten a span that runs past the end.
        ASSERT_LE(span.end_byte, body.size());
        // The span counts bytes and its end is exclusive, so end minus start is the length: the 20
        // bytes of "Salmon swim upstream" need an end 20 above the start.
        EXPECT_EQ(body.substr(span.start_byte, span.end_byte - span.start_byte), found[0].content) << c.word;
    }
    EXPECT_TRUE(hits(s, "deletedword").empty());
    EXPECT_EQ(hits(s, "Salmon swim")[0].content, "Salmon swim upstream");
    // A document's text is not saved over the document.
    auto saved = request(s.rt, s.c, op::SaveDocument{(kb / "letter.docx").string(), "plain", std::string("x")});
    ASSERT_FALSE(saved);
    EXPECT_EQ(error_to_string(saved.error()), "此文件的文本取自文档，不能在此保存");

    auto status = payload_as<protocol::IndexStatus>(*request(s.rt, s.c, op::GetIndexStatus{}));
    std::map<std::string, std::string> failed;
    // Keyed by file name alone, as the full path holds the temporary folder.
    for (const auto& f : status.failed_documents) failed[fs::path(f.path).filename().string()] = f.error;
    // Comparing the whole map also shows that none of the six readable files is listed as failed.
    EXPECT_EQ(failed, (std::map<std::string, std::string>{
                          {"broken.docx", "无法读取文件（不是有效的 ZIP 压缩包）"},
                          {"old.rtf", "本地服务替身不能读取 .rtf 文件的文本（本机没有 RTF 读取库），请另存为 .docx 或 .odt"},
                          {"scan.pdf", "PDF 文件中没有可提取的文本（可能是扫描件，需要文字识别）"},
                      }));
}

}  // namespace
}  // namespace nuv::standin::testing
