// The application's pieces on their own: embedded assets and their policy, the media ranges, the link
// guard, the quick-search placement, the tray labels and the site records.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "protocol/locale_registry.hpp"
#include "src/app/links.hpp"
#include "src/media_preview/media.hpp"
#include "src/quick_search/quick_search.hpp"
#include "src/app/tray.hpp"
#include "src/app/wiring.hpp"
#include "src/assets/assets.hpp"
#include "src/config/app_config.hpp"
#include "src/config/policy.hpp"

namespace nuv::app {
namespace {

using namespace media_preview;
using quick_search::preferences_file_text;
using quick_search::quick_search_position;

namespace fs = std::filesystem;

// A path that matches no entry still gets a key, the interface page's. Before that last resort a
// path without an extension is tried with .html added, so /zivodare/reader finds
// /zivodare/reader.html, and percent escapes are decoded, so %C3%AF becomes the two UTF-8 bytes of
// the ï in the key.
TEST(Assets, RequestPathsResolveToEntriesAndFallBackToTheInterfacePage) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/zivodare/reader", "/zivodare/reader.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/assets/missing.js", "/index.html"},
        {"/assets/na%C3%AFve.txt", "/assets/naïve.txt"},
        {"/assets/logo.png", "/index.html"},  // case-sensitive
        {"/assets/../index.html", "/index.html"},
        {"/zivodare/", "/index.html"},
    };
    // The path is streamed into the failure message, since the rows share this one line and would
    // otherwise be hard to tell apart.
    for (const auto& [path, key] : cases) EXPECT_EQ(assets::resolve_request_key(path), key) << path;
}

TEST(Assets, PagesCarryThePolicyWithTheScriptHashesAndOtherAssetsNone) {
    auto page = assets::serve_asset("/");
    // ASSERT ends the test here when there is no page; going on would dereference an empty result.
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("index"), std::string::npos);
    EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
    const auto hashes = assets::page_script_hashes("/index.html");
    // two script assets (one of them the converter's) and the page's one inline script (not its data block)
    ASSERT_EQ(hashes.size(), 3u);
    for (auto h : hashes) {
        // A CSP source for SHA-256 has a fixed length: two quotes, the seven characters of sha256-
        // and 44 of base64 for the 32 bytes, so 2 + 7 + 44 = 53. The quotes are part of the hash
        // text and go into the policy as they are.
        EXPECT_EQ(h.size(), 53u);
        EXPECT_NE(page->content_security_policy.find(std::string("script-src 'self' ") + std::string(hashes[0])),
                  std::string::npos);
    }
    auto script = assets::serve_asset("/assets/index-abc.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->body, "console.log(\"a\")");
    // The policy belongs to the document that loads a script, so the script's own answer leaves
    // the field empty.
    EXPECT_TRUE(script->content_security_policy.empty());
    EXPECT_EQ(assets::page_script_hashes("/zivodare/reader.html").size(), 2u);
}

TEST(Policy, ReleasePolicyAdmitsTheMediaSchemeAndNotTheDevelopmentServer) {
    const std::string& release = config::release_policy();
    EXPECT_EQ(release.find("1420"), std::string::npos);
    EXPECT_NE(release.find("media-src 'self' nuv-media: http://nuv-media.localhost"), std::string::npos);
    EXPECT_NE(release.find("object-src 'none'; base-uri 'none'"), std::string::npos);
    EXPECT_NE(config::development_policy().find("ws://127.0.0.1:1420"), std::string::npos);
    // An existing directive gets the new sources after its own, so b y becomes b y z. A directive
    // that is not there is appended whole, as c z in the next case, with "; " between it and the
    // rest.
    EXPECT_EQ(config::add_sources("a x; b y", "b", {"z"}), "a x; b y z");
    EXPECT_EQ(config::add_sources("a x", "c", {"z"}), "a x; c z");
}

