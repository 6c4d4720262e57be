// File listings: the reply written in pieces is byte for byte what the compact JSON writer
// gives for the same rows, and the remembered listings stay bounded in bytes.

#include "net/web_bridge/listing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillomare::net::web_bridge::listing_test {
namespace {

FileListing listing_of(const std::vector<std::pair<std::string, std::uint64_t>>& files, std::uint64_t g) {
    FileListing l;
    for (const auto& [name, size] : files) l.add(name, size);
    l.sort();
    l.g = g;
    return l;
}

std::string whole(const FileListing& l, std::size_t piece) {
    ListingJson body(l, piece);
    std::string out, p;
    while (body.next(p)) out += p;
    EXPECT_EQ(out.size(), body.length()) << "the announced length is the body's";
    return out;
}

TEST(ListingJson, PiecesJoinToTheCompactWritersReply) {
    const std::vector<std::pair<std::string, std::uint64_t>> files = {
        {"b.txt", 2},
        {"A.txt", 1},
        {"quote\"back\\slash", 0},
        {std::string("ctl\x01\x1f\x7f", 6), 3},
        {"lines\n\r\t\b\f", 4},
        {"caf\xC3\xA9 \xF0\x9F\x93\x84.pdf", 18'446'744'073'709'551'615ull},
        {"bad\xff\xfe.txt", 5},
        {"</script><img src=x>", 6},
    };
    const auto l = listing_of(files, 42);
    auto expected = nlohmann::json::array();
    for (std::size_t i = 0; i < l.size(); ++i)
        expected.push_back(nlohmann::json{{"i", i}, {"name", std::string(l.name(i))}, {"size", l.file_size(i)}});
    const auto reference = nlohmann::json{{"files", expected}, {"g", 42}}.dump();
    for (std::size_t piece : {1u, 7u, 64u, 65'536u}) EXPECT_EQ(whole(l, piece), reference) << "piece " << piece;

    EXPECT_EQ(whole(listing_of({}, 3), 64), R"({"files":[],"g":3})");
    // Sorted by UTF-8 bytes, a name that is not UTF-8 by its replaced form.
    EXPECT_EQ(l.name(0), "</script><img src=x>");
    EXPECT_EQ(l.name(1), "A.txt");
    EXPECT_EQ(l.name(3), "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt");
    // A row's path keeps the bytes on disk.
    EXPECT_EQ(l.row(3, "/drop")->path, std::filesystem::path("/drop/bad\xff\xfe.txt"));
    EXPECT_EQ(l.row(1, "/drop")->path, std::filesystem::path("/drop/A.txt"));
    EXPECT_FALSE(l.row(l.size(), "/drop"));
}

TEST(ListingQueue, KeepsSixteenListingsAndNoMoreThanItsBudget) {
    ListingQueue small;
    for (int i = 0; i < 20; ++i) small.remember(listing_of({{"a", 1}, {"b", 2}}, 0));
    EXPECT_EQ(small.entries.size(), ListingQueue::capacity);
    EXPECT_EQ(small.entries.front()->g, 5u);
    EXPECT_EQ(small.find(20, 1, "/d")->name, "b");
    EXPECT_FALSE(small.find(4, 0, "/d"));

    // Listings of a large folder: however many are asked for, what is kept stays within the
    // budget, and the newest is always there to download from.
    std::vector<std::pair<std::string, std::uint64_t>> many;
    for (int i = 0; i < 20'000; ++i) many.emplace_back(std::string(60, 'x') + std::to_string(i), 0);
    const auto big = listing_of(many, 0);
    ASSERT_GT(big.bytes() * ListingQueue::capacity, ListingQueue::budget);
    ListingQueue q;
    for (int i = 0; i < 48; ++i) {
        q.remember(big);
        std::size_t held = 0;
        for (const auto& l : q.entries) held += l->bytes();
        EXPECT_LE(held, ListingQueue::budget);
    }
    EXPECT_EQ(q.entries.back()->g, 48u);
    EXPECT_TRUE(q.find(48, 19'999, "/d"));

    // One listing beyond the budget on its own is still kept, alone.
    std::vector<std::pair<std::string, std::uint64_t>> huge;
    for (int i = 0; i < 80'000; ++i) huge.emplace_back(std::string(200, 'y') + std::to_string(i), 0);
    q.remember(listing_of(huge, 0));
    EXPECT_EQ(q.entries.size(), 1u);
    EXPECT_TRUE(q.find(49, 79'999, "/d"));
}

}  // namespace
}  // namespace quillomare::net::web_bridge::listing_test
