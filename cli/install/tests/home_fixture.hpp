/*
 * Gives each test its own folder tree with a random name, points the environment at it, and
 * deletes it afterwards. SetUp must run before a derived fixture uses the paths, and TearDown puts
 * the variables back. The two file helpers keep test bodies short.
 */
#pragma once
// A temporary home for installer tests: HOME and XDG_DATA_HOME point into it while a test runs.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace nuv::cli::testing {

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root = std::filesystem::temp_directory_path() / ("nuv-home-" + std::to_string(rd()));
        home = root / "home";
        // Only named, not created, so a test can tell whether the code under test wrote anything
        // there.
        data = root / "data";
        std::filesystem::create_directories(home);
        for (const char* name : {"HOME", "XDG_DATA_HOME"})
            if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // Both variables were unset first, so one that had no value before the test ends up unset
        // again.
        for (auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
        std::error_code ec;
        // A test may have changed permissions; the error codes keep a failed cleanup from
        // throwing.
        std::filesystem::permissions(root, std::filesystem::perms::all, ec);
        std::filesystem::remove_all(root, ec);
    }

    static void put(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the content can be read on
        // the next line.
        std::ofstream(p, std::ios::binary) << text;
    }
    // A file that is absent gives an empty string, not a failure.
    static std::string get(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path root, home, data;
    std::vector<std::pair<std::string, std::string>> saved;
};

}  // namespace nuv::cli::testing