TEST(Policy, NoPageOfTheApplicationCanBeASameOriginFrame) {
    const std::string index = config::page_policy("/index.html", {"'sha256-x'"});
    EXPECT_NE(index.find("script-src 'self' 'sha256-x'"), std::string::npos);
    // The interface page refuses to be framed, while the other pages checked below end in a
    // sandbox instead. ends_with also pins that nothing follows this directive.
    EXPECT_TRUE(index.ends_with("; frame-ancestors 'none'")) << index;
    EXPECT_EQ(index.find("sandbox"), std::string::npos);
    // frame-src admits the site and the reader's and the converter's own schemes, never the interface's origin,
    // and no blob:.
    EXPECT_NE(index.find("frame-src nuv-reader: http://nuv-reader.localhost nuv-importer: http://nuv-importer.localhost " +
                         std::string(config::website_origin()) + ";"),
              std::string::npos)
        << index;
    for (const std::string& policy : {config::release_policy(), config::development_policy()}) {
        const std::size_t frames = policy.find("frame-src");
        ASSERT_NE(frames, std::string::npos);
        // Cuts the frame-src directive out up to its semicolon, because 'self' is legitimate in
        // other directives and a search of the whole policy would find it there. Were frame-src
        // the last directive, find would give npos and substr would run to the end of the text.
        const std::string frame_src = policy.substr(frames, policy.find(';', frames) - frames);
        EXPECT_EQ(frame_src.find("'self'"), std::string::npos) << frame_src;
        EXPECT_EQ(frame_src.find("blob:"), std::string::npos) << frame_src;
    }
    // /other.html is neither the reader's page nor the converter's and must end in the sandbox as
    // well, so a page added later is sandboxed unless page_policy is told otherwise.
    for (const char* page : {"/zivodare/reader.html", "/importer/frame.html", "/other.html"}) {
        const std::string policy = config::page_policy(page, {});
        EXPECT_TRUE(policy.ends_with("; sandbox allow-scripts")) << page << ": " << policy;
        // A sandbox without allow-same-origin gives the document an opaque origin: its scripts
        // run, but cannot reach the interface's document or storage. Adding that token beside
        // allow-scripts would undo the separation.
        EXPECT_EQ(policy.find("allow-same-origin"), std::string::npos) << page;
    }
}

