/*
 * Checks the file handling beneath the stored settings: finding folders from the environment,
 * creating them, replacing files atomically, reading with retries and setting corrupt files aside.
 * Most tests work on real files in a temporary folder. Conditions that are hard to provoke there
 * are injected: `WriteHooks` fails one step of a write, `ScriptedReader` plays back read results
 * and records pauses, and a manual clock fixes the quarantine names.
 */
#include "app/config_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/known_folder.h"
#include "app/temp_dir.h"
#include "core/log.h"

namespace quillomare::app::config_store::config_store_test {
namespace {

using testing::read_all;
using testing::TempDir;
using testing::write_all;
namespace fs = std::filesystem;

TEST(ConfigDir, EnvironmentRules) {
    struct Case {
        core::FixedEnvironment env;
        fs::path expected;
    };
    // `QUILLOMARE_CONFIG_DIR` is used as it stands, while the other bases get "Quillomare"
    // appended. A value that is not UTF-8 or an XDG path that is relative is passed over, and the
    // lookup falls back to `HOME`.
    const std::vector<Case> cases = {
        {{{"QUILLOMARE_CONFIG_DIR", "/srv/qm"}, {"HOME", "/home/u"}}, "/srv/qm"},
        {{{"QUILLOMARE_CONFIG_DIR", "/srv/\xff"}, {"HOME", "/home/u"}}, "/home/u/.config/Quillomare"},
        {{{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}, "/x/cfg/Quillomare"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.config/Quillomare"},
    };
    for (const auto& c : cases) EXPECT_EQ(config_dir(c.env), c.expected);
    EXPECT_EQ(config_path(cases[0].env), "/srv/qm/config.toml");
}

TEST(KnownFolders, XdgRules) {
    TempDir tmp;
    core::FixedEnvironment env{{"HOME", tmp.path().string()}};
    EXPECT_EQ(local_app_data_dir(env), tmp.path() / ".local" / "share");
    EXPECT_EQ(known_folder_path(KnownFolder::Profile, env), tmp.path());
    EXPECT_EQ(known_folder_path(KnownFolder::Downloads, env), tmp.path() / "Downloads");
    fs::create_directories(tmp / ".config");
    // `$HOME` expands from the environment passed in, not the process's own. Until this file
    // exists, the folder is plain `Downloads` under the home.
    write_all(tmp / ".config/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(known_folder_path(KnownFolder::Downloads, env), tmp.path() / "Fetched");
    env.set("XDG_DATA_HOME", "/data");
    EXPECT_EQ(local_app_data_dir(env), fs::path("/data"));
}

TEST(EnsureDir, CreatesOwnerOnlyFolderWithParents) {
    TempDir tmp;
    const auto dir = tmp / "a/b/Quillomare";
    ASSERT_TRUE(ensure_dir(dir));
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits that `st_mode` also carries. Only the last folder's mode
    // is checked, not that of the parents `a` and `a/b`.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(ensure_dir(dir));  // existing folder is fine
    write_all(tmp / "file", "x");
    EXPECT_FALSE(ensure_dir(tmp / "file"));
}

TEST(WriteAtomic, ReplacesWholeFileOwnerOnly) {
    TempDir tmp;
    const auto target = tmp / "config.toml";
    // The old text is longer on purpose: overwriting in place without truncating would leave "new
    // content that is longer".
    write_all(target, "old content that is longer");
    ASSERT_TRUE(write_atomic(target, "new"));
    EXPECT_EQ(read_all(target), "new");
    EXPECT_FALSE(fs::exists(tmp / "config.toml.tmp"));
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteAtomic, InjectedFailuresLeaveTargetIntactAndNoSibling) {
    struct Case {
        const char* what;
        WriteHooks hooks;
    };
    // Each hook fails the way the system call does, returning -1 with `errno` set, and each case
    // leaves the other hook empty so that one step fails at a time.
    const std::vector<Case> cases = {
        {"flush", {[](int) {
                       errno = EIO;
                       return -1;
                   },
                   {}}},
        {"rename", {{}, [](const char*, const char*) {
                        errno = EXDEV;
                        return -1;
                    }}},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const auto target = tmp / "trusted_devices.toml";
        write_all(target, "old");
        auto r = write_atomic(target, "new bytes", c.hooks);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(read_all(target), "old") << c.what;
        EXPECT_FALSE(fs::exists(tmp / "trusted_devices.toml.tmp")) << c.what << ": no partial copy stays behind";
        // Written again without hooks, to show that the failed attempt left nothing that blocks
        // the next one.
        ASSERT_TRUE(write_atomic(target, "second"));
        EXPECT_EQ(read_all(target), "second");
    }
}

TEST(WriteAtomic, PathWithoutFileNameFails) {
    TempDir tmp;
    // Appending an empty component leaves a trailing separator, so the path's `filename()` is
    // empty. The folder must still be empty afterwards.
    auto r = write_atomic(tmp.path() / "", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "no file name");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Stands in for both the reader and the sleep, so retries run without waiting. `replies` needs at
// least one entry, since `at` throws on an empty list.
struct ScriptedReader {
    std::vector<std::expected<std::string, IoError>> replies;
    int calls = 0;
    std::vector<std::chrono::milliseconds> sleeps;

    ReadOutcome run() {
        return read_file_with_retry(
            "/nowhere",
            [this](const fs::path&) -> std::expected<std::string, IoError> {
                // The last reply repeats once the list runs out: with one reply and `calls` at 2,
                // the index is min(2, 0) = 0. A single EBUSY therefore means a file that stays
                // held.
                auto r = replies.at(std::min<std::size_t>(calls, replies.size() - 1));
                ++calls;
                return r;
            },
            [this](std::chrono::milliseconds d) { sleeps.push_back(d); });
    }
};

TEST(ReadFileWithRetry, AttemptsAndPauses) {
    const auto busy = std::unexpected(IoError::from_errno(EBUSY));
    struct Case {
        const char* what;
        std::vector<std::expected<std::string, IoError>> replies;
        int calls;
        std::size_t outcome_index;  // 0 absent, 1 text, 2 error
    };
    // Only the busy error is retried, up to three reads in all. A missing file and text that is
    // not UTF-8 are settled by the first read.
    const std::vector<Case> cases = {
        {"missing", {std::unexpected(IoError::from_errno(ENOENT))}, 1, 0},
        {"not utf-8", {std::string("\xff\xfe")}, 1, 2},
        {"held throughout", {busy}, 3, 2},
        {"held once", {busy, std::string("ok")}, 2, 1},
    };
    for (const auto& c : cases) {
        ScriptedReader r{c.replies};
        auto out = r.run();
        EXPECT_EQ(r.calls, c.calls) << c.what;
        EXPECT_EQ(out.index(), c.outcome_index) << c.what;
        // Pauses fall between reads and none follows the last: three reads make two pauses, one
        // read makes none.
        EXPECT_EQ(r.sleeps.size(), static_cast<std::size_t>(c.calls - 1)) << c.what;
        for (auto d : r.sleeps) EXPECT_EQ(d, std::chrono::milliseconds(100));
    }
    ScriptedReader held{{busy}};
    EXPECT_EQ(std::get<IoError>(held.run()).code, std::errc::device_or_resource_busy);
}

TEST(ReadFileWithRetry, RealFiles) {
    TempDir tmp;
    EXPECT_TRUE(std::holds_alternative<Absent>(read_file_with_retry(tmp / "none")));
    write_all(tmp / "a", "text");
    EXPECT_EQ(std::get<std::string>(read_file_with_retry(tmp / "a")), "text");
}

TEST(Quarantine, NamesAndReplacement) {
    TempDir tmp;
    core::ManualClock clock;
    clock.set_wall(core::WallTime(std::chrono::seconds(1700000000)));
    const auto file = tmp / "trusted_devices.toml";
    EXPECT_EQ(quarantine_path(file, clock.wall_now()), tmp / "trusted_devices.toml.corrupt-1700000000");
    // A time before the epoch counts as 0, so the name never carries a negative number.
    EXPECT_EQ(quarantine_path(file, core::WallTime(std::chrono::seconds(-5))), tmp / "trusted_devices.toml.corrupt-0");

    core::log::Capture capture;
    write_all(file, "first");
    quarantine_file(file, clock);
    write_all(file, "second");
    // The clock has not moved, so both files get the same quarantine name and the later one
    // replaces the earlier.
    quarantine_file(file, clock);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_all(tmp / "trusted_devices.toml.corrupt-1700000000"), "second");
    EXPECT_TRUE(capture.contains("quillomare_app::config_store", "preserved corrupt "));
    quarantine_file(file, clock);  // nothing left to move
    EXPECT_TRUE(capture.contains("quillomare_app::config_store", "could not preserve corrupt "));
}

}  // namespace
}  // namespace quillomare::app::config_store::config_store_test
