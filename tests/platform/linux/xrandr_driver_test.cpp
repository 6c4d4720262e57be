// The virtual display as a spare RandR output of a real X server (Xorg with the dummy video
// driver): attach on each edge and detach, read back with the xrandr program; the leftover
// of an earlier process detached; the snapshot undone; the mode probe relative to the
// primary. Skipped where Xorg cannot run (not root, not installed).

#include "platform/linux/video/xrandr_driver.h"

#include "core/log.h"
#include "support/xdummy.h"

#include <gtest/gtest.h>

#include <regex>

namespace quillomare::testing::xrandr_driver_test {

using namespace quillomare::platform::video;
using namespace quillomare::platform::video::vdd;
using quillomare::platform::linux::video::xrandr_driver::is_spare_output;
using quillomare::platform::linux::video::xrandr_driver::XrandrDriver;

struct Geometry {
    int width = 0, height = 0, x = 0, y = 0;
    bool operator==(const Geometry&) const = default;
};

// What `xrandr` says: the screen's size and each active output's rectangle.
struct Shown {
    int screen_w = 0, screen_h = 0;
    std::map<std::string, Geometry> outputs;
};

Shown xrandr_says(const Xdummy& x) {
    Shown shown;
    auto [status, out] = x.run("xrandr");
    EXPECT_EQ(status, 0) << out;
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(current (\d+) x (\d+))")))
        shown.screen_w = std::stoi(m[1]), shown.screen_h = std::stoi(m[2]);
    const std::regex output(R"((\w+) connected (?:primary )?(\d+)x(\d+)\+(\d+)\+(\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), output); it != std::sregex_iterator(); ++it)
        shown.outputs[(*it)[1]] = {std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5])};
    const std::regex disconnected_on(R"((\w+) disconnected (\d+)x(\d+)\+(\d+)\+(\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), disconnected_on); it != std::sregex_iterator(); ++it)
        shown.outputs[(*it)[1]] = {std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5])};
    return shown;
}

struct XrandrDriverTest : ::testing::Test {
    std::unique_ptr<Xdummy> x;
    std::unique_ptr<XrandrDriver> driver;
    Waits waits{nullptr, [](std::chrono::milliseconds) {}};  // no settling needed on a dummy output

    void SetUp() override {
        std::string why;
        x = Xdummy::start(&why);
        if (!x) GTEST_SKIP() << why;
        auto opened = XrandrDriver::open(x->display());
        ASSERT_TRUE(opened) << opened.error();
        driver = std::move(*opened);
    }
};

TEST(SpareOutput, DummyOutputsAfterTheFirstAndVirtualOnes) {
    for (auto name : {"DUMMY1", "DUMMY15", "VIRTUAL1", "VIRTUAL12"}) EXPECT_TRUE(is_spare_output(name)) << name;
    for (auto name : {"DUMMY0", "DUMMY", "DUMMY1a", "HDMI-1", "eDP1", "VIRTUAL", "VIRTUAL-1"})
        EXPECT_FALSE(is_spare_output(name)) << name;
}

TEST_F(XrandrDriverTest, AttachOnEachEdgeAndDetachPutsTheScreenBack) {
    const auto displays = driver->find_displays();
    ASSERT_FALSE(displays.empty());
    EXPECT_EQ(displays.front(), (VirtualDisplay{"DUMMY1", false}));
    EXPECT_EQ(driver->primary_size(), (Size{1920, 1080}));
    EXPECT_EQ(driver->device_status(), (DriverStatus{DriverState::Running, 0}));
    EXPECT_EQ(driver->monitor_description("DUMMY1"), "DUMMY1 (spare output)");

    struct Case {
        std::uint8_t edge;
        std::uint32_t w, h;
        Geometry virt, primary;
        int screen_w, screen_h;
        DisplayMode probed;  // relative to the primary
    } cases[] = {
        {1, 1280, 720, {1280, 720, 1920, 0}, {1920, 1080, 0, 0}, 3200, 1080, {1920, 0, 1280, 720}},
        {0, 1280, 720, {1280, 720, 0, 0}, {1920, 1080, 1280, 0}, 3200, 1080, {-1280, 0, 1280, 720}},
        {2, 2560, 1440, {2560, 1440, 0, 0}, {1920, 1080, 0, 1440}, 2560, 2520, {0, -1440, 2560, 1440}},
        {3, 1920, 1080, {1920, 1080, 0, 1080}, {1920, 1080, 0, 0}, 1920, 2160, {0, 1080, 1920, 1080}},
        {4, 1920, 1080, {1920, 1080, 1920, 0}, {1920, 1080, 0, 0}, 3840, 1080, {1920, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.edge});
        auto attached = attach(*driver, "DUMMY1", c.w, c.h, 30000, c.edge, waits);
        ASSERT_TRUE(attached) << attached.error();
        auto shown = xrandr_says(*x);
        EXPECT_EQ(shown.outputs["DUMMY1"], c.virt);
        EXPECT_EQ(shown.outputs["DUMMY0"], c.primary);
        EXPECT_EQ(shown.screen_w, c.screen_w);
        EXPECT_EQ(shown.screen_h, c.screen_h);
        EXPECT_EQ(current_display_mode(*driver, "DUMMY1"), c.probed);
        EXPECT_EQ(current_display_mode(*driver, "DUMMY0"), (DisplayMode{0, 0, 1920, 1080}));
        EXPECT_TRUE(driver->find_displays().front().attached);

        detach_display(*driver, "DUMMY1");
        shown = xrandr_says(*x);
        EXPECT_EQ(shown.outputs.count("DUMMY1"), 0u);
        EXPECT_EQ(shown.outputs["DUMMY0"], (Geometry{1920, 1080, 0, 0}));
        EXPECT_EQ(shown.screen_w, 1920);
        EXPECT_EQ(shown.screen_h, 1080);
        EXPECT_EQ(current_display_mode(*driver, "DUMMY1"), std::nullopt);
    }
    EXPECT_EQ(current_display_mode(*driver, "HDMI-9"), std::nullopt);
}