// The reader's and the note converter's schemes each serve their own folder and nothing else of the table,
// their pages sandboxed.
TEST(Assets, TheFramedPageSchemesServeOnlyTheirOwnFiles) {
    // One row for each scheme, so both go through identical checks. `other` is a file that the
    // other scheme does serve, which makes its 404 a proof of separation and not merely of a
    // missing file.
    struct Scheme {
        const char* name;
        shell::SchemeResponse (*respond)(const shell::SchemeRequest&);
        std::string (*policy)(std::string_view);
        const char* file;  // a file of its folder
        const char* type;
        // The file's length in bytes as decimal text, since it is compared with a header value.
        const char* size;
        const char* other;  // a file of the other's folder
        const char* host_origin;
    };
    const Scheme schemes[] = {
        {"reader", assets::reader_scheme_response, config::reader_policy, "/reader-x.css", "text/css; charset=utf-8", "20",
         "/importer-x.js", "nuv-reader.localhost:4711"},
        {"importer", assets::importer_scheme_response, config::importer_policy, "/importer-x.js",
         "text/javascript; charset=utf-8", "21", "/reader-x.css", "nuv-importer.localhost:4711"},
    };
    // A null type means that the status alone is checked.
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* type;
    };
    for (const Scheme& scheme : schemes) {
        // Both rounds run the same lines, so the scheme's name is added to failures raised inside
        // the loop.
        SCOPED_TRACE(scheme.name);
        // The second and the last field of the request stay empty: the answer has to come from the
        // method, the path and the headers alone.
        const auto ask = [&](const char* method, const std::string& path, shell::Headers headers = {}) {
            return scheme.respond(shell::SchemeRequest{method, {}, path, std::move(headers), {}});
        };
        // A miss is a 404 here, unlike resolve_request_key, which falls back to the interface
        // page, and /index is not completed to /index.html. The paths that climb out are tried
        // plain, with escaped dots and with an escaped slash, because a check made before decoding
        // would let the escaped ones through. Paths that climb and then name a scheme's folder
        // must fail too, even the scheme's own.
        const Case cases[] = {
            {"GET", "/", 200, "text/html; charset=utf-8"},
            {"GET", "", 200, "text/html; charset=utf-8"},
            {"GET", "/index.html", 200, "text/html; charset=utf-8"},
            {"GET", scheme.file, 200, scheme.type},
            {"HEAD", scheme.file, 200, scheme.type},
            {"GET", scheme.other, 404, nullptr},
            {"GET", "/index", 404, nullptr},
            {"GET", "/missing.js", 404, nullptr},
            {"GET", "/../index.html", 404, nullptr},
            {"GET", "/%2E%2E/index.html", 404, nullptr},
            {"GET", "/..%2Findex.html", 404, nullptr},
            {"GET", "/../reader/index.html", 404, nullptr},
            {"GET", "/../importer/index.html", 404, nullptr},
            {"GET", "/assets/index-abc.js", 404, nullptr},
            {"GET", "/%2Fassets/index-abc.js", 404, nullptr},
            {"POST", "/index.html", 405, nullptr},
        };
        for (const Case& c : cases) {
            const shell::SchemeResponse response = ask(c.method, c.path);
            EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
            if (c.type) {
                // A missing header becomes an empty text and so fails the comparison instead of
                // the test reading an empty optional.
                EXPECT_EQ(shell::find_header(response.headers, "Content-Type").value_or(""), c.type) << c.path;
            }
        }
        const auto page = ask("GET", "/");
        EXPECT_NE(page.body.find(scheme.name), std::string::npos);
        const std::string policy(shell::find_header(page.headers, "Content-Security-Policy").value_or(""));
        // `ask` sent no Host header, so the page's policy has to equal the one built for an empty
        // host.
        EXPECT_EQ(policy, scheme.policy({}));
        EXPECT_TRUE(policy.ends_with("; sandbox allow-scripts")) << policy;
        EXPECT_TRUE(policy.starts_with("default-src 'none';")) << policy;
        // Without a connect-src of its own the page falls back to default-src 'none', so its
        // scripts can open no connection. Adding the directive would loosen the policy, not
        // tighten it.
        EXPECT_EQ(policy.find("connect-src"), std::string::npos) << policy;
        EXPECT_FALSE(shell::find_header(ask("GET", scheme.file).headers, "Content-Security-Policy"));
        // HEAD must report the length that GET would send while the body stays empty, so
        // Content-Length cannot be taken from the body of this answer.
        const auto head = ask("HEAD", scheme.file);
        EXPECT_TRUE(head.body.empty());
        EXPECT_EQ(shell::find_header(head.headers, "Content-Length").value_or(""), scheme.size);
        // The page's own address (the bridge's Host) is named beside 'self'; a Host that could add a directive
        // or a source of its own is not used.
        const std::string named_host = std::string("http://") + scheme.host_origin;
        // The two plain host:port values are added to both script-src and style-src. The value
        // with a semicolon and the one with a space would end the directive or start another
        // source, so both directives then keep 'self' alone.
        const std::pair<std::string, std::string> hosts[] = {
            {"127.0.0.1:4711", "script-src 'self' http://127.0.0.1:4711; style-src 'self' http://127.0.0.1:4711;"},
            {scheme.host_origin, "script-src 'self' " + named_host + "; style-src 'self' " + named_host + ";"},
            {"x; script-src *", "script-src 'self'; style-src 'self';"},
            {"a b", "script-src 'self'; style-src 'self';"},
        };
        for (const auto& [host, expected] : hosts) {
            const auto named = ask("GET", "/", {{"Host", host}});
            EXPECT_NE(std::string(shell::find_header(named.headers, "Content-Security-Policy").value_or("")).find(expected),
                      std::string::npos)
                << host;
        }
    }
    // The converter's page loads nothing but its script: no image, no style of another origin, no connection.
    EXPECT_EQ(config::importer_policy(), "default-src 'none'; script-src 'self'; style-src 'self'; base-uri 'none'; "
                                         "form-action 'none'; sandbox allow-scripts");
}

