// The folder picker on a temporary tree: which entries a listing shows and in what order, canonical paths,
// parents, refusals; the quick locations from the well-known folders and a mount table.

#include "src/app/tests/harness.hpp"

#include <unistd.h>

#include <fstream>

#include "protocol/json/parse.hpp"
#include "protocol/json/text.hpp"
#include "src/library/folder_picker.hpp"

namespace nuv::app::testing {
namespace {

// Reads the folder names out of a command's JSON answer, in the order the answer gives them. Both
// lookups are dereferenced unchecked, so the value must hold a "folders" array whose entries carry
// a string "name".
std::vector<std::string> names(const json::Value& listing) {
    std::vector<std::string> out;
    for (const json::Value& f : listing.find("folders")->as_array()) out.emplace_back(f.find("name")->as_string());
    return out;
}
// The same for the library's own result, so that direct calls and calls through the dispatcher are
// checked alike.
std::vector<std::string> names(const library::FolderListing& listing) {
    std::vector<std::string> out;
    for (const library::FolderEntry& f : listing.folders) out.push_back(f.name);
    return out;
}

TEST(BrowseFolders, ListsFoldersOnlyInCodePointOrderOfTheirLowerCaseNames) {
    Folder root("browse");
    const fs::path top = root.path() / "top";
    // The names each try a rule: digits, the underscore and mixed case try the order, the leading
    // dot tries hiding, Ärger tries folding outside ASCII, and the last name is not valid UTF-8.
    for (const char* name : {"beta", "Alpha", "10", "2", "_tmp", "zeta", "Ärger", "alpha", ".git", "zz-locked",
                             "\xff\xfe"})
        fs::create_directories(top / name);
    std::ofstream(top / "file.txt") << "x";
    std::ofstream(top / "Beta.md") << "x";
    std::ofstream(top / "beta" / "inside.txt") << "x";
    // Neither link may appear in the listing below, not even this one, whose target is a folder.
    fs::create_symlink(top / "beta", top / "link-to-beta");
    fs::create_symlink(root.path() / "nowhere", top / "dangling");
    // A folder without permissions is still named by its parent's listing; only listing the folder
    // itself fails, which is tried further down.
    fs::permissions(top / "zz-locked", fs::perms::none);
    const fs::path home = root.path();

    auto listing = library::browse_folders(top.string(), false, home);
    ASSERT_TRUE(listing) << error_to_string(listing.error());
    auto got = names(*listing);
    // Eleven folders were made and .git is hidden, which leaves ten. The two files and the two
    // links add nothing.
    ASSERT_EQ(got.size(), 10u);
    // Alpha and alpha fold alike: they keep the order the directory gave them.
    EXPECT_TRUE((got[3] == "Alpha" && got[4] == "alpha") || (got[3] == "alpha" && got[4] == "Alpha"));
    // Blanking both slots lets the whole vector be compared without depending on the directory's
    // own order.
    got[3] = got[4] = "";
    // Names compare by code point, not by number, so "10" comes before "2". The underscore (0x5F)
    // precedes "alpha" only because the upper-case A (0x41) was folded to a (0x61) first. Ärger
    // folds to ä, which lies beyond z, and each invalid byte is shown as U+FFFD, which sorts last
    // here.
    EXPECT_EQ(got, (std::vector<std::string>{"10", "2", "_tmp", "", "", "beta", "zeta", "zz-locked", "Ärger",
                                             "\xEF\xBF\xBD\xEF\xBF\xBD"}));
    EXPECT_EQ(listing->path, top.string());
    EXPECT_EQ(listing->parent, root.path().string());
    EXPECT_EQ(listing->home, home.string());
    EXPECT_EQ(listing->folders[0].path, (top / "10").string());

    // A folder that holds only a file gives an empty list, not an error. The JSON text also fixes
    // the order of the keys and an empty array for "folders".
    auto only_files = library::browse_folders((top / "beta").string(), false, home);
    ASSERT_TRUE(only_files);
    EXPECT_TRUE(only_files->folders.empty());
    EXPECT_EQ(json::to_text(*only_files), R"({"path":)" + json::to_text(json::Value((top / "beta").string())) +
                                              R"(,"parent":)" + json::to_text(json::Value(top.string())) +
                                              R"(,"home":)" + json::to_text(json::Value(home.string())) +
                                              R"(,"folders":[]})");

    // With hidden folders shown, .git leads because the dot (0x2E) lies below the digit 1 (0x31).
    auto hidden = library::browse_folders(top.string(), true, home);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(names(*hidden).front(), ".git");

    // A folder reached through a link is listed under its own path; no path is the home folder.
    fs::create_symlink(top, root.path() / "via-link");
    auto linked = library::browse_folders((root.path() / "via-link").string(), false, home);
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->path, top.string());
    auto at_home = library::browse_folders(std::nullopt, false, top);
    ASSERT_TRUE(at_home);
    EXPECT_EQ(at_home->path, top.string());
    auto at_root = library::browse_folders("/", false, home);
    ASSERT_TRUE(at_root);
    // The root has no parent: the field is empty in the result and written as an explicit null in
    // the JSON, not left out.
    EXPECT_FALSE(at_root->parent);
    EXPECT_NE(json::to_text(*at_root).find(R"("parent":null)"), std::string::npos);

