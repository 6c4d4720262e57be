// The virtual display's rules (identity, settings check, mode choice, placement, attach with
// its three ways, detach, snapshot) over the simulated driver in a state folder.

#include "platform/video/vdd.h"

#include "app/temp_dir.h"
#include "core/log.h"
#include "platform/sim/vdd.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace quillomare::testing::vdd_test {

using namespace quillomare::platform::video;
using namespace quillomare::platform::video::vdd;
namespace sim = quillomare::platform::sim;
using quillomare::core::log::Capture;

// The log checks look up their text under this target. If the module logged under another name,
// the positive checks would fail, while those that expect no line would pass without testing
// anything.
constexpr std::string_view target = "quillomare_platform::video::vdd";
// The name reads \\.\DISPLAY2 once unescaped. It must equal the name of the first display in the
// installed state, because attach is called with this string and its result is read from
// displays.front().
const std::string display2 = "\\\\.\\DISPLAY2";

TEST(VddIdentity, HardwareIdIsTheWholeIdInAnyCaseAndTheDisplayStringIsCaseSensitive) {
    EXPECT_TRUE(is_driver_hardware_id("Root\\MttVDD"));
    EXPECT_TRUE(is_driver_hardware_id("ROOT\\MTTVDD"));
    EXPECT_TRUE(is_driver_hardware_id("root\\mttvdd"));
    // One character more, one less or another slash is no match, so the hardware id is compared
    // whole. The display string below is searched for its phrase instead, which is why text around
    // it is accepted.
    EXPECT_FALSE(is_driver_hardware_id("Root\\MttVDD2"));
    EXPECT_FALSE(is_driver_hardware_id("Root\\MttVD"));
    EXPECT_FALSE(is_driver_hardware_id("Root/MttVDD"));
    EXPECT_TRUE(is_driver_display("Virtual Display Driver"));
    EXPECT_TRUE(is_driver_display("MTT Virtual Display Driver by the vendor"));
    EXPECT_FALSE(is_driver_display("virtual display driver"));
    const std::string bytes = reload_command_bytes();
    // An ASSERT, since substr(24) below throws on a shorter string. The 26 bytes are 13 units of
    // two bytes each, low byte first.
    ASSERT_EQ(bytes.size(), 26u);
    // The explicit length 4 is needed: built from the bare literal, the string would end at the
    // first zero byte.
    EXPECT_EQ(bytes.substr(0, 4), std::string("R\0E\0", 4));
    EXPECT_EQ(bytes.substr(24), std::string("R\0", 2));  // no terminator after the last unit
}

TEST(VddSettings, TheModeIsLookedUpAtWholeHertzOfAtLeastThirty) {
    // Both rate elements count for the listed size: 60 comes from g_refresh_rate and 30 from
    // refresh_rate. 1920x1200 is refused for its height alone.
    const std::string text =
        "<vdd><width>1920</width><height>1080</height><g_refresh_rate>60</g_refresh_rate><refresh_rate>30</refresh_rate></vdd>";
    struct Case {
        std::uint32_t w, h, mhz, hz;
        bool offered;
    } cases[] = {
        {1920, 1080, 60000, 60, true},  {1920, 1080, 59940, 59, false}, {1920, 1080, 24000, 30, true},
        {1920, 1080, 30000, 30, true},  {2560, 1440, 60000, 60, false}, {1920, 1200, 60000, 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mhz);
        // The rate is cut to whole hertz, not rounded, then raised to 30 if lower: 59940 gives 59,
        // which is not listed although 60 is, and 24000 gives 24, so 30, which is.
        EXPECT_EQ(settings_hz(c.mhz), c.hz);
        EXPECT_EQ(settings_offer_mode(text, c.w, c.h, c.hz), c.offered);
    }
}

// A simulated driver in a fresh folder, with waits that move a hand clock instead of sleeping.
struct SimDriver : ::testing::Test {
    // Declared before the driver, which is built from its path. Members are destroyed in reverse
    // order, so the folder also outlives the driver.
    TempDir dir;
    sim::VddDriver driver{dir.path()};
    core::ManualClock clock;
    std::chrono::milliseconds slept{0};
    // Each wait adds to slept, which the tests compare, and moves the clock by the same amount.
    // Without the advance, code that waits for a deadline on this clock would not see it come
    // nearer.
    Waits waits{&clock, [this](std::chrono::milliseconds d) {
                    slept += d;
                    clock.advance(d);
                }};

