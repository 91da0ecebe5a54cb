// Photo attachments: checking against the extension, shrinking to 1600 x 1600, the stored forms, data URLs,
// the generation counter of the lock file, and failed writes that leave nothing half-made.

#include <gtest/gtest.h>

#include <vips/vips.h>

#include "src/imports/files.hpp"
#include "src/imports/photos.hpp"
#include "src/imports/tests/support.hpp"

namespace nuv::imports::testing {
namespace {

// An image of the size in the format ("png", "jpg", "webp", "tif", "gif").
std::string image(int width, int height, const std::string& format, int bands = 3) {
    // libvips must be initialised before its first operation, and once per process is enough. The
    // static flag lets the first call do it and later ones skip it.
    static std::once_flag once;
    std::call_once(once, [] { VIPS_INIT("nuv-imports-tests"); });
    VipsImage* black = nullptr;
    EXPECT_EQ(vips_black(&black, width, height, "bands", bands, nullptr), 0);
    VipsImage* grey = nullptr;
    // Black is 0, so 0 * 1 + 128 gives an even grey of 128. The uchar option keeps 8-bit samples,
    // where this operation would otherwise produce floating-point ones.
    vips_linear1(black, &grey, 1.0, 128.0, "uchar", TRUE, nullptr);
    // The grey image holds its own reference to its input, so this one can be given up before any
    // pixels are computed.
    g_object_unref(black);
    void* buffer = nullptr;
    std::size_t length = 0;
    // The suffix chooses the encoder. libvips allocates the buffer, and the caller frees it with
    // g_free once the bytes are copied into the string.
    EXPECT_EQ(vips_image_write_to_buffer(grey, ("." + format).c_str(), &buffer, &length, nullptr), 0) << vips_error_buffer();
    g_object_unref(grey);
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

// Builds just the opening box of a HEIC file, enough for the signature check but not a decodable
// image. The size field 0x18 is 24: 8 bytes of header, 4 of brand and 12 zeros. The length 8 is
// given because the literal starts with NUL bytes, and the literal is split because "\x18f" would
// read the f as another hex digit.
std::string heic(std::string_view brand) {
    std::string b("\0\0\0\x18" "ftyp", 8);
    b += brand;
    b += std::string(12, '\0');
    return b;
}

// Gives each test its own folder, named after the process and the test, so parallel runs do not
// meet. Source photos lie directly in root, apart from data, which is what the store functions
// receive.
class Photos : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("nuv-imports-photos-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left.
        fs::remove_all(root);
        data = root / "data";
        fs::create_directories(data);
    }
    void TearDown() override { fs::remove_all(root); }

    // The stream is a temporary that closes with the statement, so the bytes are on disk before
    // the path is handed on.
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = root / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Gives the id or the failure text, so results can be compared without unwrapping them.
    std::string text(const Result<protocol::ChatImage>& r) { return r ? r->id : error_to_string(r.error()); }
    // Counts every entry, the name records and unfinished files included, so 0 means that nothing
    // at all was left. A chat-images folder that was never made also counts as 0.
    std::size_t stored() const {
        std::error_code ec;
        if (!fs::exists(data / "chat-images")) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(data / "chat-images"), {}));
    }

    fs::path root, data;
};

TEST_F(Photos, FilesAreShrunkToFitAndStoredInTheirForm) {
    struct Case {
        std::string name;
        std::string bytes;
        // The size after storing. It is 0 x 0 for HEIC, which is not decoded.
        std::uint32_t width, height;
        std::string extension;
    };
    // The longer side is brought down to 1600 and the other follows: 4000 x 3000 is scaled by 0.4
    // to 1600 x 1200. A side does not fall below one pixel, so 3 x 5000 gives 1 x 1600. Small
    // images are not enlarged. PNG stays PNG, JPEG and WebP become "jpg", TIFF and GIF become
    // "png", and HEIC keeps its form.
    const std::vector<Case> cases = {
        {"wide.png", image(4000, 3000, "png"), 1600, 1200, "png"},
        {"tall.JPG", image(3, 5000, "jpg"), 1, 1600, "jpg"},
        {"strip.webp", image(1601, 100, "webp"), 1600, 100, "jpg"},
        {"square.jpeg", image(1600, 1600, "jpg"), 1600, 1600, "jpg"},
        {"small.tif", image(10, 12, "tif"), 10, 12, "png"},
        {"alpha.png", image(20, 10, "png", 4), 20, 10, "png"},
        {"anim.gif", image(30, 20, "gif"), 30, 20, "png"},
        {"phone.heic", heic("mif1"), 0, 0, "heic"},
    };
    for (const auto& c : cases) {
        auto stored = store_photo_file(data, file(c.name, c.bytes));
        ASSERT_TRUE(stored) << c.name << ": " << error_to_string(stored.error());
        // The name is the source's own, with its extension and case, even where the stored form
        // differs.
        EXPECT_EQ(stored->name, c.name);
        EXPECT_EQ(stored->width, c.width) << c.name;
        EXPECT_EQ(stored->height, c.height) << c.name;
        EXPECT_EQ(fs::path(stored->id).extension(), "." + c.extension) << c.name;
        // 32 characters of stem and the dot make 33, so a "png" id has 36 characters.
        EXPECT_EQ(stored->id.size(), 33 + c.extension.size());
        EXPECT_EQ(fs::path(stored->path), data / "chat-images" / stored->id);
        const std::string bytes = *read_file(stored->path);
        // HEIC is stored byte for byte. The other forms may be encoded anew, so only their
        // signature is compared with the extension.
        if (c.extension == "heic") {
            EXPECT_EQ(bytes, c.bytes);
        } else {
            EXPECT_TRUE(photo_signature_matches(c.extension, bytes)) << c.name;
        }
        // The name record shares the photo's stem, which is how the two are found together.
        const fs::path record = data / "chat-images" / (fs::path(stored->id).stem().string() + ".json");
        EXPECT_EQ(*read_file(record), "{\"name\":" + jstr(c.name) + "}");
    }
    // The same photo twice gives two files.
    const fs::path again = file("again.png", image(5, 5, "png"));
    // If both calls failed with the same text the comparison would fail too, so this also shows
    // that both were stored.
    EXPECT_NE(text(store_photo_file(data, again)), text(store_photo_file(data, again)));
}