TEST(Config, WindowsAndPermissions) {
    // The order matters to the checks below: the main window comes first, the quick-search window
    // second.
    const auto windows = config::window_configs();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].label, "main");
    EXPECT_EQ(windows[0].min_width, 440);
    EXPECT_TRUE(windows[0].decorations);   // the system's frame on Linux
    EXPECT_FALSE(windows[1].decorations);
    EXPECT_EQ(windows[1].url, "index.html?quick-search");
    // size() counts bytes of the encoded title, not letters.
    EXPECT_EQ(windows[1].title.size(), 25u);
    EXPECT_FALSE(windows[1].visible);
    EXPECT_TRUE(windows[1].skip_taskbar);
    // Pins the size of the permission table, so adding or removing a permission means changing
    // this number as well.
    EXPECT_EQ(config::permission_table().size(), 97u);
    // Permission depends on the operation, the window's label and, as the last argument, whether
    // the caller is local. A label outside the table gets nothing, and a caller that is not local
    // is refused even for the main window.
    EXPECT_TRUE(config::permits("plugin:window|start_dragging", "main", true));
    EXPECT_FALSE(config::permits("plugin:window|set_size", "main", true));
    EXPECT_TRUE(config::permits("plugin:dialog|open", "quick-search", true));
    EXPECT_FALSE(config::permits("plugin:dialog|save", "main", true));
    EXPECT_FALSE(config::permits("plugin:global-shortcut|register", "main", true));
    EXPECT_FALSE(config::permits("plugin:event|listen", "other", true));
    EXPECT_FALSE(config::permits("plugin:event|listen", "main", false));
    // The shell asks the same table for its own operations.
    AppSlot slot;
    // The asset handler finds nothing and the slot stays empty, as the permission question needs
    // neither a page nor a running application.
    const auto shell_config =
        application_shell_config(config::build_application_context(), "key",
                                 [](std::string_view) -> std::optional<shell::Asset> { return std::nullopt; }, slot);
    ASSERT_TRUE(shell_config.permits_operation);
    EXPECT_TRUE(shell_config.permits_operation("plugin:window|close", "quick-search"));
    EXPECT_FALSE(shell_config.permits_operation("plugin:window|close", "share"));
    EXPECT_FALSE(shell_config.permits_operation("plugin:dialog|save", "main"));
}

// The schemes come from the modules (the media preview's) and from the embedded assets; a module's scheme
// answers 404 until the application is up.
TEST(Config, TheModulesSchemesAnswerOnlyOnceTheApplicationIsUp) {
    // Declared before the configuration because the handlers keep a reference to the slot, which
    // therefore has to outlive them.
    AppSlot slot;
    const auto shell_config =
        application_shell_config(config::build_application_context(), "key",
                                 [](std::string_view) -> std::optional<shell::Asset> { return std::nullopt; }, slot);
    std::vector<std::string> names;
    for (const shell::CustomScheme& scheme : shell_config.schemes) names.push_back(scheme.name);
    // The modules' schemes come first and the two embedded ones after them; the handler call below
    // relies on this order when it takes index 0.
    EXPECT_EQ(names, (std::vector<std::string>{"nuv-media", "nuv-reader", "nuv-importer"}));
    // Empty until the responder is called, so a request that got no answer differs from one
    // answered with 404.
    std::optional<int> status;
    // The slot holds no application, so the handler answers before it returns and `status` can be
    // read right after the call.
    shell_config.schemes[0].handler(shell::SchemeRequest{"GET", "", "/p1", {}, "main"},
                                    shell::SchemeResponder([&](shell::SchemeResponse r) { status = r.status; }));
    EXPECT_EQ(status, 404);
}

// Serves a real temporary file of 1000 bytes in which byte i holds i % 256, so a returned body
// shows the offset it was read from. googletest builds a new fixture for each test, so
// registrations do not carry over between tests.
class MediaRanges : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side off each other's file. The
        // .mp4 ending is needed, since registration refuses a name whose type it does not know.
        path = fs::temp_directory_path() / ("nuv-media-" + std::to_string(::getpid()) + ".mp4");
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i % 256));
    }
    void TearDown() override { fs::remove(path); }
    // A null range sends no Range header at all, while an empty text sends an empty one; the first
    // gives 200 and the second 416. The path /v asks for the file registered under the id v.
    shell::SchemeResponse get(const char* range, const char* method = "GET") {
        shell::SchemeRequest r{method, "", "/v", {}, "main"};
        if (range) r.headers.emplace_back("Range", range);
        return serve_media(previews, r);
    }
    fs::path path;
    Previews previews;
};

