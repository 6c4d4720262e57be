// Landing received items in the drop folder when the received files sit on another file
// system (a move cannot reach): they are copied in under a free name, nothing there is
// replaced, links are not followed, and the received copies go.

#include "app/temp_dir.h"
#include "app/transfer/land.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quillomare::testing::land_test {
namespace {

namespace stdfs = std::filesystem;

std::string read_file(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A folder on the tmpfs of /dev/shm: another file system than the test's temporary folder.
struct ShmDir {
    stdfs::path path;
    ShmDir() {
        std::string tmpl = "/dev/shm/qm-land-XXXXXX";
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~ShmDir() {
        std::error_code ec;
        if (!path.empty()) stdfs::remove_all(path, ec);
    }
};

bool same_file_system(const stdfs::path& a, const stdfs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

TEST(LandAcrossFileSystems, ItemsAreCopiedUnderFreeNamesWithoutFollowingLinks) {
    ShmDir spool;
    TempDir drop;
    if (spool.path.empty() || same_file_system(spool.path, drop.path()))
        GTEST_SKIP() << "no second file system for the received files";
    const auto tree = spool.path / "tree";
    stdfs::create_directories(tree / "photos" / "empty");
    std::ofstream(tree / "report.txt") << "new report";
    std::ofstream(tree / "photos" / "a.jpg") << std::string(200'000, 'j');
    ::chmod((tree / "photos" / "a.jpg").c_str(), 0640);
    std::ofstream(drop.path() / "secret") << "not to be copied";
    stdfs::create_symlink(drop.path() / "secret", tree / "photos" / "link");
    // Already in the drop folder: a file of the first name, and a link where a copy could go.
    std::ofstream(drop.path() / "report.txt") << "old report";
    stdfs::create_symlink(drop.path() / "secret", drop.path() / "report (2).txt");

    auto landed = app::transfer::land::land_items({{"report.txt", tree / "report.txt"}, {"photos", tree / "photos"}},
                                                  drop.path());
    ASSERT_TRUE(landed) << landed.error();
    EXPECT_EQ(*landed, (std::vector<stdfs::path>{drop.path() / "report (3).txt", drop.path() / "photos"}));
    EXPECT_EQ(read_file(drop.path() / "report.txt"), "old report");
    EXPECT_EQ(read_file(drop.path() / "secret"), "not to be copied");
    EXPECT_EQ(read_file(drop.path() / "report (3).txt"), "new report");
    EXPECT_EQ(read_file(drop.path() / "photos" / "a.jpg"), std::string(200'000, 'j'));
    EXPECT_EQ(stdfs::status(drop.path() / "photos" / "a.jpg").permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
    EXPECT_TRUE(stdfs::is_directory(drop.path() / "photos" / "empty"));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(drop.path() / "photos" / "link")));
    EXPECT_FALSE(stdfs::exists(tree / "report.txt"));
    EXPECT_FALSE(stdfs::exists(tree / "photos"));
}

}  // namespace
}  // namespace quillomare::testing::land_test
