#include "core/sanitize.h"

#include <gtest/gtest.h>

#include <random>

namespace quillomare::core::sanitize::sanitize_test {
namespace {

struct NameCase {
    std::string input;
    std::string expected;
};

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(SanitizeFileName, Table) {
    const std::vector<NameCase> cases = {
        {"report.pdf", "report.pdf"},
        {"C:\\Users\\a\\report.pdf", "report.pdf"},
        {"dir/report.pdf", "report.pdf"},
        {"a:b*c?.txt", "a_b_c_.txt"},
        {"x\"<>|y", "x____y"},
        {"\x01\x02\x1f", "___"},
        {"a\x7f" "b\xc2\x85" "c\xc2\x9f", "a_b_c_"},
        {"  .hidden. ", "hidden"},
        {"...", "received-file"},
        {"   ", "received-file"},
        {"", "received-file"},
        {"dir/", "received-file"},
        {"nul", "_nul"},
        {"Com3.log", "_Com3.log"},
        {"lpt9.tar.gz", "_lpt9.tar.gz"},
        {"CON", "_CON"},
        {"LPT1", "_LPT1"},
        {"CON1", "CON1"},
        {"console", "console"},
        {"COM0", "COM0"},
        {"\xe2\x80\x83name\xe3\x80\x80", "name"},  // Unicode blanks are trimmed too
        {"bad\xff" "byte", "bad\xef\xbf\xbd" "byte"},
        {repeat("a", 295) + ".jpeg", repeat("a", 195) + ".jpeg"},
        {repeat("a", 300), repeat("a", 200)},
        {repeat("\xe2\x82\xac", 250), repeat("\xe2\x82\xac", 66)},
        {"a." + repeat("e", 250), ("a." + repeat("e", 250)).substr(0, 200)},  // extension too long to keep
        {"." + repeat("b", 300), repeat("b", 200)},
        {repeat("\xe2\x82\xac", 70) + ".png", repeat("\xe2\x82\xac", 65) + ".png"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.input), c.expected) << "input: " << c.input;
}

TEST(SanitizeRelPath, RefusesUnsafeShapes) {
    const std::vector<std::string> refused = {
        "", "/etc/x", "a\\b", "a//b", "a/", "a/./b", "a/../b", "..", ".", "../x",
        repeat("a/", 16) + "a",
    };
    for (const auto& p : refused) EXPECT_FALSE(sanitize_rel_path(p).has_value()) << p;
}

TEST(SanitizeRelPath, AcceptsAndCleansComponents) {
    EXPECT_EQ(sanitize_rel_path("photos/2024/.thumbs/a:b.png"),
              (std::vector<std::string>{"photos", "2024", ".thumbs", "a_b.png"}));
    EXPECT_EQ(sanitize_rel_path(".config"), (std::vector<std::string>{".config"}));
    EXPECT_EQ(sanitize_rel_path("...x"), (std::vector<std::string>{"...x"}));
    EXPECT_EQ(sanitize_rel_path("con/aux.txt"), (std::vector<std::string>{"_con", "_aux.txt"}));
    auto sixteen = sanitize_rel_path(repeat("a/", 15) + "a");
    ASSERT_TRUE(sixteen.has_value());
    EXPECT_EQ(sixteen->size(), 16u);
}

TEST(SanitizeHelpers, LastSegmentAndTally) {
    EXPECT_EQ(last_path_segment("a/b/c"), "c");
    EXPECT_EQ(last_path_segment("c"), "c");
    EXPECT_EQ(last_path_segment("a/b/"), std::nullopt);
    EXPECT_EQ(last_path_segment(""), std::nullopt);

    NameTally tally;
    add_to_name_tally(tally, "x", 2);
    add_to_name_tally(tally, "y", 1);
    add_to_name_tally(tally, "x", 3);
    EXPECT_EQ(tally, (NameTally{{"x", 5}, {"y", 1}}));
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

void expect_safe_name(const std::string& out, const std::string& input) {
    ASSERT_FALSE(out.empty()) << input;
    EXPECT_LE(out.size(), 200u) << input;
    EXPECT_NE(out, ".");
    EXPECT_NE(out, "..");
    EXPECT_TRUE(valid_utf8(out)) << input;
    for (unsigned char c : out) {
        EXPECT_FALSE(c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') << input;
    }
    EXPECT_EQ(out.find("\xc2\x80"), std::string::npos);  // no C1 control (U+0080) survives
}

// Random bytes biased towards the characters the rules treat specially.
std::string random_text(std::mt19937& rng, std::size_t max_len) {
    static const std::vector<std::string> atoms = {
        "a", "Z", "0", ".", " ", "/", "\\", ":", "\x01", "\x7f", "\xc2\x85", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
        "\xff", "\xe2\x82", "con", "LPT3", "\xe2\x80\xae", "\t", "\xc0\xaf"};
    std::uniform_int_distribution<std::size_t> len(0, max_len);
    std::uniform_int_distribution<std::size_t> pick(0, atoms.size() - 1);
    std::string out;
    for (std::size_t n = len(rng); n > 0; --n) out += atoms[pick(rng)];
    return out;
}

TEST(SanitizeProperties, RandomInputGivesSafeNames) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 5000; ++i) {
        const auto input = random_text(rng, i % 10 == 0 ? 120 : 12);
        expect_safe_name(sanitize_file_name(input), input);
        if (auto parts = sanitize_rel_path(input)) {
            EXPECT_LE(parts->size(), 16u);
            for (const auto& p : *parts) {
                ASSERT_FALSE(p.empty()) << input;
                EXPECT_NE(p, ".");
                EXPECT_NE(p, "..");
                EXPECT_TRUE(valid_utf8(p)) << input;
                EXPECT_EQ(p.find_first_of("/\\:"), std::string::npos) << input;
            }
        }
    }
}

}  // namespace
}  // namespace quillomare::core::sanitize::sanitize_test
