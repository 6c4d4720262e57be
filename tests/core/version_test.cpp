#include "core/version.h"

#include <gtest/gtest.h>

namespace quillomare::core {
namespace {

TEST(ParseVersion, ReadsThreePiecesBeforeAnySuffix) {
    struct Case {
        const char* text;
        VersionTriple want;
    } cases[] = {
        {"1.2.3", {1, 2, 3}},
        {"1.2.3-beta", {1, 2, 3}},
        {"1.2.3+4.5", {1, 2, 3}},
        {"1.2", {1, 2, 0}},
        {"v1.2.3", {0, 2, 3}},
        {" 1 . 2 . 3 ", {1, 2, 3}},
        {"1.2.3.4", {1, 2, 3}},
        {"", {0, 0, 0}},
        {"18446744073709551616.1.1", {0, 1, 1}},
        {"18446744073709551615.0.7", {18446744073709551615ull, 0, 7}},
        {"0.2.0-beta.7", {0, 2, 0}},
        {"1.x.3", {1, 0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = version::parse_version(c.text);
        EXPECT_EQ(got.major, c.want.major);
        EXPECT_EQ(got.minor, c.want.minor);
        EXPECT_EQ(got.patch, c.want.patch);
    }
}

TEST(ParseVersion, TriplesCompareMajorFirst) {
    EXPECT_LT(version::parse_version("0.9.9"), version::parse_version("1.0.0"));
    EXPECT_LT(version::parse_version("1.1.9"), version::parse_version("1.2.0"));
    EXPECT_GT(version::parse_version("0.1.1"), version::parse_version("0.1.0"));
    EXPECT_EQ(version::parse_version("0.1.0-rc1"), version::parse_version("0.1.0+x"));
}

}  // namespace
}  // namespace quillomare::core
