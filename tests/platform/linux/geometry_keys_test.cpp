// The X11 backend's pure parts: park point, clamping, DPI scale, wheel notches, chord
// matching, the held-key reconciliation and the key table's fallback.

#include <gtest/gtest.h>  // before X11: its None macro breaks gtest

#include "platform/linux/capture.h"
#include "platform/linux/inject.h"
#include "platform/linux/keys.h"
#include "platform/linux/screen.h"

#include <X11/X.h>

#include <cmath>


namespace {

namespace lx = quillomare::platform::linux;
namespace pi = quillomare::platform::input;
using Kind = lx::InjectRecord::Kind;

const std::vector<pi::ScreenRect> kUneven{{0, 200, 1920, 1080}, {1920, 0, 1280, 1024}};

TEST(ParkPoint, CentreOfTheMonitorNearestTheDesktopCentre) {
    // (1600, 640) lies on the first monitor: its centre, never a point outside every monitor.
    EXPECT_EQ(lx::park_point({0, 0, 3200, 1280}, kUneven), (pi::Point{960, 740}));
    std::vector<pi::ScreenRect> apart{{0, 0, 1000, 1000}, {3000, 0, 1000, 1000}};
    // (2000, 500) is 1001 px from the first monitor and 1000 px from the second.
    EXPECT_EQ(lx::park_point({0, 0, 4000, 1000}, apart), (pi::Point{3500, 500}));
    EXPECT_EQ(lx::park_point({0, 0, 1921, 1081}, {}), (pi::Point{960, 540}));
}

TEST(ClampToMonitors, LandsOnTheNearestMonitorEdgeNeverOffScreen) {
    struct Case {
        pi::Point in, out;
    } cases[] = {
        {{100, 100}, {100, 200}},     // the gap above the first monitor
        {{2500, 1200}, {2500, 1023}},  // below the second monitor
        {{5000, -50}, {3199, 0}},      // outside the desktop
        {{1919.5, 500}, {1919, 500}},  // the last pixel column of a monitor is left + width - 1
        {{1920, 1100}, {1919, 1100}},  // nearer the first monitor's right edge than the second's bottom
    };
    for (const auto& c : cases)
        EXPECT_EQ(lx::clamp_to_monitors(c.in, {0, 0, 3200, 1280}, kUneven), c.out) << c.in.x << "," << c.in.y;
    // A monitor without area is skipped rather than clamped onto with inverted bounds.
    std::vector<pi::ScreenRect> degenerate{{0, 0, 0, 1080}, {0, 0, 1920, 1080}};
    EXPECT_EQ(lx::clamp_to_monitors({-10, 50}, {0, 0, 1920, 1080}, degenerate), (pi::Point{0, 50}));
}

TEST(ScaleFromResources, XftDpiAbove95Scales) {
    EXPECT_EQ(lx::scale_from_resources("Xft.antialias:\t1\nXft.dpi:\t144\n"), 1500u);
    EXPECT_EQ(lx::scale_from_resources("Xft.dpi: 96"), 1000u);
    EXPECT_EQ(lx::scale_from_resources("Xft.dpi: 95"), 1000u);
    EXPECT_EQ(lx::scale_from_resources("Xft.dpi: 120\n"), 1250u);
    EXPECT_EQ(lx::scale_from_resources("Xft.dpi: junk"), 1000u);
    EXPECT_EQ(lx::scale_from_resources(""), 1000u);
}

int clicks(const std::vector<lx::InjectRecord>& rs, int button) {
    int n = 0;
    for (const auto& r : rs) n += r.kind == Kind::Button && r.a == button && r.press;
    return n;
}

TEST(ScrollPlanner, WholeNotchesWithTheRestKeptAndACap) {
    lx::ScrollPlanner p;
    auto one = p.plan(0, 15);
    EXPECT_EQ(one, (std::vector<lx::InjectRecord>{{Kind::Button, 4, 0, true}, {Kind::Button, 4, 0, false}}));
    EXPECT_EQ(clicks(p.plan(0, -15), 5), 1);
    EXPECT_TRUE(p.plan(7.5, 0).empty());
    EXPECT_EQ(clicks(p.plan(7.5, 0), 7), 1);  // two halves make one click
    EXPECT_EQ(clicks(p.plan(-15, 0), 6), 1);
    EXPECT_EQ(clicks(p.plan(0, 1e9), 4), lx::ScrollPlanner::kMaxNotches);
    // A turn of direction drops the half notch kept for the old one.
    lx::ScrollPlanner q;
    EXPECT_TRUE(q.plan(0, 7.5).empty());
    EXPECT_TRUE(q.plan(0, -7.5).empty());
    EXPECT_TRUE(q.plan(0, -7.5).size() == 2u);
    // Vertical goes first, and both axes share the cap.
    auto both = lx::ScrollPlanner{}.plan(15 * 40, 15 * 20);
    EXPECT_EQ(clicks(both, 4), 20);
    EXPECT_EQ(clicks(both, 7), 10);
    EXPECT_EQ(both.front().a, 4);
    EXPECT_TRUE(lx::ScrollPlanner{}.plan(std::nan(""), 0).empty());
}

TEST(ButtonMapping, XButtonsOfMouseButtons) {
    using MB = quillomare::core::MouseButton;
    EXPECT_EQ(lx::x_button_of(MB::Left), 1);
    EXPECT_EQ(lx::x_button_of(MB::Middle), 2);
    EXPECT_EQ(lx::x_button_of(MB::Right), 3);
    EXPECT_EQ(lx::x_button_of(MB::Back), 8);
    EXPECT_EQ(lx::x_button_of(MB::Forward), 9);
    EXPECT_EQ(lx::x_button_of(MB::other(3)), 10);
    EXPECT_EQ(lx::x_button_of(MB::other(1)), std::nullopt);  // would be a wheel button
    EXPECT_EQ(lx::x_button_of(MB::other(250)), std::nullopt);
}

TEST(ChordKeys, CtrlAltWithoutShiftSuperOrAltGr) {
    lx::ChordKeys k;
    k.alt_mask = Mod1Mask;
    k.super_mask = Mod4Mask;
    k.level3_mask = Mod5Mask;
    k.by_keycode[11] = pi::hotkey_action::SwitchTo{2};
    k.by_keycode[46] = pi::hotkey_action::ToggleLock{};
    struct Case {
        std::uint8_t keycode;
        unsigned state;
        std::optional<pi::HotkeyAction> want;
    } cases[] = {
        {11, ControlMask | Mod1Mask, pi::hotkey_action::SwitchTo{2}},
        {11, ControlMask | Mod1Mask | LockMask | Mod2Mask, pi::hotkey_action::SwitchTo{2}},
        {46, ControlMask | Mod1Mask, pi::hotkey_action::ToggleLock{}},
        {11, ControlMask | Mod1Mask | ShiftMask, std::nullopt},
        {11, ControlMask | Mod1Mask | Mod4Mask, std::nullopt},
        {11, ControlMask | Mod5Mask, std::nullopt},  // AltGr is no Alt
        {11, ControlMask | Mod1Mask | Mod5Mask, std::nullopt},
        {11, Mod1Mask, std::nullopt},
        {12, ControlMask | Mod1Mask, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(k.match(c.keycode, c.state), c.want) << int(c.keycode) << " " << c.state;
}

TEST(StalePressedKeys, KeysTheServerReportsUpAreReleased) {
    std::map<std::uint8_t, std::optional<std::uint32_t>> pressed{{38, 4}, {50, 225}};
    std::array<char, 32> keys{};
    keys[50 / 8] = static_cast<char>(1 << (50 % 8));
    EXPECT_EQ(lx::stale_pressed_keys(pressed, keys), (std::vector<std::uint8_t>{38}));
    keys[38 / 8] |= static_cast<char>(1 << (38 % 8));
    EXPECT_TRUE(lx::stale_pressed_keys(pressed, keys).empty());
}

// A capture that starts at the right edge (1919, 500) with the park point at 960: the warp
// there goes out as request 12 after the grab found the pointer as of request 11.
TEST(ParkedMotion, MotionBeforeTheFirstWarpIsMeasuredFromWhereCaptureFoundThePointer) {
    using Step = lx::ParkedMotion::Step;
    struct Event {
        int x, y;
        unsigned long serial;
        Step want;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    } cases[] = {
        // The fast crossing: the pointer is held at the edge and the user's next moves
        // come before the warp; they are 1 px down, not 959 px right from the park point.
        {"before the warp", {{1919, 501, 11, {0, 1, true}}, {1919, 503, 11, {0, 2, true}}}},
        {"after the warp", {{964, 540, 12, {4, 0, true}}, {968, 540, 12, {4, 0, true}}}},
        // The warp's own motion lands on the park point and counts nothing.
        {"the warp's echo", {{1919, 501, 11, {0, 1, true}}, {960, 540, 12, {0, 0, false}},
                             {962, 540, 13, {2, 0, true}}}},
        // Motion the server reported before capture found the pointer is in that position.
        {"older than capture", {{1915, 500, 10, {0, 0, false}}, {1919, 501, 11, {0, 1, true}}}},
    };
    for (const auto& c : cases) {
        lx::ParkedMotion m;
        m.start(960, 540, 1919, 500, 11);
        m.warped(12);
        for (const auto& e : c.events) EXPECT_EQ(m.motion(e.x, e.y, e.serial), e.want) << c.name << " at " << e.x;
    }
    // Steady capture: motion of warps not yet served chains from the previous event.
    lx::ParkedMotion m;
    m.start(960, 540, 960, 540, 20);
    m.warped(20);
    EXPECT_EQ(m.motion(968, 540, 21), (Step{8, 0, true}));
    m.warped(22);
    EXPECT_EQ(m.motion(976, 540, 21), (Step{8, 0, true}));  // before the warp of request 22
    m.warped(23);
    EXPECT_EQ(m.motion(968, 540, 23), (Step{8, 0, true}));  // both warps served
}

TEST(KeyTable, WithoutKeyNamesEvdevCodesStandIn) {
    auto t = lx::KeyTable::resolve([](std::string_view) { return std::nullopt; });
    EXPECT_EQ(t.keycode(4), 38);
    EXPECT_EQ(t.keycode(88), 104);
    EXPECT_EQ(t.usage(51), 49u);  // backslash position reports 49, not 50
    EXPECT_EQ(t.keycode(50), 51);
    EXPECT_EQ(t.keycode(102), std::nullopt);
    EXPECT_EQ(t.usage(0), std::nullopt);
}

TEST(KeyTable, SendableText) {
    EXPECT_TRUE(lx::is_sendable_text("a"));
    EXPECT_TRUE(lx::is_sendable_text("é"));
    EXPECT_TRUE(lx::is_sendable_text(" "));
    EXPECT_FALSE(lx::is_sendable_text(""));
    EXPECT_FALSE(lx::is_sendable_text("\t"));
    EXPECT_FALSE(lx::is_sendable_text("\x7f"));
    EXPECT_FALSE(lx::is_sendable_text("\xc2\x85"));  // U+0085, a C1 control
    EXPECT_FALSE(lx::is_sendable_text(std::string(33, 'a')));
    EXPECT_FALSE(lx::is_sendable_text("\xc3"));
}

}  // namespace
