#include "core/file.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nuv::FileOptions;

struct Files : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("nuv-core-files-" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The names other than temporaries of the default naming (a file system without unnamed files leaves one
    // behind a writer that was killed).
    std::vector<std::string> visible_names() const {
        auto all = names();
        std::erase_if(all, [](const std::string& n) { return n.size() == 10 && n.starts_with(".tmp"); });
        return all;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
};

TEST_F(Files, ReplaceAndCreateLeaveOnlyTheTarget) {
    const fs::path t = dir / "notes.md";
    ASSERT_TRUE(nuv::replace_file(t, "first"));  // a new name
    EXPECT_EQ(read(t), "first");
    ASSERT_TRUE(nuv::replace_file(t, "second, longer than the first"));  // over an existing file
    EXPECT_EQ(read(t), "second, longer than the first");
    ASSERT_TRUE(nuv::replace_file(t, ""));
    EXPECT_EQ(read(t), "");
    EXPECT_EQ(names(), std::vector<std::string>{"notes.md"});

    // A new file never replaces one that is there.
    auto created = nuv::create_file(t, "other");
    ASSERT_TRUE(created);
    EXPECT_FALSE(*created);
    EXPECT_EQ(read(t), "");
    created = nuv::create_file(dir / "new.md", "new");
    ASSERT_TRUE(created);
    EXPECT_TRUE(*created);
    EXPECT_EQ(read(dir / "new.md"), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"new.md", "notes.md"}));
}

TEST_F(Files, OwnerOnlyFilesAreMadeSoAndReplacedFilesTakeTheNewMode) {
    const mode_t old = ::umask(022);
    put(dir / "shared.json", "{}");
    ::chmod((dir / "shared.json").c_str(), 0644);
    ASSERT_TRUE(nuv::replace_file(dir / "shared.json", "{\"key\":1}", FileOptions{.mode = 0600}));
    ASSERT_TRUE(nuv::replace_file(dir / "fresh.json", "{}", FileOptions{.mode = 0600}));
    ASSERT_TRUE(nuv::replace_file(dir / "plain.txt", "x"));
    ::umask(old);
    EXPECT_EQ(mode_of(dir / "shared.json"), 0600u);
    EXPECT_EQ(mode_of(dir / "fresh.json"), 0600u);
    EXPECT_EQ(mode_of(dir / "plain.txt"), 0644u);
}

TEST_F(Files, FailuresNameTheSystemErrorAndChangeNothing) {
    auto missing = nuv::replace_file(dir / "no" / "such" / "file", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    // A folder in the target's place: the rename refuses, the folder and its content stay.
    fs::create_directory(dir / "taken");
    put(dir / "taken" / "inside", "kept");
    auto over_folder = nuv::replace_file(dir / "taken", "x");
    ASSERT_FALSE(over_folder);
    EXPECT_EQ(over_folder.error().message(), "Is a directory (os error 21)");
    EXPECT_EQ(read(dir / "taken" / "inside"), "kept");
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});

    // The step of a streamed write that failed, for callers whose texts tell them apart.
    auto staged = nuv::StagedFile::open(dir / "taken");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write("x"));
    auto placed = staged->commit();
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().step, nuv::FileFailure::Place);
    EXPECT_EQ(placed.error().code, EISDIR);
}

