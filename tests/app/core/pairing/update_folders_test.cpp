/*
 * Checks which leftover update folders the cleanup deletes: real directories named "update-" plus
 * a number, at least 600 seconds old, whose number is not the caller's own. One entry per rule is
 * laid out in a temporary folder, the cleanup runs once with process number and time passed in,
 * and the remains are compared.
 */
#include "app/core/pairing/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/temp_dir.h"

namespace support = quillomare::app::core::support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(StaleUpdateFolders, OnlyOldNumberedFoldersOfOtherProcessesGo) {
    quillomare::testing::TempDir tmp;
    const fs::path base = tmp.path();
    // Taken once and used for both the ages and the call, so the 600 s row sits exactly on the
    // limit.
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* name;
        bool folder;
        std::chrono::seconds age;
        bool removed;
    } cases[] = {
        {"update-100", true, 601s, true},
        {"update-101", true, 600s, true},
        {"update-102", true, 599s, false},  // still being written, maybe
        {"update-4242", true, 3600s, false},  // this process's own
        {"update-", true, 3600s, false},
        {"update-12a", true, 3600s, false},
        {"update--1", true, 3600s, false},
        {"Update-103", true, 3600s, false},
        {"update-104", false, 3600s, false},  // a file, not a folder
    };
    for (const auto& c : cases) {
        fs::path p = base / c.name;
        if (c.folder) {
            fs::create_directories(p / "inner");
            std::ofstream(p / "inner" / "quillomare") << "x";
        } else {
            std::ofstream(p) << "x";
        }
        // Must come last: creating "inner" renews the folder's modification time.
        fs::last_write_time(p, now - c.age);
    }
    // A link to an old folder elsewhere is neither followed nor removed.
    fs::create_directories(base / "elsewhere");
    // Aged so that a followed link would qualify for removal.
    fs::last_write_time(base / "elsewhere", now - 3600s);
    fs::create_directory_symlink(base / "elsewhere", base / "update-105");

    EXPECT_EQ(support::remove_stale_update_folders_in(base, 4242, now), 2u);
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(base / c.name)), c.removed) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(base / "update-105")));
    EXPECT_TRUE(fs::exists(base / "elsewhere"));
}

TEST(StaleUpdateFolders, MissingFolderIsNothingToDo) {
    EXPECT_EQ(support::remove_stale_update_folders_in("/nonexistent/qm-updates", 1, fs::file_time_type::clock::now()), 0u);
}

}  // namespace
