/*
 * Checks the command table against itself, against the signatures of the feature modules and
 * through lookup by name. The tests only read the table, so they share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <set>

#include "src/app/commands.hpp"
#include "src/features.hpp"

namespace nuv::app {
namespace {

TEST(CommandTable, HoldsEachOfTheCommandsOnceWithItsWayOfRunning) {
    const auto& table = command_table();
    // Adding or removing a command means changing this count, and the one below as well when the
    // command is synchronous.
    EXPECT_EQ(table.size(), 142u);
    std::set<std::string_view> names;
    std::size_t sync_rows = 0;
    for (const CommandRow& row : table) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // The function for a row's way of running must be set, and a function set for the other
        // way fails too.
        EXPECT_EQ(row.run == Run::Sync, static_cast<bool>(row.sync)) << row.name;
        EXPECT_EQ(row.run == Run::Async, static_cast<bool>(row.async)) << row.name;
        if (row.run == Run::Sync) ++sync_rows;
    }
    EXPECT_EQ(sync_rows, 25u);
}

// The interface's wrappers are written from the signatures: each row has exactly one, and no signature names a
// command that the table lacks.
TEST(CommandTable, EveryRowHasOneSignature) {
    // Multisets keep duplicates: a command signed twice counts 2 here against 1 in the table,
    // which a plain set would hide.
    std::multiset<std::string_view> signed_names;
    [&]<class... M>(ModuleList<M...>) {
        (apply_pack([&](const auto&... s) { (signed_names.insert(s.name), ...); }, M::SIGNATURES), ...);
    }(FeatureModules{});
    std::multiset<std::string_view> rows;
    for (const CommandRow& row : command_table()) rows.insert(row.name);
    EXPECT_EQ(signed_names, rows);
}

TEST(CommandTable, MatchesNamesExactly) {
    for (const char* name : {"list_sites ", "List_sites", "list_site", "get_access", "web_library",
                             "create_web_folder", "", "plugin:window|close"})
        EXPECT_EQ(find_command(name), nullptr) << name;
    // Without these checks, one missing command would still compare as different below.
    ASSERT_NE(find_command("add_root"), nullptr);
    ASSERT_NE(find_command("add_root_with_options"), nullptr);
    EXPECT_NE(find_command("add_root"), find_command("add_root_with_options"));
}

}  // namespace
}  // namespace nuv::app
