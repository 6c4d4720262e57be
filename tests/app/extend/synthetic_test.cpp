// The synthetic stream's colours, worked out by hand from the hue walk.

#include "app/extend/synthetic.h"

#include <gtest/gtest.h>

namespace quillomare::testing::synthetic_test {

using quillomare::app::extend::synthetic::colour;
using RGB = std::array<std::uint8_t, 3>;

TEST(SyntheticStream, ColourWalksTheHueCircleTwoDegreesAFrame) {
    EXPECT_EQ(colour(0), (RGB{127, 237, 17}));
    EXPECT_EQ(colour(180), colour(0));    // 360 degrees later
    EXPECT_EQ(colour(45), (RGB{255, 63, 63}));  // a quarter turn: sin = 1, -1/2, -1/2
    EXPECT_EQ(colour(1), (RGB{131, 235, 14}));
    EXPECT_EQ(colour(std::uint64_t{1} << 63), colour((std::uint64_t{1} << 63) % 180));
}

TEST(SyntheticStream, AskedForByTheEnvironment) {
    using quillomare::app::extend::synthetic::requested;
    EXPECT_FALSE(requested(core::FixedEnvironment{}));
    EXPECT_TRUE(requested(core::FixedEnvironment{{"QUILLOMARE_EXTEND_SYNTH", ""}}));
    EXPECT_TRUE(requested(core::FixedEnvironment{{"QUILLOMARE_EXTEND_SYNTH", "1"}}));
}

}  // namespace quillomare::testing::synthetic_test
