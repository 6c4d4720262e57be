// The drop folder at start: what an earlier run staged is set aside for deletion, so this
// run stages in a fresh folder and nothing staged lives on from run to run.

#include "app/temp_dir.h"
#include "app/transfer/spool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace quillomare::testing::drop_folder_test {
namespace {

namespace stdfs = std::filesystem;
namespace spool = app::transfer::spool;

TEST(StagingAtStart, AnEarlierRunsStagingIsSetAsideWithWhatAnEarlierStartLeft) {
    TempDir drop;
    EXPECT_FALSE(spool::set_aside_partial(drop.path() / "missing"));
    EXPECT_TRUE(spool::leftover_partials(drop.path() / "missing").empty());
    EXPECT_FALSE(spool::set_aside_partial(drop.path()));  // nothing staged yet

    stdfs::create_directories(drop.path() / ".partial" / "abcd1234-7-1" / "tree");
    std::ofstream(drop.path() / ".partial" / "abcd1234-7-1" / "tree" / "kept.txt") << "spooled";
    stdfs::create_directories(drop.path() / ".partial-old-1");  // a start that did not get to delete it
    std::ofstream(drop.path() / "mine.txt") << "the user's";

    const auto ours = spool::set_aside_partial(drop.path());
    ASSERT_TRUE(ours);
    auto aside = spool::leftover_partials(drop.path());
    std::ranges::sort(aside);
    std::vector<stdfs::path> want{drop.path() / ".partial-old-1", *ours};
    std::ranges::sort(want);
    EXPECT_EQ(aside, want);
    EXPECT_FALSE(stdfs::exists(drop.path() / ".partial"));
    EXPECT_TRUE(stdfs::exists(*ours / "abcd1234-7-1" / "tree" / "kept.txt"));
    EXPECT_TRUE(stdfs::exists(drop.path() / "mine.txt"));

    // A folder left by an earlier process with this very pid is not replaced: ours takes the next name.
    stdfs::create_directories(drop.path() / ".partial" / "x");
    const auto next = spool::set_aside_partial(drop.path());
    ASSERT_TRUE(next);
    EXPECT_NE(*next, *ours);
    EXPECT_TRUE(stdfs::exists(*ours / "abcd1234-7-1" / "tree" / "kept.txt"));
}

}  // namespace
}  // namespace quillomare::testing::drop_folder_test
