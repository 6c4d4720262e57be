// The selection walk and the received-tree builder on real folders.

#include "app/temp_dir.h"
#include "app/transfer/walk.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quillomare::testing::walk_test {
namespace {

namespace walk = app::transfer::walk;
namespace stdfs = std::filesystem;
using Paths = std::vector<stdfs::path>;

// Creates missing parent folders first, so a test can lay out a nested tree by naming its files
// alone.
void write_file(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The order does not follow the selection: r.txt comes first although F was selected before it.
// Within F the files are sorted and come before its subfolders, and the subfolders are visited
// last name first, so Y comes before X.
TEST(SelectionWalk, OrderIsSelectedFilesThenFoldersDepthFirst) {
    TempDir t;
    write_file(t / "r.txt", "r");
    write_file(t / "F" / "b", "bb");
    write_file(t / "F" / "a", "a");
    write_file(t / "F" / "X" / "z", "xz");
    write_file(t / "F" / "Y" / "z", "yz!");
    stdfs::create_directories(t / "F" / "E");
    auto w = walk::walk_selection({t / "F", t / "r.txt"}, walk::transfer_limits);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->names, (std::vector<std::string>{"r.txt", "F/a", "F/b", "F/Y/z", "F/X/z"}));
    EXPECT_EQ(w->sizes, (std::vector<std::uint64_t>{1, 1, 2, 3, 2}));
    // Only a folder with nothing to send in it is listed, because the others follow from the file
    // names.
    EXPECT_EQ(w->dirs, (std::vector<std::string>{"F/E"}));
    EXPECT_EQ(w->total_bytes, 9u);
    ASSERT_EQ(w->files.size(), 5u);
    // files and names run in parallel: index 3 is F/Y/z in both.
    EXPECT_EQ(w->files[3].first, t / "F" / "Y" / "z");
}

// Five entries are skipped: the link, the FIFO and the socket in F, the link in OnlyLinks, and the
// selected FIFO itself. Opening a FIFO for reading could block until a writer comes, so the walk
// has to judge entries by type first.
TEST(SelectionWalk, LinksFifosAndSocketsAreSkippedNeverOpened) {
    TempDir t, outside;
    write_file(outside / "secret", "s");
    write_file(t / "F" / "real", "r");
    stdfs::create_symlink(outside / "secret", t / "F" / "link");
    ASSERT_EQ(::mkfifo((t / "F" / "fifo").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto sock_path = (t / "F" / "sock").string();
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
    // Binding is what creates the socket file in F; nothing needs to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    stdfs::create_directories(t / "OnlyLinks");
    stdfs::create_symlink(outside.path(), t / "OnlyLinks" / "l");
    ASSERT_EQ(::mkfifo((t / "topfifo").c_str(), 0600), 0);

    auto w = walk::walk_selection({t / "F", t / "OnlyLinks", t / "topfifo"}, walk::transfer_limits);
    ::close(sock);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->names, (std::vector<std::string>{"F/real"}));
    // A folder whose entries were all skipped is sent as an empty folder.
    EXPECT_EQ(w->dirs, (std::vector<std::string>{"OnlyLinks"}));
    EXPECT_EQ(w->skipped, 5u);

    // A link is skipped even when selected directly. With no file and no folder left, the walk is
    // an error and not an empty result.
    auto only_link = walk::walk_selection({t / "F" / "link"}, walk::transfer_limits);
    ASSERT_FALSE(only_link);
    EXPECT_EQ(only_link.error(), "nothing sendable in the selection");
}

// check_limits gives no text when the numbers are allowed. It passes 999 items and refuses 1000,
// yet the walk below takes 1000 files and refuses 1001 items, so its first argument is not the
// final count.
TEST(SelectionWalk, Limits) {
    const walk::Limits l = walk::transfer_limits;
    EXPECT_FALSE(walk::check_limits(999, 40'000, l));
    EXPECT_EQ(walk::check_limits(1000, 10, l),
              "selection is too big to send as one copy (over 1000 items) — copy it in smaller parts");
    // 40,000 bytes of names are allowed and 40,001 are not. Both are 39 KB in whole units of 1024,
    // which is why the message shows the same figure twice.
    EXPECT_EQ(walk::check_limits(20, 40'001, l),
              "selection is too big to send as one copy (20 items, 39 KB of file names — the limit is 39 KB) — copy it "
              "in smaller parts");

    TempDir t;
    // The names F/0 to F/999 add up to 4,890 bytes, far below the limit on names, so only the item
    // limit can be hit.
    for (int i = 0; i < 1000; ++i) write_file(t / "F" / std::to_string(i), "");
    EXPECT_TRUE(walk::walk_selection({t / "F"}, l));
    // An empty folder counts as an item, here number 1001.
    stdfs::create_directories(t / "F" / "empty");
    auto over = walk::walk_selection({t / "F"}, l);
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().find("over 1000 items"), std::string::npos);
}

// The file in L15 is still sent, but a folder L16 beside it fails the whole walk, even though it
// is empty; it is neither skipped nor listed as an empty folder.
TEST(SelectionWalk, FifteenLevelsAreReadTheSixteenthIsTooDeep) {
    TempDir t;
    stdfs::path deep = t / "L1";
    std::string rel = "L1";
    for (int i = 2; i <= 15; ++i) {
        deep /= "L" + std::to_string(i);
        rel += "/L" + std::to_string(i);
    }
    write_file(deep / "f", "x");
    auto ok = walk::walk_selection({t / "L1"}, walk::transfer_limits);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->names, (std::vector<std::string>{rel + "/f"}));
    stdfs::create_directories(deep / "L16");
    auto too_deep = walk::walk_selection({t / "L1"}, walk::transfer_limits);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "\"" + rel + "/L16\" nests deeper than 16 levels — too deep to send");
}

// The names and the spool files are matched by index. Top-level items are reported once each, in
// order of first appearance: F from F/a.txt, then top.txt, then G. F/E adds no second F.
TEST(ReceivedTree, BuildsTheManifestTreeAndReportsTopLevelItems) {
    TempDir spool;
    write_file(spool / "0", "one");
    write_file(spool / "1", "two");
    auto items = walk::build_received_tree(spool.path(), {"F/a.txt", "top.txt"}, {spool / "0", spool / "1"}, {"F/E", "G"});
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[0], (app::transfer::LandedItem{"F", spool / "tree" / "F"}));
    EXPECT_EQ((*items)[1].name, "top.txt");
    EXPECT_EQ((*items)[2].name, "G");
    EXPECT_EQ(read_all(spool / "tree" / "F" / "a.txt"), "one");
    EXPECT_TRUE(stdfs::is_directory(spool / "tree" / "F" / "E"));
}

// The second name in the last three cases only keeps the list as long as the two spool files. In
// the d case the first name has already made d a folder, so it cannot become a file as well.
TEST(ReceivedTree, ConflictsUnsafeNamesAndPlantedLinksAreRefused) {
    struct Case {
        std::vector<std::string> names;
        std::string error;
    } cases[] = {
        {{"a", "a"}, "conflicting paths in the manifest at a"},
        {{"d/x", "d"}, "conflicting paths in the manifest at d"},
        {{"../x", "b"}, "unsafe path in the manifest: ../x"},
        {{"/etc/x", "b"}, "unsafe path in the manifest: /etc/x"},
        {{"link/x", "b"}, "cannot create a received folder: Not a directory"},
    };
    for (const auto& c : cases) {
        TempDir spool, outside;
        write_file(spool / "0", "first");
        write_file(spool / "1", "second");
        stdfs::create_directories(spool / "tree");
        // A link already sitting in the tree would lead link/x out of it. The builder must refuse
        // to go through it, and the empty outside folder shows that nothing was written there.
        stdfs::create_symlink(outside.path(), spool / "tree" / "link");
        auto r = walk::build_received_tree(spool.path(), c.names, {spool / "0", spool / "1"}, {});
        ASSERT_FALSE(r) << c.names[0];
        EXPECT_EQ(r.error(), c.error);
        EXPECT_TRUE(stdfs::is_empty(outside.path()));
        // The file placed first keeps its content; the duplicate must not overwrite it.
        if (c.names[0] == "a") { EXPECT_EQ(read_all(spool / "tree" / "a"), "first"); }
    }
}

// A name with a parent step is refused, not shortened to b. A backslash is refused too, although
// Linux allows it in a file name.
TEST(ReceivedTree, ManifestNamesNormalise) {
    EXPECT_EQ(walk::normalise_manifest_name("F/a.txt"), "F/a.txt");
    EXPECT_FALSE(walk::normalise_manifest_name("a/../b"));
    EXPECT_FALSE(walk::normalise_manifest_name("a\\b"));
}

}  // namespace
}  // namespace quillomare::testing::walk_test
