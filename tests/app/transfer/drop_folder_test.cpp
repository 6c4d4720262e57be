// The drop folder at start: what an earlier run staged is set aside for deletion, so this
// run stages in a fresh folder and nothing staged lives on from run to run.

#include "app/temp_dir.h"
#include "app/transfer/drop_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace quillomare::testing::drop_folder_test {
namespace {

namespace stdfs = std::filesystem;

TEST(StagingAtStart, AnEarlierRunsStagingIsSetAsideWithWhatAnEarlierStartLeft) {
    TempDir drop;
    EXPECT_TRUE(app::transfer::set_aside_staging(drop.path() / "missing").empty());
    EXPECT_TRUE(app::transfer::set_aside_staging(drop.path()).empty());  // nothing staged yet

    stdfs::create_directories(drop.path() / ".partial" / "abcd1234-7-1" / "tree");
    std::ofstream(drop.path() / ".partial" / "abcd1234-7-1" / "tree" / "kept.txt") << "spooled";
    stdfs::create_directories(drop.path() / ".partial-old-1");  // a start that did not get to delete it
    std::ofstream(drop.path() / "mine.txt") << "the user's";

    auto aside = app::transfer::set_aside_staging(drop.path());
    std::ranges::sort(aside);
    const auto ours = drop.path() / (".partial-old-" + std::to_string(::getpid()));
    std::vector<stdfs::path> want{drop.path() / ".partial-old-1", ours};
    std::ranges::sort(want);
    EXPECT_EQ(aside, want);
    EXPECT_FALSE(stdfs::exists(drop.path() / ".partial"));
    EXPECT_TRUE(stdfs::exists(ours / "abcd1234-7-1" / "tree" / "kept.txt"));
    EXPECT_TRUE(stdfs::exists(drop.path() / "mine.txt"));
}

}  // namespace
}  // namespace quillomare::testing::drop_folder_test