TEST_F(MediaRanges, AnswersByteRangesOfTheRegisteredFile) {
    ASSERT_TRUE(register_media_file(previews, "v", path.string()));
    struct Case {
        // A null content_range means that the header must be absent.
        const char* range;
        int status;
        const char* content_range;
        std::size_t length;
    };
    // Both ends of a range are inclusive: with 1000 bytes, -500 gives 500-999, and +5-+9 gives 9 -
    // 5 + 1 = 5 bytes, the plus signs being accepted. An end beyond the file is cut to 999 and a
    // suffix longer than the file gives the whole of it. A start at 1000, a reversed range, an
    // empty suffix, a list, a space or a unit not spelled bytes gives 416, whose Content-Range
    // names just the size.
    const Case cases[] = {
        {nullptr, 200, nullptr, 1000},          {"bytes=-500", 206, "bytes 500-999/1000", 500},
        {"bytes=-5000", 206, "bytes 0-999/1000", 1000}, {"bytes=-0", 416, "bytes */1000", 0},
        {"bytes=0-99999", 206, "bytes 0-999/1000", 1000}, {"bytes=0-0", 206, "bytes 0-0/1000", 1},
        {"bytes=1000-", 416, "bytes */1000", 0},  {"bytes=100-50", 416, "bytes */1000", 0},
        {"bytes=+5-+9", 206, "bytes 5-9/1000", 5}, {"bytes=0-1,5-6", 416, "bytes */1000", 0},
        {"bytes= 0-1", 416, "bytes */1000", 0},   {"Bytes=0-1", 416, "bytes */1000", 0},
        {"bytes=5", 416, "bytes */1000", 0},      {"bytes=-", 416, "bytes */1000", 0},
        {"items=0-1", 416, "bytes */1000", 0},    {"", 416, "bytes */1000", 0},
    };
    for (const Case& c : cases) {
        auto r = get(c.range);
        EXPECT_EQ(r.status, c.status) << (c.range ? c.range : "none");
        auto cr = shell::find_header(r.headers, "Content-Range");
        if (c.content_range) EXPECT_EQ(cr.value_or(""), c.content_range) << c.range;
        else EXPECT_FALSE(cr);
        EXPECT_EQ(r.body.size(), c.length) << (c.range ? c.range : "none");
    }
    // HEAD ignores the range: the answer is 200 with the length of the whole file, not 206 with
    // 100.
    auto head = get("bytes=0-99", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(*shell::find_header(head.headers, "Content-Length"), "1000");
    EXPECT_TRUE(head.body.empty());
    auto five = get("bytes=5-6");
    EXPECT_EQ(five.body, std::string("\x05\x06", 2));
    EXPECT_EQ(get(nullptr).headers.size(), 4u);
    // A file cut short after registration fails the read: 500, no headers.
    fs::resize_file(path, 10);
    // Bytes 100-200 lie inside the size known at registration, so the range is accepted and the
    // failure comes from the read. A size taken afresh from the 10-byte file would have given 416
    // instead.
    auto cut = get("bytes=100-200");
    EXPECT_EQ(cut.status, 500);
    EXPECT_TRUE(cut.headers.empty());
    // A close during a read cannot close the file under it: the reader holds the entry.
    previews.remove("v");
    EXPECT_EQ(get(nullptr).status, 404);
}

TEST_F(MediaRanges, TypesAndRefusals) {
    // The extension is what follows the last dot of the file name, compared without regard to
    // case. A name that is nothing but a dot and letters has no extension, so /a/.mp3 has no type.
    EXPECT_EQ(media_content_type("/a/song.MP3").value_or(""), "audio/mpeg");
    EXPECT_EQ(media_content_type("archive.tar.mp4").value_or(""), "video/mp4");
    EXPECT_FALSE(media_content_type("/a/.mp3"));
    EXPECT_FALSE(media_content_type("clip.mkv"));
    // The type is checked before the file: notes.txt and talk.mp3 are both missing, yet the first
    // is refused for its format and the second as unavailable. A path ending in a slash has no
    // file name and so no type.
    EXPECT_EQ(register_media_file(previews, "x", "/missing/notes.txt").error(), "不支持此文件格式");
    EXPECT_EQ(register_media_file(previews, "x", "/missing/talk.mp3").error(), "原文件不可用");
    EXPECT_EQ(register_media_file(previews, "x", fs::temp_directory_path().string() + "/").error(), "不支持此文件格式");
    // Entries are counted by id, not by file: registering a again succeeds and replaces or keeps
    // its one entry, and with b that makes two, though the three calls name the same file.
    ASSERT_TRUE(register_media_file(previews, "a", path.string()));
    ASSERT_TRUE(register_media_file(previews, "a", path.string()));
    ASSERT_TRUE(register_media_file(previews, "b", path.string()));
    EXPECT_EQ(previews.size(), 2u);
}

TEST(Links, NavigationsStayInsideOnlyForTheApplicationAndTheWebRoot) {
    const std::string app = "nuv://localhost";
    const std::string site = std::string(config::website_origin());
    EXPECT_TRUE(navigation_stays_inside("nuv://localhost/index.html?x#y", app));
    EXPECT_TRUE(navigation_stays_inside("about:blank", app));
    EXPECT_TRUE(navigation_stays_inside("about:srcdoc", app));
    // Of the site just the root stays inside, with or without a query; /docs is refused although
    // its origin is the same.
    EXPECT_TRUE(navigation_stays_inside(site + "/?q=1", app));
    EXPECT_FALSE(navigation_stays_inside(site + "/docs", app));
    // This address begins with the site's whole origin but has another port, so a comparison by
    // prefix alone would wrongly admit it.
    EXPECT_FALSE(navigation_stays_inside(site + ":8443/", app));
    EXPECT_FALSE(navigation_stays_inside("https://example.com/", app));
    EXPECT_FALSE(navigation_stays_inside("file:///etc/passwd", app));
    // A frame of the interface's own: its pages, and nothing beside them on the same server.
    const std::string reader[] = {"http://127.0.0.1:4100/0a1b/nuv-reader/"};
    // A frame's address is admitted through the list in the third argument; the next case leaves
    // the list out and the same address is refused.
    EXPECT_TRUE(navigation_stays_inside("http://127.0.0.1:4100/0a1b/nuv-reader/index.html", app, reader));
    EXPECT_FALSE(navigation_stays_inside("http://127.0.0.1:4100/0a1b/nuv-reader/index.html", app));
    EXPECT_FALSE(navigation_stays_inside("http://127.0.0.1:4100/0a1b/nuv-media/x.mp3", app, reader));
    // The listed address ends in a slash, so the folder's name without it does not match. That
    // slash also keeps out a neighbour whose name merely begins the same way.
    EXPECT_FALSE(navigation_stays_inside("http://127.0.0.1:4100/0a1b/nuv-reader", app, reader));
    EXPECT_EQ(about_links().as_object().size(), 5u);
}

TEST(QuickSearchPlacement, CentresAcrossAndAThirdDown) {
    // Across, (1920 - 916) / 2 = 502; down, (1040 - 559) / 3 = 160 with the fraction dropped. The
    // second case adds the work area's own origin, -1920 + 502 = -1418.
    EXPECT_EQ(quick_search_position({0, 0, 1920, 1040}, {916, 559}), (shell::Position{502, 160}));
    EXPECT_EQ(quick_search_position({-1920, 0, 1920, 1040}, {916, 559}), (shell::Position{-1418, 160}));
    // The window is larger than the area. Across, (800 - 916) / 2 = -58 is kept, so it stays
    // centred and hangs over both sides; down, the negative offset is raised to 0, so the top
    // stays at 30 and in view.
    EXPECT_EQ(quick_search_position({0, 30, 800, 400}, {916, 559}), (shell::Position{-58, 30}));
    // The preferences text is JSON indented by two spaces with no newline at the end. The
    // backslash of the shortcut is doubled by JSON's escaping, and once more in this literal.
    EXPECT_EQ(preferences_file_text({true, "Ctrl+\\"}), "{\n  \"enabled\": true,\n  \"shortcut\": \"Ctrl+\\\\\"\n}");
}

TEST(Tray, LabelsFollowTheLanguageAndFallBackToTheDefault) {
    EXPECT_EQ(protocol::default_interface_language(), "zh-CN");
    auto en = build_tray_menu("en");
    // One entry from the feature modules and the two fixed ones. The indexes below depend on the
    // modules' entries coming first.
    ASSERT_EQ(en.size(), 3u);
    EXPECT_EQ(en[0].id, "nuv-quick-search");
    EXPECT_EQ(en[0].label, "Quick Search");
    EXPECT_EQ(en[1].label, "Open NUV Davo");
    EXPECT_EQ(en[2].label, "Quit NUV Davo");
    // The code has to match exactly: en-US is not shortened to en, and EN differs by case, so both
    // get the labels of the default language, zh-CN.
    for (const char* code : {"fr", "en-US", "EN", ""}) EXPECT_EQ(build_tray_menu(code)[1].label, "打开 NUV Davo");
    EXPECT_EQ(build_tray_menu("zh-TW")[2].label, "結束 NUV Davo");
}

}  // namespace
}  // namespace nuv::app
