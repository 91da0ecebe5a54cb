#include <gtest/gtest.h>
#include <zlib.h>

#include "src/publishing/images.hpp"
#include "src/publishing/markdown_images.hpp"
#include "src/publishing/tests/site.hpp"

namespace nuv::publishing {
namespace {

using test::LoopbackSite;

// A small real PNG whose header chunk is patched to declare the given size (the pixels are never decoded).
std::string png_header(std::uint32_t w, std::uint32_t h) {
    std::string out = test::png();
    std::size_t at = 16;  // after the signature, the chunk length and "IHDR"
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) out[at++] = static_cast<char>((v >> s) & 0xff);
    std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + 12), 17);
    at = 29;
    for (int s = 24; s >= 0; s -= 8) out[at++] = static_cast<char>((crc >> s) & 0xff);
    return out;
}

TEST(ImageCheck, KindsAndRefusals) {
    EXPECT_EQ(*check_image_bytes(test::png()), "png");
    EXPECT_EQ(*check_image_bytes(test::make_image(5, 5, "jpg")), "jpg");
    EXPECT_EQ(*check_image_bytes(test::make_image(5, 5, "webp")), "webp");
    EXPECT_EQ(*check_image_bytes(test::make_image(5, 5, "gif")), "gif");
    EXPECT_EQ(*check_image_bytes(std::string("\0\0\0\0ftypavif", 12)), "avif");
    EXPECT_EQ(*check_image_bytes(png_header(8000, 6000)), "png");
    EXPECT_EQ(check_image_bytes(png_header(8000, 6001)).error().message(), "图片尺寸异常");
    for (std::string bad : {std::string("BM\x36\0\0\0", 6), std::string("II*\0", 4), std::string("<svg/>"), std::string()})
        EXPECT_EQ(check_image_bytes(bad).error().message(), "图片格式不支持");
    EXPECT_FALSE(check_image_bytes("\x89PNG\r\n\x1a\ngarbage"));
}

TEST(MarkdownImages, RangesHoldEachImagesDestinationPart) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> images;  // destination, replaced text
    };
    const std::vector<Case> cases = {
        {"![a](x.png)", {{"x.png", "(x.png)"}}},
        {"text ![a](<my pic.png> \"t\") end", {{"my pic.png", "(<my pic.png> \"t\")"}}},
        // A title or description holding "](" stays out of the range's start.
        {"![a](x.png \"b](c\")", {{"x.png", "(x.png \"b](c\")"}}},
        {"![a](c)](x.png)", {{"c", "(c)"}}},
        {"![a][r]\n\n[r]: y.png", {{"y.png", "[r]"}}},
        {"![r][]\n\n[r]: y.png", {{"y.png", "[]"}}},
        {"![r]\n\n[r]: y.png", {{"y.png", ""}}},
        {"[![in](i.png)](https://link)", {{"i.png", "(i.png)"}}},
        {"> quoted\n> ![q](q\\_1.png)\n- item ![l](l.png)", {{"q_1.png", "(q\\_1.png)"}, {"l.png", "(l.png)"}}},
        {"![a](x.png) ![b](x.png)\r\n![c](z.png)", {{"x.png", "(x.png)"}, {"z.png", "(z.png)"}}},
        {"`![no](code.png)` ![](e.png)", {{"e.png", "(e.png)"}}},
        // Raw HTML and autolinks hide what looks like an image; links do not nest, images in them stay.
        {"<span title=\"![no](h.png)\"> <https://e.test/![no](a)> ![y](y.png)", {{"y.png", "(y.png)"}}},
        {"[a [b](c) ![i](i.png)](d)", {{"i.png", "(i.png)"}}},
        // Labels match as the parser folds them; an undefined one is no image.
        {"![Straße][]\n\n[STRASSE]: s.png", {{"s.png", "[]"}}},
        {"![nope] ![[r]][r]\n\n[r]: y.png", {{"y.png", "[r]"}}},
        // A title whose last mark is escaped reaches on to the next unescaped one: then it is no image.
        {"![a](b \"x\\\\\") ![c](d \"\")", {{"d", "(d \"\")"}}},
        {"![a](b \"x\\\\\") ![c](d)", {{"b", "(b \"x\\\\\")"}, {"d", "(d)"}}},
        // A tab taken in part by a list item's indentation.
        {"-\tone\n\t![a](x.png\n\t\"t\")", {{"x.png", "(x.png\n\t\"t\")"}}},
        // NUL reads as U+FFFD, as the parser reads it.
        {std::string("![a](x\0y.png)", 13), {{"x\xEF\xBF\xBDy.png", std::string("(x\0y.png)", 9)}}},
    };
    for (const Case& c : cases) {
        auto found = collect_markdown_images(c.text);
        ASSERT_EQ(found.size(), c.images.size()) << c.text;
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].destination, c.images[i].first) << c.text;
            const ImageRange r = found[i].ranges.front();
            EXPECT_EQ(c.text.substr(r.start, r.end - r.start), c.images[i].second) << c.text;
        }
    }
    auto twice = collect_markdown_images("![a](x.png) ![b](x.png)");
    ASSERT_EQ(twice[0].ranges.size(), 2u);
    EXPECT_EQ(apply_replacements("![a](x.png) ![b](x.png)", {{4, 11, "(m1)"}, {16, 23, "(m2)"}}), "![a](m1) ![b](m2)");
}

