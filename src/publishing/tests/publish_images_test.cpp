/*
 * Runs prepare_publish_images over a temporary folder tree and a loopback site, and compares the
 * rewritten Markdown or the refusal text exactly. A test puts pictures below root, then calls
 * prepare() or error() with a Markdown body; the document defaults to root/docs/d.md, so relative
 * destinations start from docs. authorize_path records the path it is asked about and returns it
 * unchanged, until a test swaps the callback. media() works out the expected link from the SHA-256
 * of the picture bytes, so a rewritten body also proves which bytes were read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"
#include "src/publishing/publish_images.hpp"
#include "src/publishing/tests/continuation_images.hpp"
#include "src/publishing/tests/site.hpp"

namespace nuv::publishing {
namespace {

namespace fs = std::filesystem;

// The label and both origins go together: the same origins under another label are refused in
// Refusals.
const Caller MAIN{"main", "nuv://localhost", "nuv://localhost"};
constexpr const char* CODE = "SITE12345678";

struct PublishTest : ::testing::Test {
    // The process id and test name keep parallel runs apart. Members initialise in declaration
    // order, so dir has to stay above root, which is built from it.
    fs::path dir = fs::temp_directory_path() / ("nuv-publish-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path root = dir / "root";
    test::LoopbackSite site;
    ChannelEnvironment env;
    std::vector<std::string> authorized;

    void SetUp() override {
        // A crashed run may have left a folder under a reused process id; stale pictures would
        // change what a test finds.
        fs::remove_all(dir);
        fs::create_directories(root / "docs" / "img");
        env.public_origin = "https://site.test";
        env.fetch = site.fetch();
        // Echoing the path counts as consent, because the command compares the answer with the
        // path it asked for.
        env.authorize_path = [this](const std::string& path) -> Result<json::Value> {
            authorized.push_back(path);
            return json::Value(path);
        };
    }
    void TearDown() override { fs::remove_all(dir); }
    // Missing parent folders are made on the way. The unnamed stream closes at the end of its
    // statement, so the bytes are on disk before the command reads them.
    void put(const fs::path& p, std::string_view bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // `known` is JSON text mapping the SHA-256 of an address to the SHA-256 of its picture; it
    // must parse, since the result is dereferenced unchecked.
    Result<json::Value> prepare(std::string_view body, std::string known = "{}", const Caller& caller = MAIN,
                                std::string code = CODE, fs::path doc = {}) {
        // A default argument cannot use the member root, so an empty path stands for the usual
        // document.
        if (doc.empty()) doc = root / "docs" / "d.md";
        json::Object o;
        o.push_back({"root", json::Value(root.string())});
        o.push_back({"path", json::Value(doc.string())});
        o.push_back({"code", json::Value(code)});
        o.push_back({"body", json::Value(std::string(body))});
        o.push_back({"known", *json::parse(known)});
        json::CommandArgs args("prepare_publish_images", json::Value(std::move(o)));
        return prepare_publish_images(args, caller, env);
    }
    // "<ok>" lets one table hold accepted bodies beside refused ones.
    std::string error(std::string_view body) {
        auto r = prepare(body);
        return r ? "<ok>" : error_to_string(r.error());
    }
    // The parentheses belong to the result because the replaced range covers them, or covers a
    // whole "[ref]" label.
    std::string media(const std::string& bytes) { return fmt::format("(https://site.test/{}/media/{})", CODE, sha256_hex(bytes)); }
};

TEST_F(PublishTest, LocalRemoteAndKnownPictures) {
    // The number changes the width (5, 6 and 7 pixels), so the three digests differ.
    const std::string local = test::png(1), remote = test::png(2), known = test::png(3);
    put(root / "docs" / "img" / "x.png", local);
    put(root / "docs" / "my pic.png", local);
    put(root / "shared.jpg", test::make_image(2, 2, "jpg"));
    site.picture("pics.test/r.png", remote);
    // No route answers this address, so a download would get a 404; only the digest passed in
    // `known` can supply its link.
    const std::string known_url = "https://pics.test/known.png";
    // "<my pic.png>" and "my%20pic.png" reach one file by two spellings. For the reference image
    // only "[ref]" after the description is replaced and the definition line stays; the data:
    // image is left alone.
    const std::string body = "![x](img/x.png \"t\") ![s](<my pic.png>) ![s2](my%20pic.png)\n"
                             "![r](https://pics.test/r.png) ![k](" + known_url + ")\n![j][ref] ![d](data:image/png;base64,AA==)\n\n"
                             "[ref]: ../shared.jpg\n";
    // Doubled braces are literal in a fmt pattern, so this yields {"<address digest>":"<picture
    // digest>"}.
    auto r = prepare(body, fmt::format(R"({{"{}":"{}"}})", sha256_hex(known_url), sha256_hex(known)));
    ASSERT_TRUE(r) << error_to_string(r.error());
    const std::string jpg = test::make_image(2, 2, "jpg");
    EXPECT_EQ(r->find("body")->as_string(),
              "![x]" + media(local) + " ![s]" + media(local) + " ![s2]" + media(local) + "\n![r]" + media(remote) +
                  " ![k]" + media(known) + "\n![j]" + media(jpg) + " ![d](data:image/png;base64,AA==)\n\n[ref]: ../shared.jpg\n");
    const auto& images = r->find("images")->as_object();
    ASSERT_EQ(images.size(), 3u);  // the same bytes twice count once; the known picture is not loaded
    EXPECT_TRUE(r->find("images")->find(sha256_hex(local)));
    EXPECT_FALSE(r->find("images")->find(sha256_hex(known)));
    const auto& remote_map = *r->find("remote");
    // Both addresses come back, the known one and the one just downloaded, in the same form that
    // `known` takes.
    EXPECT_EQ(remote_map.as_object().size(), 2u);
    EXPECT_EQ(remote_map.find(sha256_hex(known_url))->as_string(), sha256_hex(known));
    EXPECT_EQ(remote_map.find(sha256_hex("https://pics.test/r.png"))->as_string(), sha256_hex(remote));
    for (const test::Hit& h : site.hits()) EXPECT_NE(h.target, "/known.png");
    // Four local destinations are asked about: img/x.png, the two spellings of my pic.png, and
    // ../shared.jpg. Remote and data: images are not.
    EXPECT_EQ(authorized.size(), 4u);
    EXPECT_EQ(authorized[0], (root / "docs" / "img" / "x.png").string());

    // Without images the result still has all three members, with empty objects.
    auto none = prepare("no pictures");
    EXPECT_EQ(json::to_text(*none), R"({"body":"no pictures","images":{},"remote":{}})");
}

TEST_F(PublishTest, ImagesOnContinuationLinesAreRewrittenWhole) {
    const std::string local = test::png(4);
    put(root / "docs" / "img" / "x.png", local);
    for (const test::ContinuationImage& c : test::continuation_images()) {
        auto r = prepare(test::with(c.text, "img/x.png"));
        ASSERT_TRUE(r) << c.what << ": " << error_to_string(r.error());
        EXPECT_EQ(r->find("body")->as_string(), test::with(c.rewritten, media(local))) << c.what;
        EXPECT_TRUE(r->find("images")->find(sha256_hex(local))) << c.what;
    }
}

TEST_F(PublishTest, Refusals) {
    put(root / "docs" / "a.bmp", "BM");
    // The content is AVIF under a .png name. It passes the local read and is refused later, by a
    // text that names no path; jpeg.png shows that a name and content that disagree are otherwise
    // accepted.
    put(root / "docs" / "avif.png", std::string("\0\0\0\0ftypavif", 12));
    put(root / "docs" / "jpeg.png", test::make_image(2, 2, "jpg"));
    put(root / "docs" / ".hidden.png", test::png());
    put(root / ".assets" / "x.png", test::png());
    put(dir / "outside.png", test::png());
    fs::create_symlink(dir / "outside.png", root / "docs" / "link.png");
    fs::create_directories(root / "docs" / "dir.png");
    // The filler alone is IMAGE_LIMIT bytes, so the file exceeds the limit by the length of the
    // PNG before it.
    put(root / "docs" / "big.png", test::png() + std::string(IMAGE_LIMIT, 'x'));
    site.route("pics.test/404.png", {404, {}, ""});
    site.picture("pics.test/text.png", "not a picture");
    const std::string relative = "请使用发布文件夹内的相对图片路径";
    struct Case {
        std::string body, error;
    };
    const std::vector<Case> cases = {
        {"![a](../../x.png)", "无法读取图片 ../../x.png: 图片超出发布目录"},
        {"![a](../.assets/x.png)", "无法读取图片 ../.assets/x.png: 不能发布隐藏图片"},
        {"![a](.hidden.png)", "无法读取图片 .hidden.png: 不能发布隐藏图片"},
        {"![a](/etc/x.png)", "无法读取图片 /etc/x.png: " + relative},
        {"![a](C:/x.png)", "无法读取图片 C:/x.png: " + relative},
        {"![a](img\\x.png)", "无法读取图片 img\\x.png: " + relative},
        {"![a](http://pics.test/x.png)", "无法读取图片 http://pics.test/x.png: " + relative},
        {"![a](HTTPS://pics.test/x.png)", "无法读取图片 HTTPS://pics.test/x.png: " + relative},
        {"![a](link.png)", "无法读取图片 link.png: 不能发布链接指向的文件"},
        {"![a](a.bmp)", "无法读取图片 a.bmp: 图片格式不支持"},
        {"![a](dir.png)", "无法读取图片 dir.png: 图片无效或超过 8 MiB"},
        {"![a](big.png)", "无法读取图片 big.png: 图片无效或超过 8 MiB"},
        {"![a](missing.png)", "无法读取图片 missing.png: No such file or directory (os error 2)"},
        {"![a](avif.png)", "图片格式不支持或超过 8 MiB"},
        {"![a](jpeg.png)", "<ok>"},
        {"![a](https://pics.test:8443/x.png)", "无法下载正文图片，请检查图片链接和格式"},
        {"![a](https://pics.test/404.png)", "无法下载正文图片，请检查图片链接和格式"},
        {"![a](https://pics.test/text.png)", "无法下载正文图片，请检查图片链接和格式"},
    };
    for (const Case& c : cases) EXPECT_EQ(error(c.body), c.error) << c.body;

    // x.png does not exist, yet the answer is about the folder: caller and document path are
    // checked before any picture.
    EXPECT_EQ(error_to_string(prepare("![a](x.png)", "{}", Caller{"quick-search", "nuv://localhost", "nuv://localhost"}).error()), "发布目录无效");
    EXPECT_EQ(error_to_string(prepare("![a](x.png)", "{}", MAIN, CODE, dir / "elsewhere.md").error()), "发布目录无效");
    // A code that is not a site code never reaches the Markdown.
    EXPECT_EQ(error_to_string(prepare("![a](jpeg.png)", "{}", MAIN, "X)](javascript:alert(1)").error()), "网站无效");

    // Another path and a value that is no string are refused alike; only the very path asked about
    // will do.
    env.authorize_path = [](const std::string&) -> Result<json::Value> { return json::Value("/somewhere/else.png"); };
    EXPECT_EQ(error(" ![a](jpeg.png)"), "图片路径与授权路径不一致");
    env.authorize_path = [](const std::string&) -> Result<json::Value> { return json::Value(5); };
    EXPECT_EQ(error(" ![a](jpeg.png)"), "图片路径与授权路径不一致");
}

TEST_F(PublishTest, DocumentLimits) {
    // Distinct pictures: the 501st is refused.
    std::string body;
    for (int i = 0; i < 501; ++i) {
        // Column and row of a 40-wide grid give each picture its own size: i = 0 is 1x1, i = 40 is
        // 1x2 and i = 500 is 21x13. Equal sizes would give equal bytes, which count once.
        put(root / "docs" / "many" / fmt::format("{}.png", i), test::make_image(1 + i % 40, 1 + i / 40, "png"));
        body += fmt::format("![](many/{}.png)\n", i);
    }
    EXPECT_EQ(error(body), "单篇文档的图片过多或超过 16 MiB");
    // Three pictures of about 6 MiB pass 16 MiB together.
    body.clear();
    for (int i = 0; i < 3; ++i) {
        // Each file stays below the 8 MiB limit for one picture, and two make 12 MiB, so only the
        // third, at about 18 MiB, passes the total.
        put(root / "docs" / fmt::format("big{}.png", i), test::png(i) + std::string(6 * 1024 * 1024, static_cast<char>(i)));
        body += fmt::format("![](big{}.png)\n", i);
    }
    EXPECT_EQ(error(body), "单篇文档的图片过多或超过 16 MiB");
}

}  // namespace
}  // namespace nuv::publishing
