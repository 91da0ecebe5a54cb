/*
 * Exercises folder claiming, document folder resolution and document saving on a real temporary
 * directory, with fetches going to a loopback site whose pictures and routes each test registers.
 * The fixture builds a fresh tree for each test and wires the site and an error stream into the
 * environment. claim() drives the folder step and save() the document step; tests that expect a
 * save to succeed claim "Feed" first. Results are then judged from the returned JSON, the bytes on
 * disk, the requests the site recorded and the text in the error stream.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"
#include "src/publishing/documents.hpp"
#include "src/publishing/subscriptions.hpp"
#include "src/publishing/tests/continuation_images.hpp"
#include "src/publishing/tests/site.hpp"

namespace nuv::publishing {
namespace {

namespace fs = std::filesystem;

// The second and third fields are equal here. NamesAndCallers shows that a "main" caller whose
// second field is another address is refused.
const Caller MAIN{"main", "nuv://localhost", "nuv://localhost"};
const Caller QUICK{"quick-search", "nuv://localhost", "nuv://localhost"};
// An accepted code: twelve characters, capitals and digits. The same code appears in folder
// markers, second-choice folder names and media addresses below.
constexpr const char* CODE = "ABCDEFGHJK23";

// Reads raw bytes, so comparisons are exact. A file that can't be opened gives an empty string,
// not a failure, so compare with non-empty text to prove that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces any earlier content. The parent folder must already exist, since a failed open is not
// reported. The temporary stream closes at the end of the statement, so the bytes are written out
// on return.
void put(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

struct SubscriptionTest : ::testing::Test {
    // The process id and the test's name keep concurrently running tests out of each other's
    // trees.
    fs::path dir = fs::temp_directory_path() / ("nuv-subs-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    test::LoopbackSite site;
    // The environment holds a pointer to this stream, so it is declared before env and outlives
    // it.
    std::ostringstream err;
    ChannelEnvironment env;
    // Built from dir, so it must stay declared after it. SetUp doesn't create this folder, which
    // lets tests check that a refused call made nothing.
    fs::path root = dir / "Documents" / "nuv-davo" / "subscriptions";

    void SetUp() override {
        // Clears whatever an interrupted run with the same process id and test name left behind.
        fs::remove_all(dir);
        fs::create_directories(dir / "Documents");
        env.public_origin = "https://site.test";
        // Setting this is what lets save() accept the plain http origin; the last test clears it
        // and the same origin is refused.
        env.test_origin = "http://127.0.0.1:4191";
        env.fetch = site.fetch();
        env.documents = dir / "Documents";
        env.local_data = dir / "local" / "com.nuv.desktop";
        env.err = &err;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The claimed path, or the refusal's text.
    fs::path claim(std::string_view folder, std::string_view code = CODE, const Caller& caller = MAIN) {
        // Turning the error text into a path lets one EXPECT_EQ check either outcome. The two
        // can't be confused, because a claimed path starts with root.
        auto r = prepare_subscription_folders(caller, code, folder, env);
        return r ? *r : fs::path(error_to_string(r.error()));
    }
    Result<json::Value> save(json::Object extra, const Caller& caller = MAIN) {
        // Doubled braces are literal braces for fmt. The path is inserted without JSON escaping,
        // so the temporary directory must not contain quotes or backslashes.
        json::Value args = *json::parse(fmt::format(
            R"({{"channel":"{}","folder":"Feed","localPath":"{}","name":"a.md","body":"hello","origin":"https://site.test"}})",
            CODE, (root / "Feed").string()));
        for (json::Member& m : extra) {
            // An override replaces the default in place, so no key occurs twice; keys without a
            // default, such as "previous" and "credential", are appended.
            if (json::Value* v = args.find(m.key)) *v = std::move(m.value);
            else args.push(m.key, std::move(m.value));
        }
        json::CommandArgs a("save_channel_document", std::move(args));
        return save_channel_document(a, caller, env);
    }
    // Only for saves known to succeed: the result is dereferenced without a check.
    std::string saved_name(const Result<json::Value>& r) { return r->find("name")->as_string(); }
};

TEST_F(SubscriptionTest, NamesAndCallers) {
    // Caller, code and folder are all bad here, and the caller's message comes back, so the caller
    // is checked first.
    EXPECT_EQ(check_subscription_target(QUICK, "bad", "").error().message(), "无权访问订阅目录");
    EXPECT_EQ(check_subscription_target(Caller{"main", "https://x", "nuv://localhost"}, CODE, "F").error().message(),
              "无权访问订阅目录");
    // In turn: small letters, eleven characters, thirteen characters, and twelve with a hyphen.
    for (const char* code : {"abcdefghjk23", "ABCDEFGHJK2", "ABCDEFGHJK234", "ABCDEFGHJK-2"})
        EXPECT_EQ(check_subscription_target(MAIN, code, "F").error().message(), "网站无效") << code;
    // Covers empty, leading dot, both separators, colon, tab, the control character U+0085 in its
    // two-byte UTF-8 form, and one byte over the length limit.
    for (std::string folder : {std::string(), std::string(".x"), std::string("a/b"), std::string("a\\b"),
                               std::string("a:b"), std::string("a\tb"), std::string("a\xc2\x85"), std::string(221, 'x')})
        EXPECT_EQ(check_subscription_target(MAIN, CODE, folder).error().message(), "无效订阅目录") << folder;
    // The limit of 220 is inclusive and counts bytes, not characters.
    EXPECT_TRUE(check_subscription_target(MAIN, CODE, std::string(220, 'x')));
    EXPECT_TRUE(check_subscription_target(MAIN, CODE, "中文 标题"));
    // Checking a target is free of side effects: even the accepted names created nothing.
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(SubscriptionTest, ClaimingFolders) {
    EXPECT_EQ(claim("Feed"), root / "Feed");
    // Ownership is recorded by a marker inside the folder that carries the channel's code.
    EXPECT_TRUE(fs::exists(root / "Feed" / ".nuv-ABCDEFGHJK23"));
    // Claiming again with the same code finds the marker and returns the same folder instead of
    // moving to the second choice.
    EXPECT_EQ(claim("Feed"), root / "Feed");

    // Another channel, a user's folder, a plain file: the second choice, then "taken".
    EXPECT_EQ(claim("Feed", "ZZZZZZZZZZZZ"), root / "Feed (ZZZZZZZZZZZZ)");
    EXPECT_EQ(claim("Feed", "YYYYYYYYYYYY").filename(), "Feed (YYYYYYYYYYYY)");
    put(root / "File", "x");
    EXPECT_EQ(claim("File"), root / "File (ABCDEFGHJK23)");
    // Neither folder carries a marker, so both choices belong to somebody else and the claim has
    // to fail.
    fs::create_directories(root / "Mine");
    fs::create_directories(root / "Mine (ABCDEFGHJK23)");
    EXPECT_EQ(claim("Mine"), "订阅文件夹已被占用");

    // The second choice keeps to the length limit: its name part is shortened, on a code-point boundary, so
    // that the whole name fits in 220 bytes; the folder is claimed, found again, and takes documents.
    struct Long {
        std::string name;
        std::string second;
    };
    std::string chinese;
    for (int i = 0; i < 73; ++i) chinese += "文";  // 219 bytes
    std::string chinese_cut;
    for (int i = 0; i < 68; ++i) chinese_cut += "文";  // 204 bytes: one more would pass 205
    // The suffix is 15 bytes (space, two parentheses, twelve characters), which leaves 220 - 15 =
    // 205 for the name. The last case has 204 bytes plus a two-byte letter, 206 in all, so the
    // letter goes whole and 204 remain.
    const Long longs[] = {
        {std::string(210, 'n'), std::string(205, 'n') + " (ABCDEFGHJK23)"},
        {std::string(220, 'm'), std::string(205, 'm') + " (ABCDEFGHJK23)"},
        {chinese, chinese_cut + " (ABCDEFGHJK23)"},
        {std::string(204, 'a') + "é", std::string(204, 'a') + " (ABCDEFGHJK23)"},
    };
    for (const Long& l : longs) {
        // Occupies the first choice with an unmarked folder, which forces the claim to the
        // shortened name.
        fs::create_directories(root / l.name);
        ASSERT_LE(l.second.size(), 220u);
        EXPECT_EQ(claim(l.name), root / l.second);
        EXPECT_TRUE(fs::exists(root / l.second / ".nuv-ABCDEFGHJK23"));
        // The second claim must reach the shortened folder again through its marker, rather than
        // report it as taken.
        EXPECT_EQ(claim(l.name), root / l.second);
        EXPECT_TRUE(check_subscription_target(MAIN, CODE, l.second));
        EXPECT_TRUE(resolve_document_folder(CODE, l.second, root / l.second, env));
    }

    // The command gives the folder claimed at the start of the test, as text.
    json::CommandArgs args("channel_folder", *json::parse(R"({"channel":"ABCDEFGHJK23","folder":"Feed"})"));
    EXPECT_EQ(channel_folder(args, MAIN, env)->as_string(), (root / "Feed").string());
}

TEST_F(SubscriptionTest, LinkedLevelsAreRefused) {
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "Documents" / "nuv-davo");
    EXPECT_EQ(claim("Feed"), "订阅目录异常");
    // Removes the link itself and leaves its target alone, so the next case can put a plain file
    // at the same level.
    fs::remove(dir / "Documents" / "nuv-davo");
    put(dir / "Documents" / "nuv-davo", "file");
    EXPECT_EQ(claim("Feed"), "订阅目录异常");
}

TEST_F(SubscriptionTest, DocumentFolders) {
    ASSERT_EQ(claim("Feed"), root / "Feed");
    auto ok = resolve_document_folder(CODE, "Feed", root / "Feed", env);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->parent, root);
    // The folder exists and is claimed, but by another code, so the path alone gives no access.
    EXPECT_EQ(resolve_document_folder("ZZZZZZZZZZZZ", "Feed", root / "Feed", env).error().message(), "订阅目录异常");
    // The last path component matches, yet the folder lies outside the subscriptions root.
    EXPECT_EQ(resolve_document_folder(CODE, "Feed", dir / "Feed", env).error().message(), "订阅目录异常");
    // The legacy layout keeps working and its folder is made when missing.
    const fs::path legacy = *env.local_data / "Subscriptions" / CODE / "Old";
    auto old = resolve_document_folder(CODE, "Old", legacy, env);
    ASSERT_TRUE(old) << old.error().message();
    EXPECT_TRUE(fs::is_directory(legacy));
}

TEST_F(SubscriptionTest, SavingVersionsAndConflicts) {
    ASSERT_EQ(claim("Feed"), root / "Feed");
    auto first = save({});
    ASSERT_TRUE(first) << error_to_string(first.error());
    // Comparing the text also pins the order of the members.
    EXPECT_EQ(json::to_text(*first),
              fmt::format(R"({{"name":"a.md","localSha256":"{}","missingImages":0}})", sha256_hex("hello")));
    EXPECT_EQ(slurp(root / "Feed" / "a.md"), "hello");
    // A document without pictures must not leave an empty assets folder.
    EXPECT_FALSE(fs::exists(root / "Feed" / "assets"));
    // The same body saved again without "previous" is no conflict, since the file already holds
    // it.
    EXPECT_EQ(json::to_text(*save({})), json::to_text(*first));

    // Still the version written last: replaced in place.
    auto second = save({{"body", "v2"}, {"previous", sha256_hex("hello")}});
    EXPECT_EQ(saved_name(second), "a.md");
    EXPECT_EQ(slurp(root / "Feed" / "a.md"), "v2");

    // Edited by the user: kept; the new text goes to a conflict name, and again with "-2" when that is taken.
    put(root / "Feed" / "a.md", "mine");
    auto third = save({{"body", "v3"}, {"previous", sha256_hex("v2")}});
    // The conflict name is the stem, a hyphen and the first twelve hex digits of the new body's
    // hash, so the same text leads to the same name.
    const std::string conflict = "a-" + sha256_hex("v3").substr(0, 12) + ".md";
    EXPECT_EQ(saved_name(third), conflict);
    EXPECT_EQ(slurp(root / "Feed" / "a.md"), "mine");
    EXPECT_EQ(slurp(root / "Feed" / conflict), "v3");
    // The conflict file already holds "v3", so it is reused. Once its content differs, the next
    // save has to move on to "-2".
    EXPECT_EQ(saved_name(save({{"body", "v3"}})), conflict);
    put(root / "Feed" / conflict, "other");
    EXPECT_EQ(saved_name(save({{"body", "v3"}})), "a-" + sha256_hex("v3").substr(0, 12) + "-2.md");

    // A 240-byte name is cut at a character boundary; capitals in the extension pass.
    std::string long_name;
    while (long_name.size() + 3 < 237) long_name += "中";
    // The loop stops at 234 bytes, 78 characters of three bytes, so the full name has 239. A
    // conflict suffix takes 16 bytes, leaving at most 224 for the stem; 224 is not a multiple of
    // three, so a plain byte cut would split a character.
    long_name += "xx.MD";
    ASSERT_LE(long_name.size(), 240u);
    put(root / "Feed" / long_name, "mine");
    auto cut = save({{"name", json::Value(long_name)}, {"body", "new"}});
    ASSERT_TRUE(cut) << error_to_string(cut.error());
    const std::string cut_name = saved_name(cut);
    EXPECT_LE(cut_name.size(), 240u);
    EXPECT_TRUE(cut_name.ends_with(sha256_hex("new").substr(0, 12) + ".md"));
    // The function returns the text's size when it finds no invalid byte.
    EXPECT_EQ(json::first_invalid_utf8(cut_name), cut_name.size());

    fs::create_directories(root / "Feed" / "dir.md");
    // A directory in the document's place is an error, not a conflict to be avoided with another
    // name.
    EXPECT_EQ(save({{"name", "dir.md"}}).error().message(), "订阅文件异常");
    // Neither the successful saves nor the refused one may leave a temporary file behind.
    for (const auto& e : fs::directory_iterator(root / "Feed")) EXPECT_FALSE(e.path().filename().string().starts_with(".tmp"));
}

TEST_F(SubscriptionTest, RefusalsComeBeforeAnyFolderOrPicture) {
    // A fresh record whose folder was never made: a refused call leaves the disk as it was.
    site.picture("pics.test/p.png", test::png());
    // The picture could be served, so a download started before the checks would show up in
    // site.hits().
    const json::Value body("![p](https://pics.test/p.png)");
    // The origin is compared exactly: a trailing slash, capitals or another port are each enough
    // to be refused.
    for (const char* origin : {"https://site.test/", "HTTPS://SITE.TEST", "http://127.0.0.1:4192"})
        EXPECT_EQ(save({{"origin", origin}, {"body", body}}).error().message(), "无效的订阅服务") << origin;
    // A bare extension, a wrong extension, a separator, a colon, and 238 + 3 = 241 bytes, one over
    // the limit.
    for (std::string name : {std::string(".md"), std::string("a.txt"), std::string("a/b.md"), std::string("a:b.md"),
                             std::string(238, 'x') + ".md"})
        EXPECT_EQ(save({{"name", json::Value(name)}, {"body", body}}).error().message(), "无效 Markdown 文件") << name;
    // The explicit length of 3 keeps the NUL inside the string; without it the body would be just
    // "a".
    EXPECT_EQ(save({{"body", json::Value(std::string("a\0b", 3))}}).error().message(), "无效 Markdown 文件");
    EXPECT_EQ(save({{"body", json::Value(std::string(5 * 1024 * 1024 + 1, 'x'))}}).error().message(), "无效 Markdown 文件");
    EXPECT_EQ(save({}, QUICK).error().message(), "无权访问订阅目录");
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(site.hits().empty());
    // Exactly 5 MiB is accepted.
    ASSERT_EQ(claim("Feed"), root / "Feed");
    EXPECT_TRUE(save({{"body", json::Value(std::string(5 * 1024 * 1024, 'x'))}}));
}

TEST_F(SubscriptionTest, PicturesAreFetchedCheckedAndStored) {
    ASSERT_EQ(claim("Feed"), root / "Feed");
    // Three different pictures, so bytes stored under the wrong name would be noticed.
    const std::string media = test::png(10), cached = test::make_image(3, 3, "jpg"), direct = test::png(20);
    const std::string media_digits = sha256_hex(media);
    const std::string media_url = "https://site.test/" + std::string(CODE) + "/media/" + media_digits;
    // The first address is served only through the site's cache, keyed by the address's hash. The
    // second is absent from that cache, so it must be fetched directly.
    const std::string other = "https://pics.test/o.png", fallback = "https://pics.test/direct.png";
    const std::string broken = "https://pics.test/broken.png", big = "https://pics.test/big.png";
    site.picture("site.test/" + std::string(CODE) + "/media/" + media_digits, media);
    site.picture("site.test/api/images/" + sha256_hex(other), cached);
    site.picture("pics.test/direct.png", direct);
    site.picture("pics.test/big.png", std::string(IMAGE_LIMIT + 1, 'x'));
    // Mixes a title containing quotes and parentheses, a reference-style image, a failing address
    // used twice, and a local and a plain http image that must stay untouched.
    const std::string text = fmt::format(
        "![m]({0} \"t](x\")\n![o]({1}) ![o2][r] ![f]({2})\n![b]({3}) ![g]({4}) ![b2]({3})\n![l](local.png) ![h](http://pics.test/x.png)\n\n[r]: {1}\n",
        media_url, other, fallback, broken, big);
    auto saved = save({{"body", json::Value(text)}, {"credential", "read-secret"}});
    ASSERT_TRUE(saved) << error_to_string(saved.error());
    // Counts addresses, not uses: the broken one appears twice but adds one, and the oversized one
    // adds the other.
    EXPECT_EQ(saved->find("missingImages")->as_uint(), 2u);
    const fs::path assets = root / "Feed" / "assets";
    // Files are named by the hash of the address, but the extension follows the content: "o.png"
    // delivers a JPEG and is stored as .jpg.
    const std::string m = sha256_hex(media_url) + ".png", o = sha256_hex(other) + ".jpg", f = sha256_hex(fallback) + ".png";
    EXPECT_EQ(slurp(assets / m), media);
    EXPECT_EQ(slurp(assets / o), cached);
    EXPECT_EQ(slurp(assets / f), direct);
    // Stored images become plain inline links without their title, the reference image becomes
    // inline too, and the definition at the end is kept. Failed addresses stay as they were.
    const std::string expected = fmt::format(
        "![m](assets/{0})\n![o](assets/{1}) ![o2](assets/{1}) ![f](assets/{2})\n![b]({3}) ![g]({4}) ![b2]({3})\n![l](local.png) ![h](http://pics.test/x.png)\n\n[r]: {5}\n",
        m, o, f, broken, big, other);
    EXPECT_EQ(slurp(root / "Feed" / "a.md"), expected);
    // The hash covers the rewritten text on disk, not the body that was sent, so it can be passed
    // as "previous" later.
    EXPECT_EQ(saved->find("localSha256")->as_string(), sha256_hex(expected));
    EXPECT_NE(err.str().find("订阅图片下载失败：404 Not Found\n"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("订阅图片下载失败：图片缓存不可用（"), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("read-secret"), std::string::npos);
    for (const test::Hit& h : site.hits()) {
        // The credential goes with media requests and with no others, so picture hosts and the
        // image cache don't receive it.
        EXPECT_EQ(h.authorization.empty(), h.target.find("/media/") == std::string::npos) << h.target;
        if (!h.authorization.empty()) {
            EXPECT_EQ(h.authorization, "Bearer read-secret");
        }
    }
    EXPECT_LE(site.most_in_flight(), 4);

    // Stored pictures are reused without a download; a stored copy with the wrong content counts as missing.
    const auto before = site.hits().size();
    // This file holds PNG bytes under a .jpg name. It is found before any download is tried, so
    // the broken address counts as missing without a request, and the oversized picture alone
    // causes the two new hits.
    put(assets / (sha256_hex(broken) + ".jpg"), test::png());
    auto again = save({{"name", "b.md"}, {"body", json::Value(text)}});
    EXPECT_EQ(again->find("missingImages")->as_uint(), 2u);
    EXPECT_NE(err.str().find("本地图片格式异常"), std::string::npos);
    EXPECT_EQ(site.hits().size(), before + 2);  // the big picture, by cache and by its address
}

TEST_F(SubscriptionTest, ImagesOnContinuationLinesAreStoredAndRewrittenWhole) {
    ASSERT_EQ(claim("Feed"), root / "Feed");
    const std::string address = "https://pics.test/x.png", picture = test::png(40);
    site.picture("site.test/api/images/" + sha256_hex(address), picture);
    const std::string stored = "(assets/" + sha256_hex(address) + ".png)";
    int n = 0;
    for (const test::ContinuationImage& c : test::continuation_images()) {
        // A new name for each case keeps conflict names out of the results.
        const std::string name = fmt::format("c{}.md", ++n);
        auto saved = save({{"name", json::Value(name)}, {"body", json::Value(test::with(c.text, address))}});
        ASSERT_TRUE(saved) << c.what << ": " << error_to_string(saved.error());
        EXPECT_EQ(saved->find("missingImages")->as_uint(), 0u) << c.what;
        EXPECT_EQ(slurp(root / "Feed" / name), test::with(c.rewritten, stored)) << c.what;
    }
    EXPECT_EQ(slurp(root / "Feed" / "assets" / (sha256_hex(address) + ".png")), picture);
}

TEST_F(SubscriptionTest, MediaChecksAndTheCredentialsPath) {
    ASSERT_EQ(claim("Feed"), root / "Feed");
    const std::string picture = test::png(30);
    const std::string digits = sha256_hex(picture);
    const std::string path = "/" + std::string(CODE) + "/media/";
    // Wrong bytes for the address, or the right digits in capitals: "图片校验失败".
    site.picture("site.test" + path + std::string(64, 'a'), picture);
    // The capitals spell the same hash, yet such an address is not accepted as a match.
    std::string upper = digits;
    // The cast matters because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    site.picture("site.test" + path + upper, picture);
    auto r = save({{"body", json::Value(fmt::format("![a](https://site.test{0}{1}) ![b](https://site.test{0}{2})", path,
                                                    std::string(64, 'a'), upper))}});
    // Failed pictures don't fail the save; they are only counted.
    EXPECT_EQ(r->find("missingImages")->as_uint(), 2u);
    EXPECT_NE(err.str().find("图片校验失败"), std::string::npos);

    // From the loopback test site the media come over plain http with the credential; a redirect to another
    // host loses it.
    site.route("127.0.0.1" + path + digits, {302, {{"Location", "https://pics.test/moved.png"}}, ""});
    site.picture("pics.test/moved.png", picture);
    auto moved = save({{"name", "m.md"}, {"origin", "http://127.0.0.1:4191"}, {"credential", "secret"},
                       {"body", json::Value(fmt::format("![a](https://site.test{}{})", path, digits))}});
    ASSERT_TRUE(moved) << error_to_string(moved.error());
    // Without this flag the checks in the loop would pass even if the site had never been asked.
    bool asked_site = false;
    for (const test::Hit& h : site.hits()) {
        if (h.host == "127.0.0.1") {
            asked_site = true;
            EXPECT_EQ(h.authorization, "Bearer secret");
        }
        if (h.host == "pics.test") {
            EXPECT_EQ(h.authorization, "");
        }
    }
    EXPECT_TRUE(asked_site);
}

TEST_F(SubscriptionTest, TheLoopbackOriginNeedsABuildMadeForIt) {
    // A default environment has no test origin, so it has to be set explicitly.
    ChannelEnvironment product;
    EXPECT_FALSE(product.test_origin);
    env.test_origin = std::nullopt;
    ASSERT_EQ(claim("Feed"), root / "Feed");
    EXPECT_EQ(save({{"origin", "http://127.0.0.1:4191"}}).error().message(), "无效的订阅服务");
}

}  // namespace
}  // namespace nuv::publishing