TEST_F(Photos, RefusalTexts) {
    // A folder with a photo's extension, to show that the name alone is not enough.
    fs::create_directories(root / "x.png");
    struct Case {
        fs::path path;
        std::string answer;
    };
    // Some boundaries are exact. The name ".png" is all stem and has no extension. The huge file
    // has 8 + (limit - 7) bytes, one more than allowed. The broken one passes the signature check
    // and fails when it is decoded.
    const std::vector<Case> cases = {
        {file("png-as.jpg", image(4, 4, "png")), "照片内容与扩展名不符"},
        {file("empty.png", ""), "照片内容与扩展名不符"},
        {file("avif.heic", heic("avif")), "照片内容与扩展名不符"},
        {file("drawing.svg", "<svg/>"), "请选择 JPG、PNG、WebP、GIF、BMP、TIFF 或 HEIC 照片"},
        {file("noextension", "x"), "请选择 JPG、PNG、WebP、GIF、BMP、TIFF 或 HEIC 照片"},
        {file(".png", "x"), "请选择 JPG、PNG、WebP、GIF、BMP、TIFF 或 HEIC 照片"},
        {root / "x.png", "照片附件不存在，请重新选择"},
        {root / "missing.png", "No such file or directory (os error 2)"},
        {file("huge.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(MAX_PHOTO_BYTES - 7, '\0')), "照片不得超过 20 MiB"},
        {file("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage"), ""},
    };
    for (const auto& c : cases) {
        auto r = store_photo_file(data, c.path);
        ASSERT_FALSE(r) << c.path;
        if (!c.answer.empty()) {
            EXPECT_EQ(error_to_string(r.error()), c.answer) << c.path;
        } else {
            // The text for a photo that cannot be decoded is not pinned down; it just must not be
            // empty.
            EXPECT_FALSE(error_to_string(r.error()).empty());
        }
    }
    EXPECT_EQ(stored(), 0u);
    EXPECT_EQ(error_to_string(check_image_size(0, 5).error()), "图片尺寸无效");
    // 10000 x 8001 is 80,010,000 pixels, just over the limit. The 10000 x 8000 in the next check
    // equals it and is allowed.
    EXPECT_EQ(error_to_string(check_image_size(10000, 8001).error()), "图片像素超过 80000000 上限");
    EXPECT_TRUE(check_image_size(10000, 8000));
    // A data directory that does not exist: the system's text, and nothing made.
    auto missing = store_photo_file(root / "no-data", file("p.png", image(2, 2, "png")));
    EXPECT_EQ(error_to_string(missing.error()), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(root / "no-data"));
}

TEST_F(Photos, DataUrls) {
    const std::string png = base64_encode(image(6, 4, "png"));
    const std::string jpg = base64_encode(image(6, 4, "jpg"));
    struct Case {
        std::string url;
        std::string name;
        std::string answer;  // ".ext name" or the failure text
    };
    // A blank name becomes "照片", while " a " keeps its spaces, hence the double space in that
    // answer. Repeated "data:image/" prefixes and spaces around the type are dropped. The type is
    // stricter than a file extension: "PNG" and "tif" are refused here. Cutting one character
    // breaks the base64 length, and the last case declares GIF over PNG bytes.
    const std::vector<Case> cases = {
        {"data:image/jpeg;base64," + jpg, "clip", ".jpg clip"},
        {"data:image/png;base64," + png, "   ", ".png 照片"},
        {"png;base64," + png, " a ", ".png  a "},
        {"data:image/data:image/ png ;base64," + png, "x", ".png x"},
        {"data:image/heif;base64," + base64_encode(heic("heic")), "h", ".heic h"},
        {"data:image/PNG;base64," + png, "x", "不支持的聊天图片格式"},
        {"data:image/tif;base64," + png, "x", "不支持的聊天图片格式"},
        {"data:image/png," + png, "x", "照片数据无效"},
        {"data:image/png;base64," + png.substr(0, png.size() - 1), "x", "照片数据无效"},
        {"data:image/png;base64," + std::string(MAX_PHOTO_BASE64 + 4, 'A'), "x", "照片不得超过 20 MiB"},
        {"data:image/gif;base64," + png, "x", "照片内容与扩展名不符"},
    };
    for (const auto& c : cases) {
        auto r = store_photo_data_url(data, c.url, c.name);
        // Success and failure are folded into one text so that a single comparison serves both.
        const std::string got = r ? fs::path(r->id).extension().string() + " " + r->name : error_to_string(r.error());
        EXPECT_EQ(got, c.answer) << c.url.substr(0, 40);
    }
}

TEST_F(Photos, AChangedGenerationAndAFailedWriteStoreNothing) {
    const std::string png = image(8, 8, "png");
    // An empty lock file is generation 0; one of three bytes cannot be read.
    EXPECT_EQ(*current_photo_generation(data), 0u);
    // Reading the generation made the lock file but wrote nothing into it.
    EXPECT_EQ(fs::file_size(data / "chat-images.lock"), 0u);
    // The counter is eight bytes with the lowest first, so this reads as 7.
    std::ofstream(data / "chat-images.lock", std::ios::binary) << std::string("\x07\0\0\0\0\0\0\0", 8);
    EXPECT_EQ(*current_photo_generation(data), 7u);
    // The folder changed while the photo was converted.
    EXPECT_EQ(error_to_string(convert_photo_attachment(data, 6, "p.png", "png", png).error()), "照片附件不存在，请重新选择");
    // The conversion was given generation 6 while the file says 7, so the photo was refused before
    // anything was stored.
    EXPECT_EQ(stored(), 0u);
    // Three bytes are short of the eight the counter needs; this is an error and is not taken as
    // 0.
    std::ofstream(data / "chat-images.lock", std::ios::binary) << "abc";
    EXPECT_EQ(error_to_string(current_photo_generation(data).error()), "failed to fill whole buffer");
    // The unreadable lock file has to go, or the store below would fail on it before reaching the
    // write.
    fs::remove(data / "chat-images.lock");

    // A write that fails halfway leaves neither a partial photo nor a name record.
    const std::string big = image(1500, 1500, "png");
    Result<protocol::ChatImage> failed;
    {
        // The URL is held in memory, so the limit of 2048 bytes strikes while the photo is being
        // stored.
        FileSizeLimit limit(2048);
        failed = store_photo_data_url(data, "data:image/png;base64," + base64_encode(big), "big");
    }
    ASSERT_FALSE(failed);
    EXPECT_EQ(error_to_string(failed.error()), "File too large (os error 27)");
    // The count takes in name records, so this covers the photo and its record at once.
    EXPECT_EQ(stored(), 0u);
}

TEST(PhotoCommands, StoreThroughTheDispatcher) {
    Folder root("photo-commands");
    Harness h(root.path());
    h.run([&](Harness& h) {
        const fs::path photo = root.path() / "cat.png";
        std::ofstream(photo, std::ios::binary) << image(3200, 1600, "png");
        auto a = h.invoke("save_chat_image", "{\"path\":" + jstr(photo.string()) + "}");
        ASSERT_TRUE(a.ok) << a.text;
        auto v = parse(a.text);
        std::vector<std::string> keys;
        for (const auto& m : v.as_object()) keys.push_back(m.key);
        // A vector is compared, so the order of the keys in the answer counts as well as their
        // names.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "width", "height", "path"}));
        // 3200 x 1600 is halved to fit, giving 1600 x 800.
        EXPECT_EQ(v.find("width")->as_uint(), 1600u);
        EXPECT_EQ(v.find("height")->as_uint(), 800u);
        EXPECT_TRUE(fs::exists(h.data / "chat-images" / v.find("id")->as_string()));
        auto pasted = h.invoke("save_chat_image_data",
                               "{\"name\":\"\",\"data\":" + jstr("data:image/png;base64," + base64_encode(image(2, 2, "png"))) + "}");
        ASSERT_TRUE(pasted.ok) << pasted.text;
        EXPECT_EQ(parse(pasted.text).find("name")->as_string(), "照片");
        EXPECT_EQ(h.invoke("save_chat_image_data", R"({"name":"x","data":"nothing"})").text, "照片数据无效");
        // A null path is no string, so the command is refused; the wording is left open.
        EXPECT_FALSE(h.invoke("save_chat_image", R"({"path":null})").ok);
    });
}

}  // namespace
}  // namespace nuv::imports::testing
