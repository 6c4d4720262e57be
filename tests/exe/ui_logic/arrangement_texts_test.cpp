// The arrangement editor's texts.

#include "exe/ui_logic/arrangement_texts.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillomare::exe::ui_logic::arrangement_texts_test {
namespace {

// Checks every text against its full literal, so the double spaces around the dot, the × sign and
// the em dashes are part of what must stay the same.
TEST(ArrangementTexts, CaptionsDetailLinesSubtitlesAndWarnings) {
    EXPECT_EQ(tile_caption(1920, 1080, true), "This computer  ·  1920 × 1080");
    EXPECT_EQ(tile_caption(2560, 1440, false), "2560 × 1440");
    // Sizes round to the nearest whole number with halves going up: 1919.6 gives 1920 and 1079.5
    // gives 1080.
    EXPECT_EQ(tile_caption(1919.6, 1079.5, false), "1920 × 1080");
    EXPECT_EQ(tile_caption(1366.4, 768.6, false), "1366 × 769");
    // A small negative size prints as 0 without a minus sign, and one that is not a number prints
    // as 0 too.
    EXPECT_EQ(tile_caption(-0.4, std::numeric_limits<double>::quiet_NaN(), false), "0 × 0");
    EXPECT_EQ(detail_line("Windows", 2560, 1440, false),
              "Windows  ·  2560 × 1440  ·  unreachable — no path from this computer");
    EXPECT_EQ(detail_line("Linux", 1366.4, 768.6, true), "Linux  ·  1366 × 769");
    EXPECT_EQ(arrangement_subtitle(0), "Drag your computers into the shape of your desk.");
    EXPECT_EQ(arrangement_subtitle(1), "Shared with 1 connected computer — arrange once, everywhere.");
    EXPECT_EQ(arrangement_subtitle(2), "Shared with 2 connected computers — arrange once, everywhere.");
    // With nothing unreachable the text is empty, not a sentence about 0 computers.
    EXPECT_EQ(unreachable_warning(0), "");
    EXPECT_EQ(unreachable_warning(1),
              "1 computer is placed where the cursor can't reach it — Auto-arrange fixes this.");
    EXPECT_EQ(unreachable_warning(2),
              "2 computers are placed where the cursor can't reach them — Auto-arrange fixes this.");
}

}  // namespace
}  // namespace quillomare::exe::ui_logic::arrangement_texts_test
