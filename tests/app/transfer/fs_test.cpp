// The file primitives that received data goes through: nothing outside the root, nothing
// through a link, nothing replaced.

#include "app/temp_dir.h"
#include "app/transfer/fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quillomare::testing::fs_test {
namespace {

namespace fs = app::transfer::fs;
namespace stdfs = std::filesystem;

void write_file(const stdfs::path& p, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the caller goes on.
    std::ofstream(p, std::ios::binary) << text;
}

TEST(TransferFs, OpenBeneathRefusesEscapesAndLinksInBothForms) {
    TempDir root, outside;
    stdfs::create_directories(root / "sub");
    write_file(root / "sub" / "f", "in");
    write_file(outside / "secret", "out");
    stdfs::create_symlink(outside.path(), root / "link");
    stdfs::create_symlink(outside / "secret", root / "sub" / "flink");
    auto dir = fs::open_dir(root.path());
    ASSERT_TRUE(dir);
    struct Case {
        const char* rel;
        bool opens;
    } cases[] = {{"sub/f", true}, {"../x", false}, {"/etc/passwd", false}, {"link/secret", false},
                 {"sub/flink", false}, {"sub//f", false}, {"sub/./f", false}};
    // Both functions share a signature, so one table holds them to the same verdict on each path.
    for (auto open : {&fs::open_beneath, &fs::open_beneath_walk}) {
        for (const auto& c : cases) {
            auto fd = open(dir->get(), c.rel, O_RDONLY, 0);
            EXPECT_EQ(fd.has_value(), c.opens) << c.rel;
        }
    }
}

TEST(TransferFs, NothingIsReplacedAndTheNextFreeNameIsTaken) {
    TempDir from, to, outside;
    write_file(from / "report.txt", "new");
    write_file(to / "report.txt", "old");
    write_file(outside / "target", "keep");
    // A link already in the drop folder only makes its name taken.
    stdfs::create_symlink(outside / "target", to / "report (2).txt");
    auto fd_from = fs::open_dir(from.path()), fd_to = fs::open_dir(to.path());
    ASSERT_TRUE(fd_from && fd_to);

    // The refused rename has to leave the source where it was, since the move below takes the same
    // report.txt.
    EXPECT_EQ(fs::rename_noreplace(fd_from->get(), "report.txt", fd_to->get(), "report.txt"), std::errc::file_exists);
    auto taken = fs::move_to_free_name(fd_from->get(), "report.txt", fd_to->get(), "report.txt");
    ASSERT_TRUE(taken) << taken.error().message();
    // A file holds report.txt and a link holds report (2).txt, so 3 is the first free number.
    EXPECT_EQ(*taken, "report (3).txt");
    EXPECT_EQ(read_all(to / "report.txt"), "old");
    // A move that wrote through the link would show up here as "new".
    EXPECT_EQ(read_all(outside / "target"), "keep");
    EXPECT_EQ(read_all(to / "report (3).txt"), "new");
    EXPECT_TRUE(stdfs::is_symlink(to / "report (2).txt"));
}

// The number goes before the last extension only, so a.tar.gz with 3 becomes a.tar (3).gz. A
// leading dot starts no extension, and a folder's name is not split at all: v1.2 becomes v1.2 (2).
// With n = 1 the name stays as it is.
TEST(TransferFs, NumberedNames) {
    struct Case {
        const char* name;
        bool folder;
        unsigned n;
        const char* want;
    } cases[] = {{"a.txt", false, 1, "a.txt"},   {"a.txt", false, 2, "a (2).txt"}, {"a.tar.gz", false, 3, "a.tar (3).gz"},
                 {"noext", false, 2, "noext (2)"}, {".profile", false, 2, ".profile (2)"}, {"v1.2", true, 2, "v1.2 (2)"}};
    for (const auto& c : cases) EXPECT_EQ(fs::numbered_name(c.name, c.folder, c.n), c.want) << c.name;
}

TEST(TransferFs, CreateExclAndMakeDirsRefuseWhatIsInTheWay) {
    TempDir root, outside;
    write_file(root / "taken", "old");
    stdfs::create_symlink(outside.path(), root / "dirlink");
    write_file(root / "file", "x");
    auto dir = fs::open_dir(root.path());
    ASSERT_TRUE(dir);
    EXPECT_FALSE(fs::create_excl(dir->get(), "taken"));
    EXPECT_EQ(read_all(root / "taken"), "old");
    // Each list is one path split into components. The first two start with a link and with a
    // plain file, neither of which may serve as a parent folder.
    const std::vector<std::string> through_link{"dirlink", "x"}, through_file{"file", "x"}, fresh{"a", "b"};
    EXPECT_FALSE(fs::make_dirs_beneath(dir->get(), through_link));
    EXPECT_FALSE(fs::make_dirs_beneath(dir->get(), through_file));
    EXPECT_TRUE(fs::make_dirs_beneath(dir->get(), fresh));
    EXPECT_TRUE(stdfs::is_directory(root / "a" / "b"));
    // A folder x made by way of dirlink would have appeared here.
    EXPECT_TRUE(stdfs::is_empty(outside.path()));
}

TEST(TransferFs, RemoveTreeNeverFollowsALink) {
    TempDir root, outside;
    write_file(outside / "keep", "k");
    stdfs::create_directories(root / "spool" / "deep");
    write_file(root / "spool" / "deep" / "f", "x");
    stdfs::create_symlink(outside.path(), root / "spool" / "link");
    // The result is false on success, the reverse of create_excl and make_dirs_beneath, so this
    // asserts that the removal worked.
    EXPECT_FALSE(fs::remove_tree(root / "spool"));
    EXPECT_FALSE(stdfs::exists(root / "spool"));
    EXPECT_EQ(read_all(outside / "keep"), "k");
}

TEST(TransferFs, FreeSpaceComesFromTheNearestExistingAncestor) {
    TempDir root;
    // Three levels are missing, so looking only one parent up would not find a folder to ask
    // about.
    auto space = fs::free_space(root / "not" / "yet" / "made");
    ASSERT_TRUE(space);
    EXPECT_GT(*space, 0u);
}

}  // namespace
}  // namespace quillomare::testing::fs_test
