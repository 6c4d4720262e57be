#include "core/peer_name.h"

#include <gtest/gtest.h>

namespace quillomare::core::peer_name_test {
namespace {

TEST(PeerName, Cleaning) {
    const std::string a65(65, 'a'), a64(64, 'a'), a63(63, 'a');
    const struct {
        std::string in, out;
    } cases[] = {
        {"Office PC", "Office PC"},
        {"  Office \t\n  PC  ", "Office PC"},
        {a64, a64},
        {a65, a63 + "\u2026"},
        {"\x01\x02 \x7f\t", "Unknown device"},
        {"", "Unknown device"},
        {"left\u202Eright", "left right"},
        {"a\u200Eb\u200Fc\u2066d\u2069e\u061Cf\u202Ag", "a b c d e f g"},
        {"a\u0085b\u00A0c\u3000d\u2028e", "a b c d e"},  // Unicode white space
        {"a\xc2\x9b" "b", "a b"},                          // a C1 control
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff" "byte", "bad\xef\xbf\xbd" "byte"},
        {"cut\xe2\x82", "cut\xef\xbf\xbd"},
        // Each maximal invalid subpart is one U+FFFD, as everywhere text is decoded.
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // an encoded surrogate is no character
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
    };
    for (const auto& c : cases) EXPECT_EQ(clean_peer_name(c.in), c.out) << c.in;
}

TEST(PeerName, CapCountsCharactersNotBytes) {
    std::string name;
    for (int i = 0; i < 70; ++i) name += "\xc3\xa9";  // 70 two-byte characters
    std::string expected;
    for (int i = 0; i < 63; ++i) expected += "\xc3\xa9";
    expected += "\u2026";
    EXPECT_EQ(clean_peer_name(name), expected);
    // Cleaning happens before the cap: collapsed blanks do not count.
    EXPECT_EQ(clean_peer_name(std::string(64, 'x') + "     "), std::string(64, 'x'));
}

}  // namespace
}  // namespace quillomare::core::peer_name_test

namespace quillomare::core::peer_name_test {
namespace {

TEST(PeerText, BlanksControlsAndCaps) {
    EXPECT_EQ(clean_peer_text("Ping { seq: 1 }", 200), "Ping { seq: 1 }");
    EXPECT_EQ(clean_peer_text("a\u202Eb\x01" "c  d", 200), "a b c  d");  // blanks are not collapsed
    EXPECT_EQ(clean_peer_text("abcdef", 4), "abc\u2026");
    EXPECT_EQ(clean_peer_text("abcd", 4), "abcd");
    EXPECT_EQ(clean_peer_text("x\xff", 10), "x\xef\xbf\xbd");
}

}  // namespace
}  // namespace quillomare::core::peer_name_test
