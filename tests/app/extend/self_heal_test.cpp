// The start-up pass detaches what an earlier run left attached, and nothing when there is
// no virtual display at all.

#include "app/extend/self_heal.h"

#include "app/temp_dir.h"
#include "core/env.h"
#include "core/log.h"
#include "platform/sim/vdd.h"

#include <gtest/gtest.h>

namespace quillomare::testing::self_heal_test {

namespace sim = quillomare::platform::sim;

TEST(SelfHeal, LeftoverDisplaysAreDetachedAtStartWithOneLine) {
    TempDir dir;
    auto s = sim::VddState::installed();
    s.displays.front().attached = true;
    s.displays.push_back({"\\\\.\\DISPLAY3", "Virtual Display Driver", true, "m", {{1920, 1080, 60}}, {1920, 1080, 60, 3840, 0}});
    ASSERT_TRUE(sim::save_vdd_state(dir.path(), s));
    const core::FixedEnvironment env{{"QUILLOMARE_VDD_SIM", dir.path().string()}};
    core::log::Capture log;
    EXPECT_EQ(app::extend::self_heal::self_heal_displays(env), 2u);
    EXPECT_TRUE(log.contains("quillomare_app::core::startup", "startup self-heal: detached lingering virtual displays count=2"));
    const auto after = sim::load_vdd_state(dir.path());
    ASSERT_TRUE(after);
    for (const auto& d : after->displays) EXPECT_FALSE(d.attached);
    log.clear();
    EXPECT_EQ(app::extend::self_heal::self_heal_displays(env), 0u);
    EXPECT_FALSE(log.contains("quillomare_app::core::startup", "startup self-heal"));
    // No simulated driver and no X display: nothing to look at.
    EXPECT_EQ(app::extend::self_heal::self_heal_displays(core::FixedEnvironment{}), 0u);
}

}  // namespace quillomare::testing::self_heal_test
