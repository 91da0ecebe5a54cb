// Images and PDF pages for the readers, and the preview text of a file without indexed text.
#include "src/imports/files.hpp"
#include "standin/tests/harness.hpp"

namespace nuv::standin::testing {
namespace {

namespace op = protocol::operation;

struct Images {
    // `s` is built from this path, and destruction runs in reverse: the runtime's thread is
    // joined, the process killed, and the directory removed last.
    TempDir dir;
    Standin s{dir.path()};
    Runtime rt;
    std::shared_ptr<client::ServiceClient> c;
    fs::path kb = dir.path() / "kb";

    Images() {
        write_file(kb / "dot.png", tiny_png());
        // The length is given because the pixel holds zero bytes: 11 header bytes and 3 of colour
        // make 14, while a plain C string would end after 12.
        write_file(kb / "red.ppm", std::string("P6\n1 1\n255\n\xff\x00\x00", 14));
        write_file(kb / "fake.png", "not an image at all");
        write_file(kb / "two.pdf", pdf_of_pages(2));
        write_file(kb / "notes.md", "# Notes\n");
        write_file(kb / "data.bin", "raw text of a file the index leaves out\n");
        // The same bytes as dot.png, so its place outside `kb` is what the refusal turns on.
        write_file(dir.path() / "outside.png", tiny_png());
        s.start();
        c = s.connect(rt);
        if (c) {
            EXPECT_TRUE(request(rt, c, op::AddRoot{kb.string()}));
        }
    }
};

// The pointer leads into the reply's shared payload, so `r` or a copy of its reply must outlive
// it; null means a failed request or another kind.
const std::string* text_of(const Result<Reply>& r) {
    if (!r) return nullptr;
    return r->get_if<std::string>();
}

TEST(StandinImages, ImagesBecomeSourcesAndOthersAreRefused) {
    Images f;
    ASSERT_TRUE(f.c);

    auto png = request(f.rt, f.c, op::LoadImage{(f.kb / "dot.png").string()});
    ASSERT_TRUE(png) << error_to_string(png.error());
    ASSERT_EQ(png->type(), "text");
    const std::string& src = *text_of(png);
    ASSERT_TRUE(src.starts_with("data:image/png;base64,")) << src.substr(0, 40);
    auto decoded = imports::base64_decode(std::string_view(src).substr(22));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, tiny_png());  // shown as it is, not encoded again

    // A photo attached to a question lies in the data directory, outside the folders.
    write_file(f.s.data() / "chat-images" / "photo.png", tiny_png());
    auto photo = request(f.rt, f.c, op::LoadImage{(f.s.data() / "chat-images" / "photo.png").string()});
    ASSERT_TRUE(photo) << error_to_string(photo.error());
    EXPECT_TRUE(text_of(photo)->starts_with("data:image/png;base64,"));

    // A format browsers do not show is drawn as PNG.
    auto ppm = request(f.rt, f.c, op::LoadImage{(f.kb / "red.ppm").string()});
    ASSERT_TRUE(ppm) << error_to_string(ppm.error());
    EXPECT_TRUE(text_of(ppm)->starts_with("data:image/png;base64,"));

    struct Refused {
        fs::path path;
        std::string says;
    };
    // The last path starts in chat-images, where the photo was accepted, but `..` leads back out
    // of it; comparing path prefixes as text would not notice.
    for (const Refused& r : std::vector<Refused>{
             {f.kb / "fake.png", "不是可显示的图片"},
             {f.kb / "missing.png", "文件不存在"},
             {f.dir.path() / "outside.png", "路径不在已添加的文件夹内"},
             // The rest of the data directory is no image source.
             {f.s.data() / "chat-images" / ".." / "nuv.sqlite", "路径不在已添加的文件夹内"},
         }) {
        auto refused = request(f.rt, f.c, op::LoadImage{r.path.string()});
        ASSERT_FALSE(refused) << r.path;
        EXPECT_NE(error_to_string(refused.error()).find(r.says), std::string::npos) << error_to_string(refused.error());
    }
}

TEST(StandinImages, PdfPagesAreRenderedWithTheirCount) {
    Images f;
    ASSERT_TRUE(f.c);
    for (std::uint64_t index : {0u, 1u}) {
        auto page = request(f.rt, f.c, op::PreviewPdfPage{(f.kb / "two.pdf").string(), index});
        ASSERT_TRUE(page) << error_to_string(page.error());
        ASSERT_EQ(page->type(), "api");
        const auto& value = page->get<json::Value>();
        ASSERT_TRUE(value.is_object());
        const json::Value* pages = value.find("pages");
        const json::Value* src = value.find("src");
        ASSERT_TRUE(pages && src);
        EXPECT_EQ(pages->as_uint(), 2u);
        ASSERT_TRUE(src->as_string().starts_with("data:image/png;base64,"));
        auto png = imports::base64_decode(std::string_view(src->as_string()).substr(22));
        ASSERT_TRUE(png);
        // Signature 8 bytes, chunk length 4, chunk name 4: the width starts at byte 16, the height
        // at 20, and both end by 24.
        ASSERT_GE(png->size(), 24u);
        // Drawn at twice its size in points: 400 x 200 pixels.
        auto be32 = [&](std::size_t at) {
            // PNG stores numbers high byte first. The cast to uint8_t precedes the widening
            // because a signed char would spread its sign: 400 is 00 00 01 90, and 0x90 must add
            // 144.
            return (std::uint32_t(std::uint8_t((*png)[at])) << 24) | (std::uint32_t(std::uint8_t((*png)[at + 1])) << 16) |
                   (std::uint32_t(std::uint8_t((*png)[at + 2])) << 8) | std::uint32_t(std::uint8_t((*png)[at + 3]));
        };
        EXPECT_EQ(be32(16), 400u);
        EXPECT_EQ(be32(20), 200u);
    }

    // Indexes count from 0 and the message from 1, so index 2 is reported as page 3.
    auto beyond = request(f.rt, f.c, op::PreviewPdfPage{(f.kb / "two.pdf").string(), 2});
    ASSERT_FALSE(beyond);
    EXPECT_NE(error_to_string(beyond.error()).find("没有第 3 页：文件共 2 页"), std::string::npos);
    auto not_pdf = request(f.rt, f.c, op::PreviewPdfPage{(f.kb / "notes.md").string(), 0});
    ASSERT_FALSE(not_pdf);
    EXPECT_NE(error_to_string(not_pdf.error()).find("不是 PDF 文件"), std::string::npos);
}

TEST(StandinImages, PreviewOfAFileWithoutIndexedTextIsItsText) {
    Images f;
    ASSERT_TRUE(f.c);
    auto preview = request(f.rt, f.c, op::PreviewDocument{(f.kb / "data.bin").string()});
    ASSERT_TRUE(preview) << error_to_string(preview.error());
    ASSERT_EQ(preview->type(), "text");
    // The final newline is compared too, so the text must come back untrimmed.
    EXPECT_EQ(*text_of(preview), "raw text of a file the index leaves out\n");
}

}  // namespace
}  // namespace nuv::standin::testing
