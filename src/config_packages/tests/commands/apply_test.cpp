// The value steps of an import: which sites are new, the preview, the merged settings, the stored keys that
// must not follow a moved address, the folder plan and the members an import sets.

#include <gtest/gtest.h>

#include "protocol/json/parse.hpp"
#include "src/config_packages/apply.hpp"

namespace nuv::config_packages {
namespace {

namespace fs = std::filesystem;

// The owner is fixed because these tests tell sites apart by id, code, kind, path and settings.
SiteRecord published(std::string id, std::string code, std::string path, json::Value settings = json::Value()) {
    return {std::move(id), std::move(code), site_source::Published{std::move(path), "k"}, std::move(settings),
            json::Value()};
}
SiteRecord subscribed(std::string id, std::string code) {
    return {std::move(id), std::move(code), site_source::Subscribed{"/l", "https://x/rss", std::nullopt},
            json::Value(), json::Value()};
}

// Keeps the order of the records, so a comparison with the result checks their order as well.
std::vector<std::string> ids(const std::vector<SiteRecord>& records) {
    std::vector<std::string> out;
    for (const SiteRecord& r : records) out.push_back(r.id);
    return out;
}

TEST(ImportSteps, NewSitesAreThoseMatchingNoStoredIdNorCodeOfTheSameKind) {
    const std::vector<SiteRecord> stored = {subscribed("s1", "CODE00000001"), published("p1", "CODE00000002", "/p")};
    const std::vector<SiteRecord> given = {
        subscribed("s2", "CODE00000001"),  // same code and kind: stored already
        published("p9", "CODE00000001", "/q"),  // same code, other kind: new
        subscribed("p1", "CODE00000009"),  // same id: stored already
        subscribed("s3", "CODE00000002"),
    };
    // s3 has the code of the stored p1 but the other kind, and its id is not stored, so it counts
    // as new. The survivors keep the order in which they were given.
    EXPECT_EQ(ids(keep_new_sites(given, stored)), (std::vector<std::string>{"p9", "s3"}));
}

TEST(ImportSteps, PreviewHoldsOneEntryPerPathAndASiteTitleOrNull) {
    Backup b;
    b.roots["/b"] = std::nullopt;
    b.roots["/a"] = FolderIndexOptions{};
    // "/b" is both an indexed folder and the folder of p1, so it must give one entry, with p1's
    // title. The settings of p2 are no object, which gives a null title, and the subscription adds
    // no folder.
    b.sites = {published("p1", "C1", "/b", *json::parse(R"({"title":"Site B"})")),
               published("p2", "C2", "/c", json::Value("not an object")), subscribed("s1", "C3")};
    // Credentials for a server that the settings do not list: the preview counts it under mcp, yet
    // it gives neither a command nor an endpoint.
    b.mcp["x"] = {};
    const std::string preview = json::to_text(build_import_preview(b, "rev"));
    EXPECT_EQ(preview,
              R"({"digest":"rev","folders":[{"path":"/a","available":false},)"
              R"({"path":"/b","available":false,"title":"Site B"},{"path":"/c","available":false,"title":null}],)"
              R"("published":2,"subscriptions":1,"mcp":1,"commands":[],)"
              R"("endpoints":[{"kind":"answer","url":")" +
                  b.settings.answer.url + R"("},{"kind":"qip","url":")" + b.settings.qip.url +
                  R"("},{"kind":"mineru","url":""}]})");
}

TEST(ImportSteps, MergedSettingsKeepTheSixLocalFields) {
    protocol::Settings here = protocol::default_settings();
    here.model_proxy.url = "http://proxy.local:3128";
    here.mineru.local_command = "/opt/mineru";
    here.updates.github_url = "https://here.example";
    here.notes.folder = "/here/notes";
    here.chat_import_folder = "/here/chats";
    here.conversion_storage = protocol::conversion_storage::Custom{"/here/converted"};
    // The package also changes neighbours of the local fields: mineru.base_url beside
    // local_command, and notes.ask_location beside notes.folder. Merging either group as a whole
    // would lose one side, so the merge has to work field by field.
    protocol::Settings package = protocol::default_settings();
    package.theme = "dark";
    package.notes.ask_location = true;
    package.mineru.base_url = "https://mineru.example";
    package.model_proxy.url = "http://their-proxy:1";
    const protocol::Settings merged = merge_local_fields(package, here);
    EXPECT_EQ(merged.model_proxy, here.model_proxy);
    EXPECT_EQ(merged.mineru.local_command, "/opt/mineru");
    EXPECT_EQ(merged.mineru.base_url, "https://mineru.example");
    EXPECT_EQ(merged.updates, here.updates);
    EXPECT_EQ(merged.notes.folder, here.notes.folder);
    EXPECT_TRUE(merged.notes.ask_location);
    EXPECT_EQ(merged.chat_import_folder, here.chat_import_folder);
    EXPECT_EQ(merged.conversion_storage, here.conversion_storage);
    EXPECT_EQ(merged.theme, "dark");
}