TEST(MarkdownImages, ReferencesResolveWhileTheParsersBudgetLasts) {
    // The parser resolves references until their destinations and titles add up to more than 100,000 bytes
    // (or the text's length): 100 uses of a 999-byte destination are images, the next 50 are text.
    std::string text = "[r]: " + std::string(999, 'u') + "\n\n";
    for (int i = 0; i < 150; ++i) text += "![x][r] ";
    text += "![i](i.png)\n";
    auto found = collect_markdown_images(text);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].ranges.size(), 100u);
    EXPECT_EQ(text.substr(found[0].ranges.back().start, 3), "[r]");
    EXPECT_EQ(found[1].destination, "i.png");
}

struct DownloadTest : ::testing::Test {
    LoopbackSite site;
    ImageFetchClient client = *build_image_fetch_client(site.fetch());
    ImageFetch get(const std::string& url) { return download_public_image(*client, *client::parse_url(url)); }
};

TEST_F(DownloadTest, StatusRedirectsAndLimits) {
    const std::string picture = test::png();
    site.picture("pics.test/a.png", picture);
    auto ok = get("https://pics.test:443/a.png");
    ASSERT_TRUE(ok) << ok.error().error.message();
    EXPECT_EQ(ok->bytes, picture);
    EXPECT_EQ(ok->kind, "png");
    ASSERT_EQ(site.hits().size(), 1u);

    for (const char* refused : {"https://pics.test:8443/a.png", "https://u@pics.test/a.png", "http://pics.test/a.png"})
        EXPECT_EQ(get(refused).error().error.message(), "图片地址无效") << refused;
    EXPECT_EQ(site.hits().size(), 1u);  // nothing was sent

    auto missing = get("https://pics.test/none.png");
    ASSERT_TRUE(missing.error().http);
    EXPECT_EQ(missing.error().status, 404);
    EXPECT_EQ(image_failure_text(missing.error()), "404 Not Found");
    site.route("pics.test/304", {304, {}, ""});
    EXPECT_EQ(get("https://pics.test/304").error().error.message(), "图片请求失败");

    // Redirects: four are followed, the fifth is returned; never to plain http or another port.
    for (int i = 1; i <= 5; ++i)
        site.route(fmt::format("pics.test/r{}", i), {302, {{"Location", fmt::format("/r{}", i + 1)}}, ""});
    site.picture("pics.test/r6", picture);
    EXPECT_EQ(get("https://pics.test/r1").error().error.message(), "图片请求失败");
    EXPECT_TRUE(get("https://pics.test/r2"));
    site.route("pics.test/to-http", {302, {{"Location", "http://pics.test/a.png"}}, ""});
    site.route("pics.test/to-port", {302, {{"Location", "https://pics.test:8443/a.png"}}, ""});
    EXPECT_EQ(get("https://pics.test/to-http").error().error.message(), "图片请求失败");
    EXPECT_EQ(get("https://pics.test/to-port").error().error.message(), "图片请求失败");

    // Exactly 8 MiB is accepted, one byte more is not; not a picture is refused.
    std::string big = picture + std::string(IMAGE_LIMIT - picture.size(), '\0');
    site.picture("pics.test/8m", big);
    site.picture("pics.test/8m1", big + "x");
    site.picture("pics.test/text", "hello");
    EXPECT_TRUE(get("https://pics.test/8m"));
    EXPECT_EQ(get("https://pics.test/8m1").error().error.message(), "图片超过 8 MiB");
    EXPECT_EQ(get("https://pics.test/text").error().error.message(), "图片格式不支持");
}

TEST(PublicOnly, LoopbackAndPrivateHostsAreRefused) {
    ImageFetchClient client = *build_image_fetch_client();
    for (const char* url : {"https://127.0.0.1/x.png", "https://localhost/x.png", "https://[::1]/x.png", "https://192.168.1.10/x.png"}) {
        auto r = download_public_image(*client, *client::parse_url(url));
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().error.message(), "数据源地址必须可公开访问") << url;
        EXPECT_EQ(image_failure_text(r.error()), "连接失败");
    }
}

}  // namespace
}  // namespace nuv::publishing