    // A call that must fail: the path asked for, the home folder handed in, and the exact error
    // text.
    struct Refusal {
        std::optional<std::string> path;
        std::optional<fs::path> home;
        std::string text;
    };
    // The first row fails for want of a home folder although its path is good. An empty string is
    // refused as not absolute, unlike an absent path, which means home. A leading space is not
    // trimmed, so that path no longer starts with a slash. A dangling link reports its target as
    // missing.
    const Refusal refusals[] = {
        {top.string(), std::nullopt, "无法获取用户目录"},
        {"relative/folder", home, "文件夹路径必须是完整路径"},
        {"", home, "文件夹路径必须是完整路径"},
        {" " + top.string(), home, "文件夹路径必须是完整路径"},
        {(top / "missing").string(), home, "No such file or directory (os error 2)"},
        {(top / "file.txt").string(), home, "Not a directory (os error 20)"},
        {(top / "dangling").string(), home, "No such file or directory (os error 2)"},
    };
    for (const Refusal& r : refusals) {
        auto refused = library::browse_folders(r.path, false, r.home);
        ASSERT_FALSE(refused) << r.path.value_or("(none)");
        EXPECT_EQ(error_to_string(refused.error()), r.text);
    }
    if (::geteuid() != 0) {  // the superuser reads any folder
        auto locked = library::browse_folders((top / "zz-locked").string(), false, home);
        ASSERT_FALSE(locked);
        EXPECT_EQ(error_to_string(locked.error()), "Permission denied (os error 13)");
    }
    // Gives the owner back the rights removed above, so that the folder can be entered again from
    // here on.
    fs::permissions(top / "zz-locked", fs::perms::owner_all);
}

TEST(BrowseFolders, LowerCaseKeyMapsFullyWithFinalSigma) {
    // A capital sigma that ends a word after another letter becomes ς. At the start of a word, or
    // standing alone as in the next two checks, it becomes σ.
    EXPECT_EQ(library::lower_case_key("ΟΔΟΣ"), "οδος");
    EXPECT_EQ(library::lower_case_key("ΣΑ"), "σα");
    EXPECT_EQ(library::lower_case_key("Σ"), "σ");
    EXPECT_EQ(library::lower_case_key("İx"), "i\xCC\x87x");
    EXPECT_EQ(library::lower_case_key("ÄRGER Zeta"), "ärger zeta");
}

TEST(FolderLocations, PlacesAndVolumes) {
    Folder root("locations");
    library::LocationSources s;
    s.home = root.path();
    s.desktop = root.path();  // a desktop that is the home folder itself is listed once
    s.documents = root.path() / "Documents";
    s.downloads = root.path() / "Downloads";  // not there
    fs::create_directories(*s.documents);
    // In each row the third field is the device number and the fifth the mount point; the file
    // system type and the device follow the lone dash. A space in a mount point is written as
    // \040. The proc, tmpfs and autofs rows, the second row for the USB mount point and the
    // unparsable last line give no volume, so eleven lines leave six volumes.
    s.mount_table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:25 / /proc rw - proc proc rw\n"
        "31 22 0:26 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "40 22 8:17 / /media/u/USB\\040KEY rw shared:5 - vfat /dev/sdb1 rw\n"
        "41 22 11:0 / /run/media/u/CD rw - iso9660 /dev/sr0 ro\n"
        "42 22 0:50 / /mnt/share rw - cifs //server/share rw\n"
        "43 22 0:51 / /home/u/remote rw - nfs4 server:/x rw\n"
        "44 22 8:33 / /mnt/blank rw - ext4 /dev/sdc1 rw\n"
        "45 22 0:52 / /mnt/auto rw - autofs systemd-1 rw\n"
        "46 22 8:17 / /media/u/USB\\040KEY rw - vfat /dev/sdb1 rw\n"
        "garbage\n";
    // Labels are asked for by device. A label of blanks counts as none, so /mnt/blank appears
    // without a name, as do the two network shares, for which this returns nothing.
    s.label_of = [](const std::string& device) -> std::optional<std::string> {
        if (device == "/dev/sda1") return "System";
        if (device == "/dev/sdb1") return "USB KEY";
        if (device == "/dev/sr0") return "DISC";
        if (device == "/dev/sdc1") return "   ";
        return std::nullopt;
    };
    // The question is put with the device number, here that of the USB row. The disc is reported
    // as optical although this answers false for 11:0.
    s.removable = [](const std::string& mm) { return mm == "8:17"; };
    const std::string home = json::to_text(json::Value(root.path().string()));
    const std::string documents = json::to_text(json::Value((root.path() / "Documents").string()));
    // Volumes come out sorted by mount point, not in table order: /home/u/remote stands second
    // although its row comes after those of the stick, the disc and the share. Downloads is absent
    // because its folder does not exist.
    EXPECT_EQ(json::to_text(library::folder_locations(s)),
              R"({"places":[{"kind":"home","path":)" + home + R"(},{"kind":"documents","path":)" + documents +
                  R"(}],"volumes":[{"kind":"fixed","path":"/","name":"System"},)"
                  R"({"kind":"network","path":"/home/u/remote"},)"
                  R"({"kind":"removable","path":"/media/u/USB KEY","name":"USB KEY"},)"
                  R"({"kind":"fixed","path":"/mnt/blank"},{"kind":"network","path":"/mnt/share"},)"
                  R"({"kind":"optical","path":"/run/media/u/CD","name":"DISC"}]})");
}

TEST(FolderPickerCommands, ThroughTheDispatcher) {
    Folder root("picker");
    Harness h(root.path());
    fs::create_directories(h.home / "Projects");
    fs::create_directories(h.home / ".config");
    // The trailing slash makes the desktop the home folder spelled differently, which must still
    // be recognised as the same place. The file has to exist before the locations are asked for.
    std::ofstream(h.home / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOWNLOAD_DIR=\"$HOME/Projects\"\n";
    h.run([](Harness& h) {
        auto listing = h.invoke("browse_folders", R"({"path":null,"showHidden":false})");
        ASSERT_TRUE(listing.ok) << listing.text;
        auto v = json::parse(listing.text, json::ParseOptions{json::Duplicates::Keep, false});
        ASSERT_TRUE(v);
        EXPECT_EQ(v->find("home")->as_string(), h.home.string());
        auto found = names(*v);
        // Looks for single names instead of comparing the whole list, so other folders in the
        // harness's home do not matter.
        EXPECT_NE(std::find(found.begin(), found.end(), "Projects"), found.end());
        EXPECT_EQ(std::find(found.begin(), found.end(), ".config"), found.end());
        EXPECT_EQ(h.invoke("browse_folders", R"({"path":"x"})").text,
                  "invalid args `showHidden` for command `browse_folders`: command browse_folders missing required key "
                  "showHidden");
        EXPECT_EQ(h.invoke("browse_folders", R"({"path":5,"showHidden":true})").text,
                  "invalid args `path` for command `browse_folders`: invalid type: integer `5`, expected a string");
        EXPECT_EQ(h.invoke("browse_folders", R"({"path":"Projects","showHidden":true})").text, "文件夹路径必须是完整路径");

        // The command takes no arguments, and an unknown one is ignored.
        auto locations = h.invoke("folder_locations", R"({"x":1})");
        ASSERT_TRUE(locations.ok) << locations.text;
        auto l = json::parse(locations.text, json::ParseOptions{json::Duplicates::Keep, false});
        ASSERT_TRUE(l);
        const auto& places = l->find("places")->as_array();
        ASSERT_EQ(places.size(), 3u);  // the desktop is the home folder itself
        EXPECT_EQ(json::to_text(places[0]), R"({"kind":"home","path":)" + json::to_text(json::Value(h.home.string())) + "}");
        EXPECT_EQ(places[1].find("kind")->as_string(), "documents");
        EXPECT_EQ(places[2].find("path")->as_string(), (h.home / "Projects").string());
        // The root mount point sorts before any other absolute path, so it must be the first
        // volume.
        EXPECT_EQ(l->find("volumes")->as_array().front().find("path")->as_string(), "/");
    });
}

TEST(ChooseFolder, AnswersTheCanonicalPathOrNothing) {
    Folder root("choose");
    fs::create_directories(root.path() / "a b" / "inner");
    fs::create_symlink(root.path() / "a b", root.path() / "link");
    Harness h(root.path());
    h.run([&](Harness& h) {
        auto& dialogs = h.shell->dialogs();
        using Answer = shell::headless::ScriptedDialogs::FileAnswer;
        // An empty list of files stands for a cancelled dialog. That is a success without a value,
        // distinct from the failure at the end of this test.
        dialogs.queue_file_answer(Answer(std::vector<std::string>{}));
        auto cancelled = library::choose_folder(dialogs, "");
        ASSERT_TRUE(cancelled);
        EXPECT_FALSE(*cancelled);
        EXPECT_EQ(dialogs.calls().back().file.title, "");
        EXPECT_FALSE(dialogs.calls().back().file.multiple);

        const std::string target = (root.path() / "a b").string();
        // A link resolves to its target and a file URL is decoded, so %20 becomes a space. Another
        // scheme, or a file URL that names a host, is no local path. A local path must also exist,
        // since making it canonical fails otherwise.
        const std::pair<std::string, std::string> answers[] = {
            {(root.path() / "link").string(), target},
            {"file://" + (root.path() / "a%20b" / "inner").string(), target + "/inner"},
            {"https://example.org/a", "URL is not a valid path"},
            {"file://server/share", "URL is not a valid path"},
            {(root.path() / "gone").string(), "No such file or directory (os error 2)"},
        };
        for (const auto& [chosen, expected] : answers) {
            dialogs.queue_file_answer(Answer(std::vector<std::string>{chosen}));
            auto r = library::choose_folder(dialogs, "选择交付目录");
            // Folds the three possible outcomes into one string, so a wrongly empty result shows
            // up as "(none)".
            EXPECT_EQ(r ? r->value_or("(none)") : error_to_string(r.error()), expected) << chosen;
        }
        EXPECT_EQ(dialogs.calls().back().file.title, "选择交付目录");
        // A failure of the dialog itself passes through with its text unchanged.
        dialogs.queue_file_answer(Answer(Error("对话框不可用")));
        auto failed = library::choose_folder(dialogs, "t");
        ASSERT_FALSE(failed);
        EXPECT_EQ(error_to_string(failed.error()), "对话框不可用");
    });
}

}  // namespace
}  // namespace nuv::app::testing
