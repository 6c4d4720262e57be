/*
 * Checks three small decisions by direct calls with hand-picked inputs: the keep-awake level, the
 * passes on which the setup checklist is due, and the folder for drops. The first two depend on
 * their arguments alone, so no core is built. The folder test runs in a temporary directory and
 * hands in its own environment.
 */
#include "app/core/loop/housekeeping.h"
#include "app/transfer/drop_folder.h"

#include "app/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillomare::app::core::housekeeping::housekeeping_test {
namespace {

TEST(KeepAwake, LevelByWhatRuns) {
    // Extend gives level 2 even with keep_awake off; a live session needs keep_awake for it, and
    // keep_awake alone stays at 0.
    const struct {
        bool extend, live, keep_awake;
        int want;
    } cases[] = {
        {false, false, true, 0}, {false, true, true, 2}, {false, true, false, 0},
        {true, false, false, 2}, {true, true, false, 2}, {false, false, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keep_awake_level(c.extend, c.live, c.keep_awake), c.want) << c.extend << c.live << c.keep_awake;
}

TEST(SetupChecklistDuty, SentEveryTenthPassOrWhileSomethingChanges) {
    EXPECT_TRUE(setup_due(10, false, false, false));
    EXPECT_TRUE(setup_due(20, false, false, false));
    EXPECT_FALSE(setup_due(11, false, false, false));
    // Pass 11 is not due by count, so each true result from here comes from its one raised flag.
    EXPECT_TRUE(setup_due(11, true, false, false));   // nothing sent yet
    EXPECT_TRUE(setup_due(11, false, true, false));   // a row in progress
    EXPECT_TRUE(setup_due(11, false, false, true));   // a helper change is landing
}

TEST(DropFolder, EnvironmentThenSettingThenDownloads) {
    quillomare::testing::TempDir home;
    quillomare::core::FixedEnvironment env{{"HOME", home.path().string()}};
    // The spaces must go before the tilde is expanded, and the tilde follows the HOME given in
    // env.
    EXPECT_EQ(transfer::resolve_drop_folder("  ~/In  ", env), home.path() / "In");
    EXPECT_EQ(transfer::resolve_drop_folder("/srv/in", env), std::filesystem::path("/srv/in"));
    EXPECT_EQ(transfer::resolve_drop_folder("", env), home.path() / "Downloads" / "Quillomare");
    env.set("QUILLOMARE_DROP_DIR", "/tmp/forced");
    EXPECT_EQ(transfer::resolve_drop_folder("/srv/in", env), std::filesystem::path("/tmp/forced"));

    // Neither folder was made by this test, so a missing nested path must still count as usable.
    EXPECT_TRUE(transfer::ensure_usable(home.path() / "a" / "b"));
    std::ofstream(home.path() / "file") << "x";
    EXPECT_FALSE(transfer::ensure_usable(home.path() / "file"));
    EXPECT_FALSE(transfer::ensure_usable(home.path() / "file" / "sub"));
}

}  // namespace
}  // namespace quillomare::app::core::housekeeping::housekeeping_test
