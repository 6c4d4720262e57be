#include "app/clipboard_sync/fingerprint.h"

#include "core/siphash.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillomare::app::clipboard_sync::fingerprint_test {
namespace {

TEST(ClipboardFingerprint, TextMatchesWhatPeersCompute) {
    EXPECT_EQ(hash_text("abc"), 0xef09e0f4895a251dull);
    EXPECT_EQ(hash_text(""), 0x30406ea523c53defull);
    EXPECT_EQ(hash_text("hello"), 0xe037876b880b8ed9ull);
    EXPECT_NE(hash_text("abc"), hash_text("abd"));
}

TEST(ClipboardFingerprint, ImageHashesSizeThenPixelCountThenPixels) {
    const std::vector<std::uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<std::uint8_t> message = {
        3, 0, 0, 0,              // width
        1, 0, 0, 0,              // height
        12, 0, 0, 0, 0, 0, 0, 0  // number of pixel bytes
    };
    message.insert(message.end(), px.begin(), px.end());
    EXPECT_EQ(hash_image(3, 1, px), core::siphash13(message));
    // The same pixels read as another shape are another image.
    EXPECT_NE(hash_image(3, 1, px), hash_image(1, 3, px));
    EXPECT_NE(hash_image(0x01000000, 1, {}), hash_image(1, 0x01000000, {}));
}

TEST(ClipboardFingerprint, SelectionLayoutIsCountThenComponents) {
    const std::vector<std::filesystem::path> one = {"a/bc"};
    const std::vector<std::uint8_t> message = {
        1, 0, 0, 0, 0, 0, 0, 0,  // one path
        2, 0, 0, 0, 0, 0, 0, 0,  // two components
        'a', 0xff, 'b', 'c', 0xff,
    };
    EXPECT_EQ(hash_selection(one), core::siphash13(message));
}

TEST(ClipboardFingerprint, SelectionIgnoresOrderButNotContent) {
    const std::vector<std::filesystem::path> a = {"/home/u/b.txt", "/home/u/a.txt", "/home/u/dir"};
    const std::vector<std::filesystem::path> b = {"/home/u/dir", "/home/u/b.txt", "/home/u/a.txt"};
    EXPECT_EQ(hash_selection(a), hash_selection(b));

    const std::vector<std::filesystem::path> fewer = {"/home/u/b.txt", "/home/u/a.txt"};
    EXPECT_NE(hash_selection(a), hash_selection(fewer));
    // Component boundaries count: "ab/c" is not "a/bc".
    const std::vector<std::filesystem::path> x = {"ab/c"}, y = {"a/bc"};
    EXPECT_NE(hash_selection(x), hash_selection(y));
    // Two paths are not one path of their joined components.
    const std::vector<std::filesystem::path> two = {"a", "b"}, joined = {"a/b"};
    EXPECT_NE(hash_selection(two), hash_selection(joined));
    EXPECT_NE(hash_selection({}), hash_selection(joined));
    // "." components, repeated separators and a trailing slash name the same path.
    const std::vector<std::filesystem::path> plain = {"/a/b", "/c"}, noisy = {"/c/", "/a/./b", "/a//b"};
    const std::vector<std::filesystem::path> plain_once = {"/a/b", "/a/b", "/c"};
    EXPECT_EQ(hash_selection(plain_once), hash_selection(noisy));
    EXPECT_NE(hash_selection(plain), hash_selection(noisy));  // a path given twice still counts twice
}

}  // namespace
}  // namespace quillomare::app::clipboard_sync::fingerprint_test
