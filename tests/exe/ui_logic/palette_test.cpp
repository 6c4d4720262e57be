// The windows' colours: the state maps, and schemes whose text stays readable.

#include "exe/ui_logic/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <tuple>

namespace quillomare::exe::ui_logic::palette_test {
namespace {

using namespace palette;

std::tuple<int, int, int, int> key(Rgba c) { return {c.r, c.g, c.b, c.a}; }

TEST(Palette, StateMapsGiveEachNamedStateItsColourAndEverythingElseTheFallback) {
    struct Case {
        const char* map;
        Rgba (*colour)(std::string_view);
        std::string_view state;
        Rgba want;
    };
    const Case cases[] = {
        {"device", device_state_colour, "connected", connected},
        {"device", device_state_colour, "offline", offline},
        {"device", device_state_colour, "discovered", discovered},
        {"device", device_state_colour, "connecting", attention},
        {"device", device_state_colour, "reconnecting", attention},
        {"device", device_state_colour, "Connected", attention},
        {"device", device_state_colour, "", attention},
        // The canvas only shows placed computers: a discovered one is not told apart.
        {"tile", tile_state_colour, "connected", connected},
        {"tile", tile_state_colour, "offline", offline},
        {"tile", tile_state_colour, "discovered", attention},
        {"tile", tile_state_colour, "authenticating", attention},
        {"setup", setup_step_colour, "ready", connected},
        {"setup", setup_step_colour, "needs-action", attention},
        {"setup", setup_step_colour, "info", active},
        {"setup", setup_step_colour, "needs action", active},
        {"transfer", transfer_fill_colour, "failed", transfer_window_failed},
        {"transfer", transfer_fill_colour, "done", transfer_window_done},
        {"transfer", transfer_fill_colour, "landed", transfer_window_done},
        {"transfer", transfer_fill_colour, "sending", transfer_window_action},
        {"transfer", transfer_fill_colour, "", transfer_window_action},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.map) + " " + std::string(c.state));
        EXPECT_EQ(c.colour(c.state), c.want);
    }
    // The states a map tells apart look different.
    const std::set<std::tuple<int, int, int, int>> device{
        key(device_state_colour("connected")), key(device_state_colour("offline")),
        key(device_state_colour("discovered")), key(device_state_colour("connecting"))};
    EXPECT_EQ(device.size(), 4u);
    const std::set<std::tuple<int, int, int, int>> transfer{
        key(transfer_fill_colour("failed")), key(transfer_fill_colour("done")), key(transfer_fill_colour("sending"))};
    EXPECT_EQ(transfer.size(), 3u);
}

TEST(Palette, RgbSplitsTheChannels) {
    EXPECT_EQ(rgb(0x0A84FF), (Rgba{0x0A, 0x84, 0xFF, 255}));
    EXPECT_EQ(rgb(0x23252A, 0xCC), (Rgba{0x23, 0x25, 0x2A, 0xCC}));
    EXPECT_EQ(rgb(0xFFFFFFFF), (Rgba{0xFF, 0xFF, 0xFF, 255}));  // bits above 24 are not a channel
}

// The colour as drawn over an opaque background, then the WCAG contrast ratio of the two.
double luminance(Rgba c, Rgba under) {
    auto channel = [&](int fg, int bg) {
        const double v = (fg * c.a + bg * (255 - c.a)) / 255.0 / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r, under.r) + 0.7152 * channel(c.g, under.g) + 0.0722 * channel(c.b, under.b);
}
double contrast(Rgba fg, Rgba bg) {
    const double a = luminance(fg, bg), b = luminance(bg, bg);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

TEST(Palette, BothSchemesKeepTextReadableAndDisabledTextFainter) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const SchemeColours c = scheme_colours(dark);
        for (Rgba under : {c.window, c.base, c.alternate_base, c.button}) {
            EXPECT_GE(contrast(c.window_text, under), 7.0);
            EXPECT_GE(contrast(c.text, under), 7.0);
        }
        EXPECT_GE(contrast(c.highlighted_text, c.highlight), 4.5);
        EXPECT_GE(contrast(c.tool_tip_text, c.tool_tip_base), 7.0);
        EXPECT_LT(contrast(c.disabled_text, c.window), contrast(c.window_text, c.window));
        EXPECT_LT(contrast(c.placeholder_text, c.base), contrast(c.text, c.base));
        // Light or dark as asked: the window darker than its text in the dark scheme.
        EXPECT_EQ(luminance(c.window, c.window) < luminance(c.window_text, c.window), dark);
    }
}

TEST(Palette, SchemesUseTheSpecifiedWindowControlBorderAndAccentColours) {
    struct Case {
        bool dark;
        Rgba window, control, border, accent, foreground;
    };
    const Case cases[] = {
        {true, rgb(0x1C1C1C), rgb(0x2C2C2C), rgb(0xFFFFFF, 0x14), rgb(0x60CDFF), rgb(0xFFFFFF)},
        {false, rgb(0xFAFAFA), rgb(0xF0F0F0), rgb(0x000000, 0x73), rgb(0x005FB8), rgb(0x000000, 0xE6)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.dark ? "dark" : "light");
        const SchemeColours c = scheme_colours(k.dark);
        EXPECT_EQ(c.window, k.window);
        EXPECT_EQ(c.button, k.control);
        EXPECT_EQ(c.alternate_base, k.control);
        EXPECT_EQ(c.border, k.border);
        EXPECT_EQ(c.highlight, k.accent);
        EXPECT_EQ(c.window_text, k.foreground);
    }
}

// A focus ring and the marks of a control in its off state stand out from what lies under
// them by at least 3:1 (the non-text and focus-appearance minimum).
TEST(Palette, FocusRingAndOffStateMarksStandOutFromWindowAndControls) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const SchemeColours c = scheme_colours(dark);
        for (Rgba under : {c.window, c.alternate_base, c.button}) {
            EXPECT_GE(contrast(c.focus_ring, under), 3.0);
            EXPECT_GE(contrast(c.control_mark, under), 3.0);
        }
        // A switch that is on (the accent) is told apart from one that is off.
        EXPECT_GE(contrast(c.highlight, c.window), 3.0);
    }
}

}  // namespace
}  // namespace quillomare::exe::ui_logic::palette_test