TEST_F(XrandrDriverTest, TheFirstReloadGivesTheOutputTheStandardModesAndTheRequestedOne) {
    EXPECT_TRUE(driver->mode_list("DUMMY1").empty());
    core::log::Capture log;
    ASSERT_TRUE(attach(*driver, "DUMMY1", 2564, 1442, 60000, 1, waits));
    EXPECT_TRUE(log.contains("quillomare_platform::video::vdd",
                             "the VDD monitor has not arrived with its mode list — reloading the driver advertised=0"));
    const auto modes = driver->mode_list("DUMMY1");
    EXPECT_GE(modes.size(), 2u);
    EXPECT_NE(std::find(modes.begin(), modes.end(), DisplayModeEntry{2564, 1442, 60}), modes.end());
    EXPECT_NE(std::find(modes.begin(), modes.end(), DisplayModeEntry{1920, 1080, 60}), modes.end());
    EXPECT_TRUE(log.contains("quillomare_platform::video::vdd", "VDD mode list after the reload wait advertised=5"));
    // The modes stay with the output: a second attach needs no reload.
    detach_display(*driver, "DUMMY1");
    log.clear();
    ASSERT_TRUE(attach(*driver, "DUMMY1", 1920, 1080, 60000, 1, waits));
    EXPECT_FALSE(log.contains("quillomare_platform::video::vdd", "reloading the driver"));
    detach_display(*driver, "DUMMY1");
}

TEST_F(XrandrDriverTest, AnOutputLeftOnByAnotherProcessIsDetachedAsALeftover) {
    // Another client (the xrandr program) attaches DUMMY1 and goes away; the server keeps it.
    ASSERT_EQ(x->run("xrandr --newmode qm_leftover 148.5 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync").first, 0);
    ASSERT_EQ(x->run("xrandr --addmode DUMMY1 qm_leftover").first, 0);
    ASSERT_EQ(x->run("xrandr --output DUMMY1 --mode qm_leftover --right-of DUMMY0").first, 0);
    ASSERT_EQ(xrandr_says(*x).outputs["DUMMY1"], (Geometry{1920, 1080, 1920, 0}));

    auto fresh = XrandrDriver::open(x->display());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(detach_attached(**fresh), 1u);
    const auto shown = xrandr_says(*x);
    EXPECT_EQ(shown.outputs.count("DUMMY1"), 0u);
    EXPECT_EQ(shown.screen_w, 1920);
    EXPECT_EQ(detach_attached(**fresh), 0u);
}

TEST_F(XrandrDriverTest, RestoringTheSnapshotUndoesAnAttachAndWaysTwoAndThreeAttachToo) {
    const auto before = xrandr_says(*x);
    const auto snap = snapshot(*driver);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->paths, 1u);
    ASSERT_TRUE(attach(*driver, "DUMMY1", 1280, 720, 60000, 0, waits));
    restore(*driver, snap);
    auto shown = xrandr_says(*x);
    EXPECT_EQ(shown.outputs, before.outputs);
    EXPECT_EQ(shown.screen_w, before.screen_w);

    // Way two switches the output on with its first mode right of everything.
    EXPECT_EQ(driver->activate_path("DUMMY1"), PathActivation::Activated);
    EXPECT_EQ(driver->activate_path("DUMMY1"), PathActivation::AlreadyActive);
    EXPECT_EQ(xrandr_says(*x).outputs["DUMMY1"].x, 1920);
    detach_display(*driver, "DUMMY1");
    // Way three: every spare output with modes.
    ASSERT_TRUE(driver->extend_topology());
    EXPECT_TRUE(driver->find_displays().front().attached);
    detach_display(*driver, "DUMMY1");
    EXPECT_EQ(xrandr_says(*x).screen_w, 1920);
}

}  // namespace quillomare::testing::xrandr_driver_test