TEST_F(Files, AnAbandonedWriteLeavesNothing) {
    put(dir / "a.txt", "old");
    {
        auto staged = nuv::StagedFile::open(dir / "a.txt");
        ASSERT_TRUE(staged);
        ASSERT_TRUE(staged->write("new"));
    }
    EXPECT_EQ(read(dir / "a.txt"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
}

// The file system refuses the write halfway (here the process's file size limit, as a full disk would): the
// old file stays whole, no new file appears and no temporary survives.
TEST_F(Files, AWriteThatFailsMidwayLeavesTheOldFileWhole) {
    const fs::path t = dir / "document.md";
    const std::string old(100'000, 'o');
    put(t, old);
    const auto write_beyond_the_limit = [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string big(1 << 20, 'n');
        auto replaced = nuv::replace_file(t, big);
        auto created = nuv::create_file(dir / "new.md", big);
        const std::string_view why = "File too large (os error 27)";
        std::_Exit(!replaced && replaced.error().message() == why && !created && created.error().message() == why ? 0 : 1);
    };
    EXPECT_EXIT(write_beyond_the_limit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read(t), old);
    EXPECT_EQ(names(), std::vector<std::string>{"document.md"});
}

// A writer killed after its bytes are written and before they are put in place (a crash): the old file is
// whole, nothing new shows under a visible name, and the next write goes through.
TEST_F(Files, AWriterKilledBetweenWriteAndRenameLeavesTheOldFileWhole) {
    const fs::path t = dir / "settings.json";
    put(t, "{\"old\":true}");
    for (bool replacing : {true, false}) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            auto staged = nuv::StagedFile::open(replacing ? t : dir / "fresh.json");
            if (!staged || !staged->write(std::string(1 << 20, 'n'))) std::_Exit(1);
            (void)::write(ready[1], "w", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(visible_names(), std::vector<std::string>{"settings.json"});  // while it waits
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(read(t), "{\"old\":true}");
        EXPECT_EQ(visible_names(), std::vector<std::string>{"settings.json"});
    }
    // What a killed writer may have left under a temporary name is no longer locked: it is swept.
    nuv::remove_abandoned_temporaries(dir, FileOptions{});
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
    ASSERT_TRUE(nuv::replace_file(t, "{\"new\":true}"));
    EXPECT_EQ(read(t), "{\"new\":true}");
}

TEST_F(Files, OnlyUnlockedTemporariesOfTheNamingAreSwept) {
    const FileOptions naming{.temporary_prefix = ".pkg-", .temporary_suffix = ".tmp"};
    put(dir / ".pkg-Ab12Cd.tmp", "left by a crash");
    put(dir / ".pkg-Zz99Yy.tmp", "being written");
    put(dir / ".pkg-short.tmp", "not of the naming");
    put(dir / ".tmpAb12Cd", "another naming");
    const int busy = ::open((dir / ".pkg-Zz99Yy.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    nuv::remove_abandoned_temporaries(dir, naming);
    ::close(busy);
    EXPECT_EQ(names(), (std::vector<std::string>{".pkg-Zz99Yy.tmp", ".pkg-short.tmp", ".tmpAb12Cd"}));
}

// One file recognised by its caller: removed only when nobody holds its lock, and only a regular file.
TEST_F(Files, AnAbandonedTemporaryIsRemovedOnlyWhenUnlocked) {
    put(dir / ".a.md.Ab12Cd.tmp", "left");
    put(dir / ".b.md.Zz99Yy.tmp", "being written");
    fs::create_directory(dir / ".c.md.Qq11Ww.tmp");
    const int busy = ::open((dir / ".b.md.Zz99Yy.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    EXPECT_TRUE(nuv::remove_abandoned_temporary(dir / ".a.md.Ab12Cd.tmp"));
    EXPECT_FALSE(nuv::remove_abandoned_temporary(dir / ".b.md.Zz99Yy.tmp"));
    EXPECT_FALSE(nuv::remove_abandoned_temporary(dir / ".c.md.Qq11Ww.tmp"));
    EXPECT_FALSE(nuv::remove_abandoned_temporary(dir / ".gone.tmp"));
    ::close(busy);
    EXPECT_EQ(names(), (std::vector<std::string>{".b.md.Zz99Yy.tmp", ".c.md.Qq11Ww.tmp"}));
}

// A file staged in a folder given by its descriptor lands in that folder, even when the folder's path has
// meanwhile been moved and replaced by a link elsewhere; a taken name is refused there.
TEST_F(Files, AFileStagedInAnOpenFolderLandsInThatFolder) {
    fs::create_directory(dir / "upload");
    fs::create_directory(dir / "elsewhere");
    put(dir / "upload" / "taken.md", "kept");
    const int folder = ::open((dir / "upload").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const char* name : {"new.md", "taken.md", "dropped.md"}) {
        auto staged = nuv::StagedFile::open_in(folder, name, FileOptions{.mode = 0644, .temporary_prefix = ".up-"});
        ASSERT_TRUE(staged);
        ASSERT_TRUE(staged->write(std::string("bytes of ") + name));
        if (std::string_view(name) == "new.md") {
            fs::rename(dir / "upload", dir / "moved");
            fs::create_directory_symlink(dir / "elsewhere", dir / "upload");
        }
        if (std::string_view(name) == "dropped.md") continue;  // abandoned
        auto placed = staged->commit_new();
        ASSERT_TRUE(placed);
        EXPECT_EQ(*placed, std::string_view(name) == "new.md") << name;
    }
    ::close(folder);
    EXPECT_EQ(read(dir / "moved" / "new.md"), "bytes of new.md");
    EXPECT_EQ(read(dir / "moved" / "taken.md"), "kept");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    std::vector<std::string> moved;
    for (const auto& e : fs::directory_iterator(dir / "moved")) moved.push_back(e.path().filename().string());
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<std::string>{"new.md", "taken.md"}));
}

TEST(OsError, IsTheSystemTextWithItsNumber) {
    EXPECT_EQ(nuv::os_error(ENOENT).message(), "No such file or directory (os error 2)");
    EXPECT_EQ(nuv::os_error(std::error_code(EACCES, std::system_category())).message(),
              "Permission denied (os error 13)");
}

}  // namespace