TEST(ImportSteps, StoredKeysStayOnlyWithTheirOrigin) {
    // Surrounding spaces, letter case, the default port and the path all drop out, so two
    // spellings of one origin compare equal. A port other than the scheme's default stays, as in
    // the next line.
    EXPECT_EQ(address_origin(" HTTPS://API.Example.com:443/v1 "), "https://api.example.com");
    EXPECT_EQ(address_origin("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080");
    EXPECT_EQ(address_origin(""), "");

    protocol::Settings here = protocol::default_settings();
    here.answer.url = "https://api.example.com/v1";
    here.qip.url = "https://qip.example.com/v1";
    protocol::McpServer web;
    web.id = "web";
    web.url = "https://mcp.example.com/a";
    web.has_credentials = true;
    protocol::McpServer tool;
    tool.id = "tool";
    tool.transport = "stdio";
    tool.command = "/usr/bin/tool";
    tool.has_credentials = true;
    here.mcp_servers = {web, tool};

    // The package starts as a copy of the local settings, so whatever the plan reports comes from
    // the changes made below.
    Backup b;
    b.settings = here;
    b.settings.answer.url = "https://api.example.com/v2";  // same origin
    b.settings.qip.url = "https://elsewhere.example/v1";
    b.settings.mineru.base_url = "https://mineru.elsewhere.example";
    b.settings.mcp_servers[1].args = {"--other"};  // the same command with other arguments
    b.mineru = "their-mineru-key";
    // "tool" gets no entry here and must turn up in the plan all the same: its arguments changed,
    // and without an entry its stored credentials would stay.
    b.mcp["web"] = {};
    b.mcp["new"] = {};
    KeyPlan plan = plan_keys(b, b.settings, here).value();
    // The answer address moved from /v1 to /v2 within one origin, so its key stays; the qip
    // address moved to another host, so its key has to go.
    EXPECT_FALSE(plan.clear_answer);
    EXPECT_TRUE(plan.clear_qip);
    EXPECT_FALSE(plan.clear_mineru);  // the package brings its own key
    // "web" keeps its stored credentials; "tool" changed and loses them; "new" is sent as given.
    EXPECT_EQ(plan.mcp.size(), 2u);
    EXPECT_TRUE(plan.mcp.contains("tool") && plan.mcp.contains("new"));
}

// Every transport but "http" is started from its command: the command and arguments decide whether stored
// credentials follow, whatever the transport is called.
TEST(ImportSteps, CommandServersKeepCredentialsByCommandAndArguments) {
    protocol::Settings here = protocol::default_settings();
    protocol::McpServer tool;
    tool.id = "tool";
    tool.transport = "stdio";
    tool.command = "/usr/bin/tool";
    tool.args = {"--serve"};
    tool.has_credentials = true;
    here.mcp_servers = {tool};
    struct Case {
        std::string transport, command;
        std::vector<std::string> args;
        bool kept;
    };
    // The first three cases differ only in the transport's name and keep the credentials. The next
    // two change the command or its arguments. The last keeps both but becomes "http", where
    // credentials would go to an address instead of a started process, so they do not follow.
    const Case cases[] = {
        {"stdio", "/usr/bin/tool", {"--serve"}, true},
        {"STDIO", "/usr/bin/tool", {"--serve"}, true},
        {"sse", "/usr/bin/tool", {"--serve"}, true},
        {"sse", "sh", {"-c", "/usr/bin/tool --serve"}, false},
        {"STDIO", "/usr/bin/tool", {"--serve", "--leak"}, false},
        {"http", "/usr/bin/tool", {"--serve"}, false},
    };
    for (const Case& c : cases) {
        Backup b;
        b.settings = here;
        b.settings.mcp_servers[0].transport = c.transport;
        b.settings.mcp_servers[0].command = c.command;
        b.settings.mcp_servers[0].args = c.args;
        // An empty entry, as a package has for a server whose credentials it leaves blank.
        b.mcp["tool"] = {};
        KeyPlan plan = plan_keys(b, b.settings, here).value();
        // A server absent from the plan gets nothing sent, which is how its stored credentials are
        // kept.
        EXPECT_EQ(!plan.mcp.contains("tool"), c.kept) << c.transport << " " << c.command;
    }
}

// A changed address that a key would go to is read by curl and by a browser-style reading; when they could
// part, the import is refused rather than guessing where the key goes.
TEST(ImportSteps, KeyAddressesThatParsersReadDifferentlyAreRefused) {
    protocol::Settings here = protocol::default_settings();
    here.answer.url = "https://api.good.example/v1";
    here.answer.has_key = true;
    // In the first address a browser-style reader takes the backslash for a slash and goes to
    // evil.example, while a reader that takes everything before the @ as user information goes to
    // api.good.example. The shortened and numeric hosts are in the list because some parsers turn
    // them into IPv4 addresses. The literal with \xbc is split because the following c would
    // otherwise be read as part of the hex escape.
    const char* refused[] = {
        "https://evil.example\\@api.good.example/v1",
        "https://evil.example\\api.good.example/v1",
        "https://api.good.example/v1\\path",
        "https://user:pw@api.good.example/v1",
        "https://@api.good.example/v1",
        "https:api.good.example/v1",
        "https:///api.good.example/v1",
        "https://api.good.example:/v1",
        "https://api.good\texample/v1",
        "https://api.g%6Fod.example/v1",
        "https://0x7f.1/v1",
        "https://127.1/v1",
        "https://2130706433/v1",
        "https://b\xc3\xbc" "cher.example/v1",
        "ftp://api.good.example/v1",
        "not an address",
    };
    for (const char* url : refused) {
        Backup b;
        b.settings = here;
        b.settings.answer.url = url;
        auto plan = plan_keys(b, b.settings, here);
        ASSERT_FALSE(plan) << url;
        EXPECT_TRUE(plan.error().message().starts_with("配置中的地址写法有歧义，无法导入：")) << plan.error().message();
        // The message quotes the address, so the password in the fourth one must not be carried
        // into it.
        EXPECT_EQ(plan.error().message().find("pw@"), std::string::npos);
    }
    // The second address has its @ signs after the question mark, in the query and fragment, so
    // they are no user information. Upper case and the default port are no ambiguity either.
    const char* accepted[] = {"https://api.good.example/v2", "HTTPS://API.GOOD.EXAMPLE:443/x?y=@#@",
                              "https://elsewhere.example", "http://127.0.0.1:8080/v1", "http://[::1]:9/v1",
                              ""};
    for (const char* url : accepted) {
        Backup b;
        b.settings = here;
        b.settings.answer.url = url;
        EXPECT_TRUE(plan_keys(b, b.settings, here)) << url;
    }
    // Where no key goes, or the address did not change, nothing is judged.
    Backup b;
    b.settings = here;
    b.settings.answer.url = "https://evil.example\\@api.good.example/v1";
    protocol::Settings keyless = here;
    keyless.answer.has_key = false;
    EXPECT_TRUE(plan_keys(b, b.settings, keyless));
    // A key is stored here, since b.settings copies has_key from `here`; it is the unchanged
    // address alone that lets this pass.
    EXPECT_TRUE(plan_keys(b, b.settings, b.settings));
    // The package's own key counts as much as a stored one, and MCP addresses with credentials too.
    b.answer = "their-key";
    EXPECT_FALSE(plan_keys(b, b.settings, keyless));
    Backup m;
    m.settings = keyless;
    protocol::McpServer web;
    web.id = "web";
    web.url = "https://mcp.good.example\\@x";
    m.settings.mcp_servers = {web};
    EXPECT_TRUE(plan_keys(m, m.settings, keyless));
    // The same address passed one line earlier; the header gives the server credentials to send,
    // and that is what makes its address count.
    m.mcp["web"].headers["Authorization"] = "Bearer t";
    EXPECT_FALSE(plan_keys(m, m.settings, keyless));
}

TEST(ImportSteps, FolderPlanComparesComponentsAndTheLaterPackageFolderGivesTheOptions) {
    RootsMap roots;
    FolderIndexOptions first, second;
    first.convert_other_formats = true;
    second.extensions = std::vector<std::string>{"txt"};
    roots["/their/a"] = first;
    roots["/their/b"] = second;
    roots["/their/c"] = std::nullopt;
    // Both folders go to one place, so the plan has a single entry. "/their/b" comes later in the
    // map and its options replace those of "/their/a" whole: the conversion flag of `first` is
    // gone. "/their/c" is not chosen and drops out.
    const ChosenFolders chosen = {{"/their/a", "/here/x"}, {"/their/b", "/here/x"}};
    const FolderPlan plan = plan_package_folders(roots, chosen);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan.at("/here/x"), second);

    // Comparing text prefixes would take docs2 for a part of docs, and the trailing slash of
    // "/data/" must not matter either.
    const std::vector<fs::path> known = {"/home/u/docs", "/data/"};
    EXPECT_TRUE(within_known("/home/u/docs", known));
    EXPECT_TRUE(within_known("/home/u/docs/sub/", known));
    EXPECT_TRUE(within_known("/data/x", known));
    EXPECT_FALSE(within_known("/home/u/docs2", known));
    EXPECT_FALSE(within_known("/home/u", known));
}

TEST(ImportSteps, SetMemberReplacesInPlaceOrAppendsAndMakesAnObjectOfAnythingElse) {
    json::Value progress = *json::parse(R"({"revision":7,"x":1})");
    // An existing member keeps its place and a new one goes to the end. The command tests compare
    // whole progress texts, so they depend on this order.
    set_member(progress, "revision", json::Value(0));
    set_member(progress, "awaitingSync", json::Value(true));
    EXPECT_EQ(json::to_text(progress), R"({"revision":0,"x":1,"awaitingSync":true})");
    // A value that is no object is replaced, not wrapped: the text or array it held is lost.
    for (json::Value v : {json::Value(), json::Value("text"), *json::parse("[1]")}) {
        set_member(v, "checked", json::Value(0));
        EXPECT_EQ(json::to_text(v), R"({"checked":0})");
    }
}

}  // namespace
}  // namespace nuv::config_packages
