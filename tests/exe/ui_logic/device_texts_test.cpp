// The device pages' texts, the tray's texts, the record "Done" sends, and which pairing
// request the trust prompt shows.

#include "exe/ui_logic/device_texts.h"
#include "exe/ui_logic/tray_texts.h"
#include "exe/ui_logic/trust_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillomare::exe::ui_logic::device_texts_test {
namespace {

TEST(DeviceTexts, RowSubtitle) {
    struct Case {
        const char *os, *state, *edge, *note, *expected;
    };
    const Case cases[] = {
        {"Linux", "discovered", "", "", "Linux  ·  discovered"},
        {"Windows", "connected", "left", "", "Windows  ·  connected  ·  left edge"},
        {"macOS", "offline", "bottom", "", "macOS  ·  offline  ·  bottom edge"},
        // A version note takes the place of state and edge.
        {"Linux", "connected", "left", "older version (build 3) — update that computer",
         "Linux  ·  older version (build 3) — update that computer"},
        {"Unknown", "reconnecting", "", "newer version (build 9) — update this computer",
         "Unknown  ·  newer version (build 9) — update this computer"},
    };
    for (const auto& c : cases) EXPECT_EQ(row_subtitle(c.os, c.state, c.edge, c.note), c.expected) << c.expected;
}

TEST(DeviceTexts, FactorLabelRoundsTheThirtyTwoBitValueHalvesAwayFromZero) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {0.25, "0.3"}, {3.0, "3"}, {1.5, "1.5"}, {0.2, "0.2"}, {10.0, "10"}, {4.0, "4"},
        // As a 32-bit float 1.45 is 1.4500000477: "1.5" (the double would give "1.4").
        {1.45, "1.5"},
        {1.04999, "1"}, {0.04, "0"}, {-0.04, "0"}, {-1.25, "-1.3"}, {123456.78, "123456.8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(factor_label("Pointer speed  (", c.value), std::string("Pointer speed  (") + c.expected + "×)")
            << c.value;
    EXPECT_EQ(factor_label("Scroll speed  (", 1.5, ","), "Scroll speed  (1,5×)");
    EXPECT_EQ(factor_label("Scroll speed  (", 2.0, ","), "Scroll speed  (2×)");
    // A value the file may hold but no slider can show.
    EXPECT_EQ(factor_label("X  (", std::nan("")), "X  (—×)");
    EXPECT_EQ(factor_label("X  (", std::numeric_limits<double>::infinity()), "X  (—×)");
    EXPECT_EQ(factor_label("X  (", 1e300), "X  (—×)");  // infinite as a 32-bit float
}

TEST(DeviceTexts, DoneKeepsThePlacementFieldsItHasNoControlFor) {
    core::DeviceSettings stored;
    stored.edge = core::EdgePreference::Left;
    stored.align = 0.25;
    stored.pointer_gain = 10.0;
    const auto kept = edited_device_settings(stored, 2.0, 4.0, 0.5, true, true);
    EXPECT_EQ(kept.edge, core::EdgePreference::Left);
    EXPECT_EQ(kept.align, 0.25);
    EXPECT_EQ(kept.pointer_gain, 2.0);
    EXPECT_EQ(kept.pointer_accel, 4.0);
    EXPECT_EQ(kept.scroll_speed, 0.5);
    EXPECT_TRUE(kept.scroll_natural);
    EXPECT_TRUE(kept.translate_modifiers);

    const auto fresh = edited_device_settings(std::nullopt, 1.0, 3.0, 1.0, false, true);
    EXPECT_EQ(fresh.edge, core::EdgePreference::Auto);
    EXPECT_EQ(fresh.align, 0.0);
    EXPECT_FALSE(fresh.scroll_natural);
    EXPECT_TRUE(fresh.translate_modifiers);
}

TEST(TrayTexts, TooltipAndLockEntry) {
    EXPECT_EQ(tray_tooltip_text("Ready"), "Quillomare — Ready");
    EXPECT_EQ(tray_tooltip_text("Controlling Desk"), "Quillomare — Controlling Desk");
    EXPECT_EQ(tray_lock_entry_text(false, true), "Lock input to this screen  (Ctrl+Alt+L)");
    EXPECT_EQ(tray_lock_entry_text(false, false), "Lock input to this screen");
    EXPECT_EQ(tray_lock_entry_text(true, true), "Unlock input  (Ctrl+Alt+L)");
    EXPECT_EQ(tray_lock_entry_text(true, false), "Unlock input");
}

TEST(TrustPromptQueue, ARequestFromAnotherComputerWaitsBehindTheOneShown) {
    TrustPromptQueue q;
    EXPECT_TRUE(q.offer({"a", "Alpha", "1111"}));
    const auto g = q.generation();
    // Another computer: held, nothing on screen changes.
    EXPECT_FALSE(q.offer({"b", "Bravo", "2222"}));
    EXPECT_FALSE(q.offer({"c", "Charlie", "3333"}));
    EXPECT_FALSE(q.offer({"b", "Bravo", "2223"}));  // the newest form of b is kept, in b's place
    EXPECT_EQ(q.shown()->id, "a");
    EXPECT_EQ(q.generation(), g);
    ASSERT_EQ(q.waiting().size(), 2u);
    EXPECT_EQ(q.waiting()[0], (TrustRequest{"b", "Bravo", "2223"}));

    // The same computer again: unchanged is no change; a new code is.
    EXPECT_FALSE(q.offer({"a", "Alpha", "1111"}));
    EXPECT_TRUE(q.offer({"a", "Alpha", "1112"}));
    EXPECT_GT(q.generation(), g);

    // A held request settled elsewhere goes quietly.
    EXPECT_FALSE(q.resolve("c"));
    EXPECT_EQ(q.waiting().size(), 1u);
    EXPECT_FALSE(q.resolve("zzz"));

    // Deciding the shown one brings up the next; resolving that one empties the screen.
    q.decided();
    EXPECT_EQ(q.shown()->id, "b");
    EXPECT_EQ(q.shown()->code, "2223");
    EXPECT_TRUE(q.resolve("b"));
    EXPECT_FALSE(q.shown().has_value());
    EXPECT_TRUE(q.waiting().empty());
    EXPECT_TRUE(q.offer({"d", "Delta", "4444"}));
}

}  // namespace
}  // namespace quillomare::exe::ui_logic::device_texts_test
