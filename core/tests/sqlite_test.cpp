/*
 * Exercises the SQLite wrapper on real database files: opening and file rights, the cycle of
 * prepare, bind, step and reset, the ending of a transaction, and backup. The tests share a folder
 * named after the process id, so the fixture empties it before each test and removes it
 * afterwards. Failures are compared as whole strings; where the failing step and its codes matter,
 * the database is opened with tagged as its wording, otherwise the default text applies.
 */
#include "core/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nuv::sqlite::Database;

struct Sqlite : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("nuv-core-sqlite-" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

// The words a user of the wrapper gives its failures: the step, SQLite's code and text.
nuv::Error tagged(const nuv::sqlite::Failure& f) {
    return nuv::Error(f.what + " [" + std::to_string(f.code) + "/" + std::to_string(f.system) + "] " + f.message);
}

TEST_F(Sqlite, AWrittenFileIsTheOwnersAloneAndAReadOnlyOneIsNeverMade) {
    // Under mask 022 a file made with mode 0644 would keep its read bits for group and others, so
    // the 0600 expected below cannot come from the mask. The old mask is put back before an
    // assertion can leave the test.
    const mode_t old = ::umask(022);
    auto db = Database::open(dir / "a.sqlite", {});
    ::umask(old);
    ASSERT_TRUE(db) << nuv::error_to_string(db.error());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Creation is ruled out in two ways, by read-only access and by create = false under the
    // default access. Both must give the same failure and leave no file behind.
    for (const Database::Options& o : {Database::Options{.access = Database::Access::ReadOnly, .wording = tagged},
                                       Database::Options{.create = false, .wording = tagged}}) {
        auto missing = Database::open(dir / "missing.sqlite", o);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(),
                  "open " + (dir / "missing.sqlite").string() + " [14/0] unable to open database file");
        EXPECT_FALSE(fs::exists(dir / "missing.sqlite"));
    }
    // A file that cannot be made: the system's text, plainly worded as "… (os error N)".
    auto nowhere = Database::open(dir / "no" / "such.sqlite", {});
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().message(), "No such file or directory (os error 2)");
}

TEST_F(Sqlite, StatementsBindReadAndReportEachFailedStep) {
    auto db = Database::open(dir / "a.sqlite", {.wording = tagged});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t (a, b, c, d)"));
    auto insert = db->prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(insert);
    // Arguments fill ?1 upwards in order, and the empty optional is stored as NULL, which the
    // first row read below confirms.
    ASSERT_TRUE(insert->bind_all(std::string("text"), std::int64_t{-7}, 1.5, std::optional<std::string>{}).run());
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    insert->reset();
    // The explicit length 3 keeps the zero byte and the "b"; built from the bare literal, the view
    // would end after "a". The true is stored as the integer 1.
    ASSERT_TRUE(insert->bind_all(std::string_view("a\0b", 3), true, 2, std::optional<std::string>("x")).run());
    EXPECT_EQ(db->last_insert_id(), 2);
    EXPECT_EQ(db->changes(), 1);

    auto blob = db->prepare("INSERT INTO t VALUES (x'00ff', NULL, NULL, NULL)");
    ASSERT_TRUE(blob && blob->run());
    auto rows = db->prepare("SELECT a, b, c, d FROM t ORDER BY rowid");
    ASSERT_TRUE(rows);
    // The outer result tells whether the step worked, the inner bool whether there is a row; after
    // the third row it is false.
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(rows->type(0), SQLITE_TEXT);
    EXPECT_EQ(rows->text(0), "text");
    EXPECT_EQ(rows->integer(1), -7);
    EXPECT_EQ(rows->real(2), 1.5);
    EXPECT_TRUE(rows->is_null(3));
    EXPECT_EQ(rows->optional_text(3), std::nullopt);
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(rows->text(0), std::string("a\0b", 3));
    EXPECT_EQ(rows->integer(1), 1);
    EXPECT_EQ(rows->optional_text(3), "x");
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(rows->type(0), SQLITE_BLOB);
    EXPECT_EQ(rows->text(0), std::string("\0\xff", 2));
    EXPECT_FALSE(*rows->step());

    // A failed bind (a text beyond the connection's limit) is reported by the step that would have run
    // without it; a parameter the statement does not have is left out.
    auto select = db->prepare("SELECT a FROM t WHERE b = ?1");
    ASSERT_TRUE(select);
    // Nine characters against a limit of eight make the first bind fail. The limit belongs to the
    // connection, so it is raised again before the statement is reused.
    sqlite3_limit(db->handle(), SQLITE_LIMIT_LENGTH, 8);
    auto bound = select->bind(1, std::string(9, 'x')).bind(2, "beyond").step();
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message(), "bind [18/0] string or blob too big");
    sqlite3_limit(db->handle(), SQLITE_LIMIT_LENGTH, 1'000'000'000);
    select->reset();
    // The earlier bind failure must be gone after the reset. The value 1 matches the second row,
    // whose b was bound as true.
    auto again = select->bind(1, 1).bind(2, "beyond").step();
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again);

    auto bad = db->prepare("SELECT a FROM nowhere");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "prepare [1/0] no such table: nowhere");
    // The index itself can be built, since SQLite lets NULL repeat in a unique index and "x"
    // occurs once in d. The insert after it then adds a second "x" and fails, so the error comes
    // from the later statement of the one exec.
    auto unique = db->exec("CREATE UNIQUE INDEX u ON t (d); INSERT INTO t VALUES (1, 1, 1, 'x')");
    ASSERT_FALSE(unique);
    EXPECT_EQ(unique.error().message(), "exec [19/0] UNIQUE constraint failed: t.d");
}

TEST_F(Sqlite, ATransactionEndsByRule) {
    auto db = Database::open(dir / "a.sqlite", {});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t (a)"));
    auto count = [&] {
        auto st = db->prepare("SELECT count(*) FROM t");
        return st && *st->step() ? st->integer(0) : -1;
    };
    EXPECT_TRUE(nuv::sqlite::finish_transaction(*db, true));  // none open: nothing to do
    // Rolling back comes first so that the counts tell the cases apart: 0 rows after the rollback,
    // 1 after the commit. In the reverse order the table would hold 1 row both times.
    for (bool commit : {false, true}) {
        ASSERT_TRUE(db->exec("BEGIN IMMEDIATE"));
        ASSERT_FALSE(db->autocommit());
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)"));
        EXPECT_TRUE(nuv::sqlite::finish_transaction(*db, commit));
        EXPECT_TRUE(db->autocommit());
        EXPECT_EQ(count(), commit ? 1 : 0);
    }
    // A copy made while in use holds what was committed.
    ASSERT_TRUE(db->backup_to(dir / "copy.sqlite"));
    // The copy is read through a connection of its own, so the count comes from the copied file.
    auto copy = Database::open(dir / "copy.sqlite", {.access = Database::Access::ReadOnly});
    ASSERT_TRUE(copy);
    auto st = copy->prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(st->integer(0), 1);
    auto damage = copy->damage();
    ASSERT_TRUE(damage);
    EXPECT_EQ(*damage, "");
}

}  // namespace
