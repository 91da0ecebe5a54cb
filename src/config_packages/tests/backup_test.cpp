/*
 * Pins how a Backup value is written as JSON text and read back, and which texts the reader
 * accepts or refuses. backup_text() assembles an object text from valid defaults, so a case spells
 * out just the member it is about, while rich_backup() builds a value full of strings, keys and
 * empty optionals that are awkward to write. The tests pass both through json_as_backup(),
 * backup_to_json() and write_site_records() and compare values or exact text. The settings member
 * is held against protocol::read_settings_package_text(), so the two readers have to agree.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "src/config_packages/backup.hpp"

namespace nuv::config_packages {
namespace {

// A Backup object text: every member with a small value, `overrides` replacing values ("" leaves the
// member out), then `extra` members appended as written.
std::string backup_text(const std::map<std::string, std::string>& overrides = {}, std::string extra = {}) {
    // The order matters twice below: the array form of a package lists its eleven values in this
    // order, and one case cuts the settings member off the front of the finished text.
    const std::pair<const char*, const char*> members[] = {
        {"settings", "{}"}, {"answer", "\"\""},     {"qip", "\"\""},
        {"mineru", "\"\""}, {"mcp", "{}"},          {"quick", R"({"enabled":false,"shortcut":""})"},
        {"gallery", "false"}, {"discover", "false"}, {"discover_first", "false"},
        {"roots", "{}"},     {"sites", "[]"}};
    std::string out = "{";
    for (auto [key, value] : members) {
        auto it = overrides.find(key);
        const std::string v = it == overrides.end() ? value : it->second;
        // No JSON value has an empty text, so the empty string is free to mean omission; a member
        // that should hold an empty string needs a pair of quotes, as answer has by default.
        if (v.empty()) continue;
        // The comma depends on what has been written, not on the index, so leaving out settings,
        // the first member, does not produce a leading comma.
        if (out.size() > 1) out += ',';
        out += "\"" + std::string(key) + "\":" + v;
    }
    if (!extra.empty()) out += "," + extra;
    return out + "}";
}

// A record that the reader accepts. Its progress is null but present; a case below that drops the
// member is refused.
constexpr const char* PUBLISHED = R"({"id":"p1","code":"ABCDEF123456","kind":"published","path":"/d","owner":"k","settings":{"b":1,"a":2},"progress":null})";

// discover stays false while the flags on either side of it are true, so a reader that took it
// from a neighbour would fail the comparison.
Backup rich_backup() {
    Backup b;
    b.settings = protocol::default_settings();
    b.answer = "sk-\"line\nbreak\"-密钥";
    b.qip = "";
    b.mineru = "m\\u";
    b.mcp["srv \"1\""] = protocol::McpCredentials{{{"TOKEN", "a\tb"}}, {{"Authorization", "Bearer x"}}};
    b.mcp["a"] = {};
    b.quick = {true, "Alt+Space"};
    b.gallery = true;
    b.discover_first = true;
    // Null options are distinct from default options and must survive the round trip. This key is
    // also added before "/a\nb" but expected after it in the text.
    b.roots["/z/文档"] = std::nullopt;
    b.roots["/a\nb"] = FolderIndexOptions{std::vector<std::string>{"md"}, {true, false, true, false}, true, std::nullopt};
    // z stands before a on purpose: a site's settings are free JSON whose member order is kept,
    // unlike the maps, which are written sorted.
    b.sites.push_back({"p", "ABCDEF123456", site_source::Published{"/p", "owner-key"},
                       *json::parse(R"({"z":1,"a":[1,-2,1.5]})"), json::Value()});
    b.sites.push_back({"s", "ZZZZZZ000000", site_source::Subscribed{"/s", "https://x/rss", std::nullopt},
                       json::Value("t"), *json::parse(R"({"revision":3})")});
    return b;
}

TEST(Backup, RoundTripKeepsEveryMemberAndWritesCompactSortedText) {
    const Backup b = rich_backup();
    const std::string text = backup_to_json(b);
    auto back = json_as_backup(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, b);
    // Writing the value that was read must give the same text again, which also covers differences
    // that the equality of values might not notice.
    EXPECT_EQ(backup_to_json(*back), text);
    // Maps in key-byte order, a folder without options as null, a missing credential as null.
    EXPECT_NE(text.find(R"("mcp":{"a":{"env":{},"headers":{}},"srv \"1\"")"), std::string::npos) << text;
    // In a raw string \n is a backslash and an n, so this looks for the escaped form of the line
    // break in the key.
    EXPECT_NE(text.find(R"("roots":{"/a\nb":{"extensions":["md"],"file_types":)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("/z/文档":null})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("rssUrl":"https://x/rss","credential":null,"settings":"t")"), std::string::npos);
    EXPECT_NE(text.find(R"("settings":{"z":1,"a":[1,-2,1.5]},"progress":null)"), std::string::npos);
    // A newline could come from layout or from an unescaped string, such as the answer key above,
    // so this one check covers both.
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(Backup, ReadsTheTextsThatItsRulesAllow) {
    struct Case {
        std::string text;
        bool ok;
    };
    // In the fifth case sites and settings are written by hand with loose spacing, and substr(15)
    // drops the 15 characters {"settings":{}, from the generated text so that the rest follows on.
    // Unknown members may even repeat, a known one may not. Ten or twelve array values are refused
    // where eleven pass, and quick, mcp entries and folder options have an array form too, but a
    // site record does not.
    const Case cases[] = {
        {backup_text(), true},
        {backup_text({{"discover_first", ""}}), true},
        {backup_text({{"gallery", ""}}), false},
        {backup_text({}, R"("other":{"x":[null]},"other":1)"), true},
        {"\n {\"sites\" : [],\n \"settings\": {} ," + backup_text({{"sites", ""}}).substr(15), true},
        {backup_text({{"answer", "null"}}), false},
        {backup_text({{"gallery", "1"}}), false},
        {backup_text({{"roots", "[]"}}), false},
        {backup_text({}, R"("quick":{"enabled":false,"shortcut":""})"), false},
        {backup_text() + "x", false},
        {backup_text() + " \n", true},
        {R"([{},"","","",{},[true,"K"],false,false,false,{},[]])", true},
        {R"([{},"","","",{},[true,"K"],false,false,false,{}])", false},
        {R"([{},"","","",{},[true,"K"],false,false,false,{},[],1])", false},
        {"null", false},
        // quick-search preferences: both members, or both values
        {backup_text({{"quick", R"({"enabled":true})"}}), false},
        // folder options: file types and the conversion flag are required, the two lists are not
        {backup_text({{"roots", R"({"/a":{"file_types":{},"convert_other_formats":false}})"}}), true},
        {backup_text({{"roots", R"({"/a":{"file_types":{}}})"}}), false},
        {backup_text({{"roots", R"({"/a":{"file_types":null,"convert_other_formats":false}})"}}), false},
        {backup_text({{"roots", R"({"/a":[null,[],false]})"}}), true},
        {backup_text({{"roots", R"({"/a":[null,[]]})"}}), false},
        {backup_text({{"mcp", R"({"s":{"env":{"A":null}}})"}}), false},
        {backup_text({{"mcp", R"({"s":[]})"}}), true},
        // site records
        {backup_text({{"sites", "null"}}), false},
        {backup_text({{"sites", std::string("[") + PUBLISHED + "]"}}), true},
        {backup_text({{"sites", R"([["p1","C","published","/d","k",{},{}]])"}}), false},
        {backup_text({{"sites", R"([{"id":"p","code":"C","kind":"Published","path":"/d","owner":"k","settings":{},"progress":{}}])"}}), false},
        {backup_text({{"sites", R"([{"id":"p","code":"C","kind":2,"path":"/d","owner":"k","settings":{},"progress":{}}])"}}), false},
        {backup_text({{"sites", R"([{"id":"p","code":"C","path":"/d","owner":"k","settings":{},"progress":{}}])"}}), false},
        {backup_text({{"sites", R"([{"id":"p","code":"C","kind":"published","kind":"published","path":"/d","owner":"k","settings":{},"progress":{}}])"}}), false},
        {backup_text({{"sites", R"([{"id":"p","code":"C","kind":"published","path":"/d","path":"/e","owner":"k","settings":{},"progress":{}}])"}}), false},
        {backup_text({{"sites", R"([{"id":"p","code":"C","kind":"published","path":"/d","owner":"k","settings":{}}])"}}), false},
        {backup_text({{"sites", R"([{"id":"s","code":"C","kind":"subscribed","local_path":"/d","rssUrl":"u","settings":{},"progress":{}}])"}}), false},
        {backup_text({{"sites", R"([{"id":"s","code":"C","kind":"subscribed","localPath":"/d","rss_url":"u","settings":{},"progress":{}}])"}}), false},
        {backup_text({{"sites", R"([{"id":"s","code":"C","kind":"subscribed","localPath":"/d","rssUrl":"u","credential":1,"settings":{},"progress":{}}])"}}), false},
        // the settings member: read by the settings reader, a failure refuses the whole package
        {backup_text({{"settings", "[]"}}), true},
        {backup_text({{"settings", "null"}}), false},
        {backup_text({{"settings", R"({"watch":true,"watch":true})"}}), false},
        {backup_text({{"settings", R"({"Watch":1,"x":null,"x":{}})"}}), true},
        {backup_text({{"settings", R"({"retrieval_version":256})"}}), false},
    };
    for (const Case& c : cases) {
        auto b = json_as_backup(c.text);
        EXPECT_EQ(b.has_value(), c.ok) << c.text << (b ? "" : "\n" + b.error().to_string());
    }
}

TEST(Backup, SiteRecordKindPartAnywhereAndWrittenBackInItsOwnOrder) {
    // A numeric kind 1 reads as subscribed and is written back as the name; the cases above refuse
    // 2. The second record carries credential and localPath, which belong to the other kind: they
    // are ignored on reading and gone from the written text.
    const char* texts[][2] = {
        {R"({"kind":1,"id":"s","code":"C","localPath":"/l","rssUrl":"u","settings":{},"progress":{}})",
         R"({"id":"s","code":"C","kind":"subscribed","localPath":"/l","rssUrl":"u","credential":null,"settings":{},"progress":{}})"},
        {R"({"id":"p","path":"/d","owner":"k","code":"C","settings":[],"progress":0,"kind":"published","credential":"x","localPath":"/l"})",
         R"({"id":"p","code":"C","kind":"published","path":"/d","owner":"k","settings":[],"progress":0})"},
        {R"({"id":"s","code":"C","kind":"subscribed","localPath":"/l","rssUrl":"u","credential":"c","settings":null,"progress":{"b":1,"a":2}})",
         R"({"id":"s","code":"C","kind":"subscribed","localPath":"/l","rssUrl":"u","credential":"c","settings":null,"progress":{"b":1,"a":2}})"},
    };
    for (auto [in, out] : texts) {
        auto b = json_as_backup(backup_text({{"sites", std::string("[") + in + "]"}}));
        ASSERT_TRUE(b) << in << "\n" << b.error().to_string();
        std::string written;
        write_site_records(written, b->sites);
        EXPECT_EQ(written, std::string("[") + out + "]");
    }
}

TEST(Backup, RepeatedMapKeysKeepTheLaterValueAndMapsAreWrittenSorted) {
    auto b = json_as_backup(backup_text(
        {{"roots", R"({"/z":null,"/b":null,"/b":[null,{},true]})"},
         {"mcp", R"({"s":{"env":{"A":"1","A":"2"},"headers":{}}})"}}));
    ASSERT_TRUE(b) << b.error().to_string();
    // The first "/b" was null, so this holds only if the later entry won. Its array [null,{},true]
    // gives extensions, file types and the conversion flag in that order, hence the true below.
    ASSERT_TRUE(b->roots.at("/b"));
    EXPECT_TRUE(b->roots.at("/b")->convert_other_formats);
    EXPECT_EQ(b->mcp.at("s").env.at("A"), "2");
    const std::string text = backup_to_json(*b);
    EXPECT_LT(text.find("\"/b\""), text.find("\"/z\""));
}

TEST(Backup, SettingsMemberIsReadAsTheSettingsReaderReadsIt) {
    const char* members[] = {"{}", "[]", R"({"updates":{},"mineru":{"provider":"302_opensource"}})",
                             R"({"model_proxy":{"url":" x "},"credential_error":null,"local_ocr":null})"};
    for (const char* m : members) {
        auto b = json_as_backup(backup_text({{"settings", m}}));
        auto s = protocol::read_settings_package_text(m);
        ASSERT_TRUE(b && s) << m;
        EXPECT_EQ(b->settings, *s) << m;
    }
    auto empty = json_as_backup(backup_text());
    // A package that leaves every setting out does not read as plain default_settings(): the
    // absent retrieval_version reads as 0 and the absent conversion_storage as Library.
    protocol::Settings expected = protocol::default_settings();
    expected.retrieval_version = 0;
    expected.conversion_storage = protocol::conversion_storage::Library{};
    EXPECT_EQ(empty->settings, expected);
}

}  // namespace
}  // namespace nuv::config_packages
