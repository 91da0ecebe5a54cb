/*
 * Drives save_site, delete_site and list_sites with JSON text against a real SQLite file in a
 * temporary folder, and mostly judges them by the listing that follows. The first two tests create
 * the tables with prepare_site_tables; the last starts without a database, because a missing file
 * or table is what it checks. Direct sqlite3 connections go behind the commands to read stored
 * cells or plant rows. The key file protect.key lies in the same folder and is renamed to make
 * stored seals unreadable and readable again.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "protocol/json/parse.hpp"
#include "protocol/json/write.hpp"
#include "src/publishing/sites.hpp"

namespace nuv::publishing {
namespace {

namespace fs = std::filesystem;

// The last test changes the label, then the first origin, and either change alone is refused.
const Caller MAIN{"main", "nuv://localhost", "nuv://localhost"};

struct SitesTest : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("nuv-sites-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Built before SetUp empties the folder, and kept while a test renames the key file. The tests
    // therefore count on the protector going back to the path for its key instead of holding one
    // from construction.
    SiteEnvironment env{dir, client::DataProtector(dir / "protect.key")};
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Any name other than the two tested here runs list_sites, which takes no arguments. The text
    // must be valid JSON because the parse result is dereferenced unchecked.
    Result<json::Value> call(std::string_view command, std::string_view args, const Caller& caller = MAIN) {
        json::CommandArgs a(command, *json::parse(args));
        if (command == "save_site") return save_site(a, caller, env);
        if (command == "delete_site") return delete_site(a, caller, env);
        return list_sites(caller, env);
    }
    // Use this only where the listing is expected to succeed. Comparing text pins the order of
    // members as well as their values.
    std::string list() { return json::to_text(*call("list_sites", "{}")); }
    // The raw cell, as another program reading the file would see it.
    std::string cell(const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open((dir / "nuv.sqlite").c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        std::string out = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)
                              ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "<none>";
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
};

// A number as settings and a string as progress show that both members take any kind of JSON
// value, not just objects.
constexpr std::string_view PUBLISHED =
    R"({"record":{"id":"p1","code":"ABCDEFGHJKLM","kind":"published","path":"/docs","owner":"secret-key","settings":5,"progress":"abc"}})";
// The members are in another order than the listing uses and credential is left out, so the round
// trip shows a fixed order and a null in its place.
constexpr std::string_view SUBSCRIBED =
    R"({"record":{"kind":"subscribed","id":"s1","code":"C2","localPath":"/sub","rssUrl":"https://x/rss","settings":{"a":[1,2]},"progress":1.5}})";

TEST_F(SitesTest, StartUpCreatesAPrivateDatabaseAndTheListRoundTrips) {
    ASSERT_TRUE(prepare_site_tables(dir));
    struct stat st{};
    ASSERT_EQ(::stat((dir / "nuv.sqlite").c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone, since
    // the file holds keys.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(prepare_site_tables(dir));  // a second start keeps what is there
    EXPECT_EQ(list(), "[]");

    ASSERT_TRUE(call("save_site", PUBLISHED));
    ASSERT_TRUE(call("save_site", SUBSCRIBED));
    // Published sites come before subscribed ones, and settings and progress return as JSON
    // values, not as quoted text.
    EXPECT_EQ(list(),
              R"([{"id":"p1","code":"ABCDEFGHJKLM","kind":"published","path":"/docs","owner":"secret-key","settings":5,"progress":"abc"},)"
              R"({"id":"s1","code":"C2","kind":"subscribed","localPath":"/sub","rssUrl":"https://x/rss","credential":null,"settings":{"a":[1,2]},"progress":1.5}])");
    // The management key is not in the file in the clear.
    EXPECT_EQ(cell("SELECT management_key FROM published_sites").find("secret-key"), std::string::npos);

    // An update keeps code and owner, replaces path, settings and progress.
    ASSERT_TRUE(call("save_site",
                     R"({"record":{"id":"p1","code":"OTHER","kind":"published","path":"/new","owner":"k2","settings":null,"progress":0}})")
                    .error().message().find("NOT NULL") != std::string::npos);
    // The same record with null settings has just failed on the NOT NULL column. An empty array is
    // a value, so this one is stored, while code OTHER and owner k2 are ignored because p1 already
    // exists.
    ASSERT_TRUE(call("save_site",
                     R"({"record":{"id":"p1","code":"OTHER","kind":"published","path":"/new","owner":"k2","settings":[],"progress":0}})"));
    auto listed = list();
    EXPECT_NE(listed.find(R"("code":"ABCDEFGHJKLM","kind":"published","path":"/new","owner":"secret-key","settings":[])"),
              std::string::npos) << listed;

    // A credential is stored sealed and listed as given; a subscription's code is unique.
    ASSERT_TRUE(call("save_site",
                     R"({"record":{"id":"s1","code":"C2","kind":"subscribed","localPath":"/sub","rssUrl":"r","credential":"read-secret","settings":1,"progress":1}})"));
    // s1 was first saved without a credential, so here an update fills an empty one; the owner of
    // a published site stayed as it was above.
    EXPECT_NE(list().find(R"("credential":"read-secret")"), std::string::npos);
    EXPECT_EQ(cell("SELECT read_credential FROM subscribed_sites").find("read-secret"), std::string::npos);
    // s2 is a new id, so this is an insert, and it meets the code C2 that s1 holds. SQLite's own
    // text reaches the caller.
    auto dup = call("save_site", R"({"record":{"id":"s2","code":"C2","kind":"subscribed","localPath":"/s","rssUrl":"r","settings":1,"progress":1}})");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message().find("UNIQUE"), std::string::npos);

    // Deleting from the other table removes nothing.
    ASSERT_TRUE(call("delete_site", R"({"id":"p1","published":false})"));
    EXPECT_NE(list().find(R"("id":"p1")"), std::string::npos);
    ASSERT_TRUE(call("delete_site", R"({"id":"p1","published":true})"));
    // Deleting an id that does not exist is a success, so a repeated delete does no harm.
    ASSERT_TRUE(call("delete_site", R"({"id":"nothing","published":true})"));
    EXPECT_EQ(list().find(R"("id":"p1")"), std::string::npos);
}

// A key sealed with a data-protection key that is not there (another machine, a new account, a lost file)
// fails neither the list nor a save: the record is listed without it and marked for re-entry, saving it back
// keeps what is stored, and a key entered again replaces it.
TEST_F(SitesTest, ARecordWhoseSealCannotBeOpenedIsListedForReentryAndLosesNothing) {
    ASSERT_TRUE(prepare_site_tables(dir));
    ASSERT_TRUE(call("save_site", PUBLISHED));
    ASSERT_TRUE(call("save_site",
                     R"({"record":{"id":"s1","code":"C2","kind":"subscribed","localPath":"/sub","rssUrl":"r","credential":"read-secret","settings":1,"progress":1}})"));
    // s2 has no credential at all, to set an absent key against one that cannot be read.
    ASSERT_TRUE(call("save_site",
                     R"({"record":{"id":"s2","code":"C3","kind":"subscribed","localPath":"/open","rssUrl":"r","settings":1,"progress":1}})"));
    // Taken while the key file is in place and compared at the end: readable records carry no
    // mark.
    const std::string listed = list();
    // Moved and not deleted, because putting it back later proves that the stored seals survived
    // the saves in between.
    fs::rename(dir / "protect.key", dir / "protect.key.away");

    // A key kept in the clear by an earlier version still reads.
    {
        sqlite3* db = nullptr;
        sqlite3_open((dir / "nuv.sqlite").c_str(), &db);
        // The values follow the column order id, code, key, path, settings, progress; the last two
        // are JSON text, so '1' is listed as the number 1.
        sqlite3_exec(db, "INSERT INTO published_sites VALUES ('p2','CLEAR','clear-key','/c','1','1')", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const std::string unreadable = list();
    // An unreadable owner is listed as "" and an unreadable credential as null, both with
    // keyNeedsReentry. s2 also lists null but has no mark, so the mark alone tells an unreadable
    // key from a missing one.
    EXPECT_EQ(unreadable,
              R"([{"id":"p1","code":"ABCDEFGHJKLM","kind":"published","path":"/docs","owner":"","settings":5,"progress":"abc","keyNeedsReentry":true},)"
              R"({"id":"p2","code":"CLEAR","kind":"published","path":"/c","owner":"clear-key","settings":1,"progress":1},)"
              R"({"id":"s1","code":"C2","kind":"subscribed","localPath":"/sub","rssUrl":"r","credential":null,"settings":1,"progress":1,"keyNeedsReentry":true},)"
              R"({"id":"s2","code":"C3","kind":"subscribed","localPath":"/open","rssUrl":"r","credential":null,"settings":1,"progress":1}])");

    // The interface saves the listed records back as they are, with new progress: the stored keys stay.
    ASSERT_TRUE(call("save_site",
                     R"({"record":{"id":"p1","code":"ABCDEFGHJKLM","kind":"published","path":"/docs","owner":"","settings":5,"progress":"moved on","keyNeedsReentry":true}})"));
    // A null credential here means "not entered", not "remove it": the seal stays in the row and
    // only the progress changes.
    ASSERT_TRUE(call("save_site",
                     R"({"record":{"id":"s1","code":"C2","kind":"subscribed","localPath":"/sub","rssUrl":"r","credential":null,"settings":1,"progress":2,"keyNeedsReentry":true}})"));
    // The clear key of p2 can be read, so the owner sent here is ignored although the old key file
    // is away.
    ASSERT_TRUE(call("save_site", R"({"record":{"id":"p2","code":"CLEAR","kind":"published","path":"/c","owner":"other","settings":1,"progress":1}})"));
    // fs::rename throws when its source is missing, so this line also needs a new protect.key to
    // have been made since the old one was moved away.
    fs::rename(dir / "protect.key", dir / "protect.key.new");
    fs::rename(dir / "protect.key.away", dir / "protect.key");
    // With the old key back, both seals open again and show the new progress: the saves updated
    // the rows without sealing over what they could not read.
    auto back = list();
    EXPECT_NE(back.find(R"("owner":"secret-key","settings":5,"progress":"moved on"})"), std::string::npos) << back;
    EXPECT_NE(back.find(R"("credential":"read-secret","settings":1,"progress":2})"), std::string::npos) << back;
    EXPECT_NE(back.find(R"("owner":"clear-key")"), std::string::npos) << back;  // a readable key is never replaced

    // Entered again where the old key is gone for good, the new key replaces the unreadable one.
    fs::rename(dir / "protect.key.new", dir / "protect.key");
    // A changed owner is normally ignored for an existing site. It is taken here because the
    // stored seal cannot be opened and the owner sent is not empty.
    ASSERT_TRUE(call("save_site",
                     R"({"record":{"id":"p1","code":"ABCDEFGHJKLM","kind":"published","path":"/docs","owner":"entered-again","settings":5,"progress":1}})"));
    ASSERT_TRUE(call("save_site",
                     R"({"record":{"id":"s1","code":"C2","kind":"subscribed","localPath":"/sub","rssUrl":"r","credential":"cred-again","settings":1,"progress":1}})"));
    const std::string reentered = list();
    EXPECT_NE(reentered.find(R"("owner":"entered-again")"), std::string::npos) << reentered;
    EXPECT_NE(reentered.find(R"("credential":"cred-again")"), std::string::npos) << reentered;
    // Once sealed with the present key, both records read normally and lose the mark.
    EXPECT_EQ(reentered.find("keyNeedsReentry"), std::string::npos) << reentered;
    EXPECT_EQ(listed.find("keyNeedsReentry"), std::string::npos);
}

TEST_F(SitesTest, RefusalsAndDatabaseErrors) {
    // No database file: the commands never create it.
    EXPECT_FALSE(call("list_sites", "{}"));
    // The failed listing must leave no empty file behind, which would look like a database without
    // tables.
    EXPECT_FALSE(fs::exists(dir / "nuv.sqlite"));
    {
        sqlite3* db = nullptr;
        // Opening and closing is enough to leave a database file with no tables in it.
        sqlite3_open((dir / "nuv.sqlite").c_str(), &db);
        sqlite3_close(db);
    }
    auto no_table = call("save_site", PUBLISHED);
    ASSERT_FALSE(no_table);
    EXPECT_EQ(no_table.error().message(), "no such table: published_sites");
    // `published` picks the table, so false leads to subscribed_sites.
    EXPECT_EQ(call("delete_site", R"({"id":"x","published":false})").error().message(), "no such table: subscribed_sites");

    // The calls above found no tables, yet these answers speak of access: the caller is checked
    // before the database is queried. The first caller has the wrong label, the second the right
    // label with a foreign origin.
    for (const Caller& other : {Caller{"quick-search", "nuv://localhost", "nuv://localhost"},
                                Caller{"main", "https://evil.example", "nuv://localhost"}})
        EXPECT_EQ(call("list_sites", "{}", other).error().message(), "无权访问网站记录");

    // published_sites is still missing, so this text shows that the record is checked before the
    // table is used.
    EXPECT_EQ(error_to_string(call("save_site", R"({"record":{"id":"a","kind":"published","path":"p","owner":"o","settings":1,"progress":1}})").error()),
              "invalid args `record` for command `save_site`: missing field `code`");
    // The JSON parser lets both ids through; the refusal comes from save_site when it reads the
    // record, so neither value silently wins.
    EXPECT_NE(error_to_string(call("save_site", R"({"record":{"id":"a","id":"b","code":"c","kind":"published","path":"p","owner":"o","settings":1,"progress":1}})").error())
                  .find("duplicate field `id`"), std::string::npos);

    // A cell that is not JSON is a read error of the listing.
    ASSERT_TRUE(call("list_sites", "{}"));
    {
        sqlite3* db = nullptr;
        sqlite3_open((dir / "nuv.sqlite").c_str(), &db);
        // Planted directly, with broken JSON in the settings column, because the commands take
        // settings as a parsed value and could not be given this text.
        sqlite3_exec(db, "INSERT INTO published_sites VALUES ('x','y','k','p','{not json','1')", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // One bad cell fails the whole listing, unlike an unreadable seal, whose record is still
    // listed with a mark.
    EXPECT_FALSE(call("list_sites", "{}"));
}

}  // namespace
}  // namespace nuv::publishing