    void SetUp() override { set(sim::VddState::installed()); }
    // A failed ASSERT leaves only this helper, so a test that calls it carries on after the
    // failure.
    void set(const sim::VddState& s) { ASSERT_TRUE(sim::save_vdd_state(dir.path(), s)); }
    void change(const std::function<void(sim::VddState&)>& f) { ASSERT_TRUE(sim::update_vdd_state(dir.path(), f)); }
    // Reads the folder afresh on each call and dereferences the result unchecked, so a state must
    // have been saved before. What it returns is a copy that later driver calls don't change.
    sim::VddState state() { return *sim::load_vdd_state(dir.path()); }
    // Returns by value because the state it reads from is a temporary; a reference into it would
    // dangle. At least one display must exist.
    sim::VddDisplayState shown() { return state().displays.front(); }
    void write_settings(const std::string& text) {
        std::filesystem::create_directories(sim::vdd_settings_folder(dir.path()));
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before a test goes on to read it.
        std::ofstream(sim::vdd_settings_folder(dir.path()) / "vdd_settings.xml") << text;
    }
};

TEST_F(SimDriver, TheSettingsCheckWarnsAboutOurOwnFileAnUnreadableOneAndAModeNotOffered) {
    {
        // No settings file has been written yet, which gives the unreadable case. Each block has a
        // Capture of its own, so a line logged by one call can't satisfy the checks on the next.
        Capture log;
        check_settings_file(driver, 1920, 1080, 60000);
        EXPECT_TRUE(log.contains(target, "vdd_settings.xml unreadable — trusting the driver's list"));
    }
    write_settings("<width>2240</width><width>1920</width><height>1080</height><g_refresh_rate>60</g_refresh_rate>");
    {
        Capture log;
        check_settings_file(driver, 1920, 1080, 60000);
        EXPECT_TRUE(log.contains(target, "these are Quillomare's OWN generated driver settings"));
        // 1920 is the second width in the file and is still found. The notice about the generated
        // file is therefore independent of whether the mode is offered.
        EXPECT_FALSE(log.contains(target, "does not offer this mode"));
    }
    {
        Capture log;
        // 59940 becomes 59 Hz, and the file lists 60 only, so the same size now draws the warning.
        check_settings_file(driver, 1920, 1080, 59940);
        EXPECT_TRUE(log.contains(target, "the driver's mode list does not offer this mode — the nearest supported mode "
                                         "will apply w=1920 h=1080 hz=59"));
    }
}

TEST_F(SimDriver, DeviceStatusFindsTheFirstNodeWithTheWholeIdAndItsProblem) {
    struct Case {
        const char* name;
        // A node's fields are its hardware id, whether it started, its problem code and whether it
        // has a driver. A node without a driver is reported with 28 although its own code is 0.
        std::vector<sim::VddDevnode> nodes;
        std::string enumeration_error;
        // Empty means that device_status returns an error. That differs from Absent, where the
        // enumeration worked and found no matching node.
        std::optional<DriverStatus> want;
    } cases[] = {
        {"no node", {}, "", DriverStatus{DriverState::Absent, 0}},
        {"upper case id", {{"ROOT\\MTTVDD", true, 0, true}}, "", DriverStatus{DriverState::Running, 0}},
        {"a longer id only", {{"Root\\MttVDD2", true, 0, true}}, "", DriverStatus{DriverState::Absent, 0}},
        {"never started, no code", {{"Root\\MttVDD", false, 0, true}}, "", DriverStatus{DriverState::Problem, 0}},
        {"code 52", {{"Root\\MttVDD", false, 52, true}}, "", DriverStatus{DriverState::Problem, 52}},
        {"no driver on the node", {{"Root\\MttVDD", false, 0, false}}, "", DriverStatus{DriverState::Problem, 28}},
        {"the first of two counts", {{"Root\\MttVDD", false, 10, true}, {"Root\\MttVDD", true, 0, true}}, "",
         DriverStatus{DriverState::Problem, 10}},
        {"enumeration fails", {}, "Access is denied.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are replaced for each row, so no nodes or error carry over from the row
        // before.
        change([&](sim::VddState& s) {
            s.devnodes = c.nodes;
            s.enumeration_error = c.enumeration_error;
        });
        auto status = driver.device_status();
        if (c.want) {
            ASSERT_TRUE(status) << status.error();
            EXPECT_EQ(*status, *c.want);
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error(), "device enumeration failed (Access is denied.)");
        }
    }
}

