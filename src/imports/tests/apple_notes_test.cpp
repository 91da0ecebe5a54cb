// Apple Notes queries and attachments on a session that the test prepares from a fixture Notes folder (the
// source itself is refused on this platform): the statement guard against hostile SQL, parameters and
// values, and attachments that must stay inside the Notes folder.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "src/imports/apple_notes.hpp"
#include "src/imports/files.hpp"
#include "src/imports/tests/support.hpp"

namespace nuv::imports::testing {
namespace {

// Runs a script of one or more statements. A failed ASSERT in a void helper leaves only this
// helper, so the calling test goes on and may show follow-up failures; the first one reported is
// the one to read. SQLite leaves the error pointer null on success, hence the fallback text.
void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// A Notes folder with a small NoteStore.sqlite and attachments.
fs::path make_notes_folder(const fs::path& root) {
    // Built below the test's root rather than as the root itself, so that secret.txt can lie
    // outside the Notes folder and still be removed with the fixture.
    const fs::path folder = root / "group.com.apple.notes";
    fs::create_directories(folder / "Accounts/ACC1/Media");
    fs::create_directories(folder / "Media");
    sqlite3* db = nullptr;
    sqlite3_open((folder / "NoteStore.sqlite").c_str(), &db);
    // Six rows, of which the folder list in the test below holds two: 1 (no type) and 3 (type 0).
    // Rows 2 and 6 carry the types 1 and 3, row 4 has no title, and row 5 has entity 9, which
    // z_primarykey names ICNote, not ICFolder. Changing a row here also changes the expected
    // answers of several queries.
    exec(db,
         "CREATE TABLE z_primarykey(z_ent INTEGER, z_name TEXT);"
         "INSERT INTO z_primarykey VALUES (14, 'ICFolder'), (9, 'ICNote');"
         "CREATE TABLE ziccloudsyncingobject(z_pk INTEGER PRIMARY KEY, z_ent INTEGER, ztitle2 TEXT, zfoldertype INTEGER);"
         "INSERT INTO ziccloudsyncingobject VALUES (1, 14, 'Work', NULL), (2, 14, 'Recently Deleted', 1),"
         " (3, 14, 'Alpha', 0), (4, 14, NULL, NULL), (5, 9, 'A note', NULL), (6, 14, 'Smart', 3);");
    // Closed before the folder is handed out, so no connection of the fixture is open when a
    // session copies the database.
    sqlite3_close(db);
    // The same name exists in the account's Media and in the top one with different text, so the
    // bytes read back tell which of the two was taken.
    std::ofstream(folder / "Accounts/ACC1/Media/pic.png") << "account copy";
    std::ofstream(folder / "Media/pic.png") << "top copy";
    std::ofstream(folder / "Media/top.png") << "top only";
    std::ofstream(root / "secret.txt") << "outside";
    // The link has an inside path but an outside target. The regular file of the same name in the
    // top Media would be a valid answer, so the test can tell a refusal from a quiet fallback to
    // the other copy.
    fs::create_symlink(root / "secret.txt", folder / "Accounts/ACC1/Media/escape.png");
    std::ofstream(folder / "Media/escape.png") << "inside";
    return folder;
}

TEST(AppleNotes, PreparingFailsClearlyWithoutTheDatabase) {
    Folder root("apple-missing");
    Imports imports(root.path());
    auto session = make_session(imports, NoteSource::Apple, root.path());
    ASSERT_TRUE(session);
    // The folder "nowhere" is never created. Making the session succeeds all the same; the missing
    // database shows up only in this step, with the system's error 2 in the text.
    auto prepared = prepare_apple_notes(**session, root.path() / "nowhere");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(error_to_string(prepared.error()), "无法读取 Apple Notes 数据文件：No such file or directory (os error 2)");
}

TEST(AppleNotes, QueriesAndAttachmentsOnAPreparedSession) {
    Folder root("apple");
    const fs::path notes = make_notes_folder(root.path());
    Harness h(root.path());
    h.run([&](Harness& h) {
        // The session goes through the registry of the running application, because the commands
        // below look it up there by its number.
        auto session = make_session(*registry(*h.app), NoteSource::Apple, root.path() / "kb");
        ASSERT_TRUE(session);
        auto folders = prepare_apple_notes(**session, notes);
        ASSERT_TRUE(folders) << error_to_string(folders.error());
        // Alpha comes before Work although its key is higher: the list is ordered by title, not by
        // key.
        EXPECT_EQ(json::to_text(*folders), R"([{"ID":3,"NAME":"Alpha"},{"ID":1,"NAME":"Work"}])");
        EXPECT_EQ((*session)->apple_folder, fs::canonical(notes));
        // The copy's path and bytes are taken while the test still owns the session; the insert
        // below moves it away, and after that it is reachable only by its number.
        const fs::path copy = (*session)->notes_copy();
        const std::string before = *read_file(copy);
        const std::uint64_t id = *registry(*h.app)->next_id();
        registry(*h.app)->insert(id, std::move(*session));

        // The SQL is quoted as a JSON string, but params is pasted in as it stands. It must
        // therefore be valid JSON text, which lets a case pass numbers, null or a boolean.
        auto query = [&](const std::string& sql, const std::string& params = "[]") {
            return h.invoke("query_apple_notes",
                            "{\"session\":" + std::to_string(id) + ",\"sql\":" + jstr(sql) + ",\"params\":" + params + "}");
        };
        struct Case {
            std::string sql;
            std::string params;
            std::string answer;  // the rows as JSON, or the failure text
        };
        // Some answers need a derivation. The bytes 00 ff 10 become AP8Q in Base64. 9e999
        // overflows to infinity, which JSON cannot hold, so it turns into null.
        // 18446744073709551615 is above the largest signed 64-bit integer and is bound as a real.
        // Of two columns with the same name the later value stays. In the row_number case LIKE
        // ignores letter case, so keys 5 and 3 match, and descending order numbers them 1 and 2.
        const std::vector<Case> cases = {
            // Accepted forms.
            {"select z_pk from ziccloudsyncingobject where z_pk < 3", "[]", R"([{"z_pk":1},{"z_pk":2}])"},
            {"\t\n  SELECT z_name FROM z_primarykey WHERE z_ent = ?", "[14]", R"([{"z_name":"ICFolder"}])"},
            {"SELECT 1 AS one;", "[]", R"([{"one":1}])"},
            {"SELECT 1 AS one; -- done", "[]", R"([{"one":1}])"},
            // Compiles, but is no plain SELECT.
            {"SELECT*FROM z_primarykey", "[]", "只允许读取备忘录数据库"},
            {"WITH x AS (SELECT 1) SELECT * FROM x", "[]", "只允许读取备忘录数据库"},
            {"-- c\nSELECT 1", "[]", "只允许读取备忘录数据库"},
            {"VALUES (1)", "[]", "只允许读取备忘录数据库"},
            {"", "[]", "只允许读取备忘录数据库"},
            {"SELEC 1", "[]", "near \"SELEC\": syntax error"},
            // Hostile statements.
            {"DELETE FROM z_primarykey", "[]", "只允许读取备忘录数据库"},
            {"UPDATE ziccloudsyncingobject SET ztitle2 = 'x'", "[]", "只允许读取备忘录数据库"},
            {"SELECT 1; DELETE FROM z_primarykey", "[]", "Multiple statements provided"},
            {"SELECT 1;\nATTACH DATABASE 'other.db' AS other", "[]", "Multiple statements provided"},
            {"ATTACH DATABASE 'other.db' AS other", "[]", "只允许读取备忘录数据库"},
            {"PRAGMA writable_schema = 1", "[]", "只允许读取备忘录数据库"},
            {"PRAGMA table_info(z_primarykey)", "[]", "只允许读取备忘录数据库"},
            {"SELECT load_extension('/tmp/nuv-no-such-extension')", "[]", "只允许读取备忘录数据库"},
            {"SELECT 1; SELECT load_extension('x')", "[]", "Multiple statements provided"},
            // Only value functions: what discloses pointers, reports on the library or is not a pure value is
            // refused, in any letter case.
            {"SELECT fts3_tokenizer('simple') AS p", "[]", "只允许读取备忘录数据库"},
            {"SELECT hex(FTS3_TOKENIZER('porter')) AS p", "[]", "只允许读取备忘录数据库"},
            {"SELECT fts3_tokenizer('x', x'4141414141414141') AS p", "[]", "只允许读取备忘录数据库"},
            {"SELECT random() AS r", "[]", "只允许读取备忘录数据库"},
            {"SELECT randomblob(8) AS r", "[]", "只允许读取备忘录数据库"},
            {"SELECT sqlite_version() AS v", "[]", "只允许读取备忘录数据库"},
            {"SELECT sqlite_compileoption_get(0) AS v", "[]", "只允许读取备忘录数据库"},
            {"SELECT changes() + total_changes() + last_insert_rowid() AS n", "[]", "只允许读取备忘录数据库"},
            {"SELECT z_name FROM z_primarykey WHERE z_name MATCH 'x'", "[]", "只允许读取备忘录数据库"},
            {"SELECT count(*) AS n, max(z_ent) AS m, group_concat(z_name, ',') AS g FROM z_primarykey", "[]",
             R"([{"n":2,"m":14,"g":"ICFolder,ICNote"}])"},
            {"SELECT z_pk, row_number() OVER (ORDER BY z_pk DESC) AS r FROM ziccloudsyncingobject WHERE "
             "ztitle2 LIKE 'a%' AND coalesce(zfoldertype, 0) = 0 AND LENGTH(ztitle2) > 1 ORDER BY z_pk DESC",
             "[]", R"([{"z_pk":5,"r":1},{"z_pk":3,"r":2}])"},
            {"SELECT datetime(0, 'unixepoch') AS d, '{\"a\":[7]}' ->> '$.a[0]' AS j, printf('%05.1f', 2.5) AS p, "
             "upper(substr('abc', 2)) AS s",
             "[]", R"([{"d":"1970-01-01 00:00:00","j":7,"p":"002.5","s":"BC"}])"},
            // Parameters.
            {"SELECT ? AS a", "[]", "Wrong number of parameters passed to query. Got 0, needed 1"},
            {"SELECT 1 AS a", "[1, 2]", "Wrong number of parameters passed to query. Got 1, needed 0"},
            {"SELECT ? AS a", "[true]", "Invalid SQL parameter"},
            {"SELECT ? AS a, ? AS b, ? AS c", "[null, 1.5, \"s\"]", R"([{"a":null,"b":1.5,"c":"s"}])"},
            {"SELECT ?1 AS v, typeof(?1) AS t", "[18446744073709551615]", R"([{"v":1.8446744073709552e19,"t":"real"}])"},
            {"SELECT typeof(?) AS t", "[-5]", R"([{"t":"integer"}])"},
            // Values.
            {"SELECT 1 AS a, 2 AS a", "[]", R"([{"a":2}])"},
            {"SELECT x'00ff10' AS b, 9e999 AS r, CAST(x'ff' AS TEXT) AS t", "[]", "[{\"b\":\"AP8Q\",\"r\":null,\"t\":\"\xEF\xBF\xBD\"}]"},
        };
        // The cases share one session and run in order, so a refused statement must leave it
        // usable for the next. Rows and failure texts both arrive in text, and EXPECT lets the
        // remaining cases run after a mismatch.
        for (const auto& c : cases) {
            auto a = query(c.sql, c.params);
            EXPECT_EQ(a.text, c.answer) << c.sql;
        }
        EXPECT_EQ(*read_file(copy), before);  // the copy is never changed

        auto attachment = [&](const std::string& account, const std::string& path) {
            return h.invoke("read_apple_attachment", "{\"session\":" + std::to_string(id) + ",\"account\":" + jstr(account) +
                                                         ",\"path\":" + jstr(path) + "}");
        };
        EXPECT_EQ(attachment("ACC1", "Media/pic.png").text, jstr(base64_encode(std::string_view("account copy"))));
        // The account folder has no top.png, so the lookup goes on to the Media folder at the top.
        EXPECT_EQ(attachment("ACC1", "Media/top.png").text, jstr(base64_encode(std::string_view("top only"))));
        EXPECT_EQ(attachment("ACC1", "Media/none.png").text, "找不到附件：Media/none.png");
        // The link in the account folder is found first and its target lies outside, which ends
        // the lookup: the top folder's file is not used instead.
        EXPECT_EQ(attachment("ACC1", "Media/escape.png").text, "附件位于备忘录文件夹之外");
        EXPECT_EQ(attachment("", "Media/pic.png").text, "导入文件路径无效");
        EXPECT_EQ(attachment("ACC1", "../secret.txt").text, "导入文件路径无效");
        // Joined below Accounts, this pair would lead to the test's root, where secret.txt really
        // exists. The refusal thus comes from the form of the path and not from a missing file.
        EXPECT_EQ(attachment("../..", "secret.txt").text, "导入文件路径无效");

        EXPECT_EQ(h.invoke("close_note_import", "{\"session\":" + std::to_string(id) + "}").text, "null");
        // Closing takes the number out of use, so a valid statement now gets the closed-session
        // text.
        EXPECT_EQ(query("SELECT 1").text, "导入已关闭");
    });
}

}  // namespace
}  // namespace nuv::imports::testing