TEST_F(SimDriver, AReloadWithoutARunningDriverFailsAndWritesNothingAndOneThatWorksSends26Bytes) {
    change([](sim::VddState& s) { s.devnodes.front().started = false; });
    auto failed = driver.reload_driver(display2, {1920, 1080, 60});
    ASSERT_FALSE(failed);
    // Only the start is compared; the text in the parentheses is left open.
    EXPECT_TRUE(failed.error().starts_with("VDD control pipe open failed ("));
    EXPECT_EQ(state().reloads, 0u);
    EXPECT_EQ(state().last_reload_hex, "");
    // The same driver object succeeds after this change, so it looks at the saved state on each
    // call and keeps no earlier answer.
    change([](sim::VddState& s) { s.devnodes.front().started = true; });
    ASSERT_TRUE(driver.reload_driver(display2, {1920, 1080, 60}));
    EXPECT_EQ(state().reloads, 1u);
    // 52 hex digits for 26 bytes, the length that reload_command_bytes is held to above.
    EXPECT_EQ(state().last_reload_hex, "520045004c004f00410044005f00440052004900560045005200");
}

TEST(VddModeChoice, EmptyListsTakeTheNearestStandardRateAndListsThePixelCountThenTheRate) {
    struct Case {
        const char* name;
        // With an empty list the requested size is kept and only the rate is adjusted. 75 Hz is a
        // tie as well, 15 away from both 60 and 90, and gives 60.
        std::vector<DisplayModeEntry> listed;
        std::uint32_t w, h, hz;
        DisplayModeEntry want;
        // Tells of the size alone: 165 Hz chosen for 144 leaves it false. For 2560x1440 (3,686,400
        // pixels) the nearest is 2560x1600, 409,600 more, and it is true.
        bool differs;
    } cases[] = {
        {"75 Hz, nothing listed", {}, 1920, 1080, 75, {1920, 1080, 60}, false},
        {"100 Hz", {}, 1920, 1080, 100, {1920, 1080, 90}, false},
        {"200 Hz", {}, 1920, 1080, 200, {1920, 1080, 165}, false},
        {"250 Hz", {}, 1920, 1080, 250, {1920, 1080, 244}, false},
        {"45 Hz: 30 and 60 tie, the lower wins", {}, 1920, 1080, 45, {1920, 1080, 30}, false},
        {"no exact size: the nearest pixel count",
         {{1920, 1080, 60}, {2560, 1600, 60}, {3840, 2160, 60}}, 2560, 1440, 60, {2560, 1600, 60}, true},
        {"the size is there: the nearest rate (21 against 24)",
         {{1920, 1080, 60}, {1920, 1080, 120}, {1920, 1080, 165}}, 1920, 1080, 144, {1920, 1080, 165}, false},
        {"an exact size beats a closer pixel count with the right rate",
         {{1922, 1080, 60}, {1920, 1080, 30}}, 1920, 1080, 60, {1920, 1080, 30}, false},
        {"equals: the first in list order", {{2560, 1600, 60}, {1600, 2560, 60}}, 2000, 2000, 60, {2560, 1600, 60}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto choice = choose_mode(c.listed, c.w, c.h, c.hz);
        // The size is settled before the rate: with 1920x1080 listed at 30 Hz only, a request for
        // 60 gets 30 rather than 1922x1080 at 60.
        EXPECT_EQ(choice.mode, c.want);
        EXPECT_EQ(choice.size_differs, c.differs);
    }
}

TEST(VddPlacement, BesideThePrimaryOnEachEdgeAndAtTheRightmostEdgeOtherwise) {
    const Size primary{2560, 1440};
    struct Case {
        std::uint8_t edge;
        std::optional<Size> primary;
        // Left and above are offset by the new display's own size (-1920, -1080), right and below
        // by the primary's (2560, 1440). Edge 4 takes the rightmost edge, 5000, and the
        // out-of-range 9 acts like 0.
        Position want;
    } cases[] = {
        {0, primary, {-1920, 0}}, {1, primary, {2560, 0}},     {2, primary, {0, -1080}},
        {3, primary, {0, 1440}},  {4, primary, {5000, 0}},     {9, primary, {-1920, 0}},
        {1, std::nullopt, {5000, 0}},
    };
    for (const auto& c : cases) {
        // Widened to int because a std::uint8_t would be streamed as a character.
        SCOPED_TRACE(int{c.edge});
        Capture log;
        EXPECT_EQ(placement(c.edge, c.primary, 5000, 1920, 1080), c.want);
        // The line is expected exactly when the primary is missing. Edge 4 ends at the same
        // position with a primary present and must stay silent.
        EXPECT_EQ(log.contains(target, "no primary monitor found — edge placement skipped"), !c.primary);
    }
}

// Attach over every combination the driver can answer with; each row starts from the
// installed driver with its display detached.
TEST_F(SimDriver, AttachTakesTheThreeWaysInTurnAndUndoesNothingItselfWhenAllFail) {
    const std::string monitor_sentence = std::string(monitor_did_not_start);
    struct Case {
        const char* name;
        std::function<void(sim::VddState&)> setup;
        std::uint32_t w, h, mhz;
        std::uint8_t edge;
        std::optional<std::string> error;  // part of the error, none: attached
        // Width, height, rate, then x and y. Rows that expect an error leave it empty, and it
        // isn't compared for them.
        StagedMode staged;                  // the display's mode afterwards
        // Calls made, including refused ones. They show how far attach went: in the row whose
        // second apply is refused, extends stays 0, so an activation that worked is not followed
        // by the topology extend.
        std::uint32_t reloads, applies, activations, extends;
        std::chrono::milliseconds slept;
        std::vector<std::string> lines;
    } cases[] = {
        {"two modes listed: no reload, way one",
         [](sim::VddState&) {}, 1920, 1080, 60000, 1, std::nullopt, {1920, 1080, 60, 1920, 0}, 0, 1, 0, 0,
         std::chrono::milliseconds{0},
         {"VDD attach mode chosen from the monitor's real list advertised=5 w=1920 h=1080 hz=60",
          "VDD display attached display=\\\\.\\DISPLAY2 w=1920 h=1080 hz=60 x=1920 y=0 edge=1"}},
        {"one mode listed: reload, and the list arrives on the first",
         [](sim::VddState& s) {
             // A single listed mode isn't taken as the monitor's real list, so attach reloads the
             // driver first.
             s.displays.front().modes = {{800, 600, 60}};
             // The new modes appear with the first reload, so one wait of 250 ms is enough.
             s.modes_after_reloads = 1;
             s.arriving_modes = {{1280, 720, 30}, {2560, 1440, 30}};
         },
         2560, 1440, 30000, 2, std::nullopt, {2560, 1440, 30, 0, -1440}, 1, 1, 0, 0, std::chrono::milliseconds{250},
         {"the VDD monitor has not arrived with its mode list — reloading the driver advertised=1",
          "VDD mode list after the reload wait advertised=2"}},
        {"nothing listed after the whole wait: the requested size at the nearest standard rate",
         [](sim::VddState& s) {
             // With nothing listed and a reload without effect, attach waits the full 5000 ms and
             // then goes on: 75 Hz becomes 60, and edge 4 puts the display at x=1920.
             s.displays.front().modes = {};
             s.reload_does_nothing = true;
         },
         1920, 1080, 75000, 4, std::nullopt, {1920, 1080, 60, 1920, 0}, 1, 1, 0, 0, std::chrono::milliseconds{5000},
         {"VDD mode list after the reload wait advertised=0"}},
        {"a size the list lacks: its nearest, with the warning",
         [](sim::VddState& s) { s.displays.front().modes = {{1920, 1080, 60}, {2560, 1600, 60}, {3840, 2160, 60}}; },
         2560, 1440, 60000, 0, std::nullopt, {2560, 1600, 60, -2560, 0}, 0, 1, 0, 0, std::chrono::milliseconds{0},
         {"the monitor does not advertise the negotiated resolution — staging its nearest (capture follows the real "
          "size) want_w=2560 want_h=1440 got_w=2560 got_h=1600"}},
        {"way one refused: the path is activated, then the mode applied after 500 ms",
         [](sim::VddState& s) { s.refuse_apply = 1; }, 1920, 1080, 60000, 1, std::nullopt, {1920, 1080, 60, 1920, 0}, 0,
         2, 1, 0, std::chrono::milliseconds{500},
         {"CDS attach refused — activating the VDD path via CCD", "activating the VDD path via CCD"}},
        {"way one refused on an active path: nothing to activate",
         [](sim::VddState& s) {
             // Only the first apply is refused; the second, after the path step, succeeds and
             // makes the count 2.
             s.refuse_apply = 1;
             s.displays.front().attached = true;
             // A mode other than the requested one, so the check on the final mode proves that the
             // second apply took effect.
             s.displays.front().current = {1280, 720, 60, 1920, 0};
         },
         1920, 1080, 60000, 1, std::nullopt, {1920, 1080, 60, 1920, 0}, 0, 2, 1, 0, std::chrono::milliseconds{500},
         {"the VDD path is already active — nothing to activate"}},
        {"ways one and two refused: the topology extend",
         [](sim::VddState& s) {
             s.refuse_apply = 1;
             s.refuse_activate = true;
         },
         1920, 1080, 60000, 1, std::nullopt, {1920, 1080, 60, 1920, 0}, 0, 2, 1, 1, std::chrono::milliseconds{500},
         {"CCD activation failed — falling back to the blanket topology extend"}},
        {"all three refused: the error names the display's monitor",
         [](sim::VddState& s) {
             s.refuse_apply = 1;
             // Without a refused extend the row before still attaches. Here the extend fails too,
             // so there is no second apply and no 500 ms wait before it.
             s.refuse_activate = true;
             s.refuse_extend = true;
         },
         1920, 1080, 60000, 1,
         "SetDisplayConfig extend failed (code 31) — monitor on \\\\.\\DISPLAY2: Generic Monitor (MTT1337)", {}, 0, 1,
         1, 1, std::chrono::milliseconds{0}, {}},
        {"the second apply refused after an activation",
         [](sim::VddState& s) { s.refuse_apply = 2; }, 1920, 1080, 60000, 1,
         "display change refused (\\\\.\\DISPLAY2, staged DISP_CHANGE_FAILED (-1)) — monitor on", {}, 0, 2, 1, 0,
         std::chrono::milliseconds{500}, {}},
        {"no monitor: the repair sentence",
         [](sim::VddState& s) {
             // The empty monitor makes activation fail without refuse_activate being set, which is
             // why extends is 1, and it changes the error to the repair sentence.
             s.displays.front().monitor = "";
             s.refuse_apply = 1;
             s.refuse_extend = true;
         },
         1920, 1080, 60000, 1, monitor_sentence, {}, 0, 1, 1, 1, std::chrono::milliseconds{0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a new installed state also resets the driver's call counters, so the
        // counts below belong to this row alone. slept lives in the fixture and has to be cleared
        // by hand.
        auto s = sim::VddState::installed();
        c.setup(s);
        set(s);
        slept = std::chrono::milliseconds{0};
        Capture log;
        auto attached = attach(driver, display2, c.w, c.h, c.mhz, c.edge, waits);
        const auto after = state();
        if (c.error) {
            ASSERT_FALSE(attached);
            EXPECT_NE(attached.error().find(*c.error), std::string::npos) << attached.error();
        } else {
            ASSERT_TRUE(attached) << attached.error();
            EXPECT_TRUE(after.displays.front().attached);
            EXPECT_EQ(after.displays.front().current, c.staged);
        }
        EXPECT_EQ(after.reloads, c.reloads);
        EXPECT_EQ(after.applies, c.applies);
        EXPECT_EQ(after.activations, c.activations);
        EXPECT_EQ(after.extends, c.extends);
        EXPECT_EQ(slept, c.slept);
        for (const auto& line : c.lines) EXPECT_TRUE(log.contains(target, line)) << line;
    }
}

TEST_F(SimDriver, DetachSnapshotAndRestoreLogTheirOutcome) {
    ASSERT_TRUE(attach(driver, display2, 1920, 1080, 60000, 1, waits));
    // Taken while the display is attached, so restoring it later must bring the display back. It
    // counts 2 paths, one more than the driver's single display.
    const auto snap = snapshot(driver);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->paths, 2u);
    {
        Capture log;
        detach_display(driver, display2);
        EXPECT_TRUE(log.contains(target, "VDD display detached display=\\\\.\\DISPLAY2"));
        EXPECT_FALSE(shown().attached);
    }
    {
        Capture log;
        restore(driver, snap);
        EXPECT_TRUE(log.contains(target, "display config restored after a failed attach paths=2"));
        EXPECT_TRUE(shown().attached);
        // The restore returns the mode and the position, not just the attached flag.
        EXPECT_EQ(shown().current, (StagedMode{1920, 1080, 60, 1920, 0}));
    }
    change([](sim::VddState& s) {
        s.refuse_detach = true;
        s.refuse_snapshot = true;
        s.refuse_restore = true;
    });
    Capture log;
    detach_display(driver, display2);
    EXPECT_TRUE(log.contains(target, "VDD detach failed (display may linger)"));
    EXPECT_FALSE(snapshot(driver));
    EXPECT_TRUE(log.contains(target, "display config snapshot failed — no undo for a failed attach"));
    // The snapshot is still the valid one from above, so the failure comes from the driver's
    // refusal and not from a missing snapshot.
    restore(driver, snap);
    EXPECT_TRUE(log.contains(target, "display config restore failed"));
    restore(driver, std::nullopt);  // nothing to do
}

TEST_F(SimDriver, DetachingLeftoversTakesEveryAttachedDisplayOfTheDriverAndNothingElse) {
    change([](sim::VddState& s) {
        s.displays.front().attached = true;
        // Of the three displays added, this one belongs to the driver and is attached, the next
        // belongs to it but is detached, and the last is attached under another name.
        s.displays.push_back({"\\\\.\\DISPLAY3", "Virtual Display Driver", true, "m", {{1920, 1080, 60}}, {1920, 1080, 60, 3840, 0}});
        s.displays.push_back({"\\\\.\\DISPLAY4", "Virtual Display Driver", false, "m", {}, {}});
        s.displays.push_back({"\\\\.\\DISPLAY1", "Some Monitor", true, "m", {}, {1920, 1080, 60, 0, 0}});
    });
    // DISPLAY2 and DISPLAY3. The detached DISPLAY4 isn't counted, and for the same reason the
    // second call below returns 0.
    EXPECT_EQ(detach_attached(driver), 2u);
    const auto after = state();
    EXPECT_FALSE(after.displays[0].attached);
    EXPECT_FALSE(after.displays[1].attached);
    EXPECT_TRUE(after.displays[3].attached);  // not the driver's
    EXPECT_EQ(detach_attached(driver), 0u);
}

TEST_F(SimDriver, TheModeProbeGivesTheAttachedDisplaysRectangleAndNothingForOthers) {
    ASSERT_TRUE(attach(driver, display2, 1920, 1080, 60000, 0, waits));
    // The rectangle is x, y, width, height; edge 0 puts x at minus the display's own width.
    EXPECT_EQ(current_display_mode(driver, display2), (DisplayMode{-1920, 0, 1920, 1080}));
    detach_display(driver, display2);
    // The driver answers a detached display with zeros, not with an error; current_display_mode
    // turns that into no value.
    EXPECT_EQ(driver.read_current(display2), (DisplayMode{0, 0, 0, 0}));
    EXPECT_EQ(current_display_mode(driver, display2), std::nullopt);  // width 0
    EXPECT_EQ(current_display_mode(driver, "\\\\.\\DISPLAY9"), std::nullopt);
}

}  // namespace quillomare::testing::vdd_test
