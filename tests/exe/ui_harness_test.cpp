// The whole road through real windows: two real cores over loopback feed the real pump and
// apply_message into one main window each; the test acts only through the windows'
// callbacks and buttons. A second core shows up as discovered, and the two pair with
// Connect on one window and Trust on both.

#include "ui_computer.h"

#include <gtest/gtest.h>

namespace quillomare::exe::testing::ui_harness_test {
namespace {

using namespace std::chrono_literals;
using quillomare::testing::Harness;

TEST(UiHarness, ASecondCoreAppearsAndTheTwoPairThroughTheirWindows) {
    Harness h;
    Computer a(h, "alpha");
    Computer b(h, "bravo");
    a.fx.config.device_name = "alpha";
    b.fx.config.device_name = "bravo";
    ASSERT_NE(a.fx.open(), nullptr);
    ASSERT_NE(b.fx.open(), nullptr);
    // The window's ResyncUi brings the core's settings into it.
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().own_fingerprint() != "" && a.fx.mw().device_name() == "alpha"; }));

    a.hears(b);
    ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "discovered"); }));
    EXPECT_EQ(a.row_of(b.core.uuid())->value("name").toString(), "bravo");
    a.fx.shot("harness-discovered");

    // Connect on one window's row; both then show the trust prompt with one code.
    a.fx.settle();
    auto* row = a.fx.device_row(QString::fromStdString(b.core.uuid().to_string()));
    ASSERT_NE(row, nullptr);
    auto* connect = a.fx.find_in(row, "device_connect_button");
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->property("text").toString(), "Connect");
    a.fx.click(connect);
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().trust_prompt_visible() && b.fx.mw().trust_prompt_visible(); }));
    EXPECT_EQ(a.fx.mw().trust_prompt_fingerprint(), b.fx.mw().trust_prompt_fingerprint());
    EXPECT_EQ(a.fx.mw().trust_prompt_name(), "bravo");
    EXPECT_EQ(b.fx.mw().trust_prompt_name(), "alpha");
    a.fx.settle();
    a.fx.shot("harness-trust-prompt");

    // Trust on both, by their buttons.
    // Once the prompts have stood still for a moment.
    a.fx.timers.advance(500ms);
    b.fx.timers.advance(500ms);
    a.fx.click(a.fx.find("trust_accept"));
    b.fx.click(b.fx.find("trust_accept"));
    EXPECT_FALSE(a.fx.mw().trust_prompt_visible());
    ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "connected") && b.row_is(a.core.uuid(), "connected"); }));
    EXPECT_TRUE(a.row_of(b.core.uuid())->value("flag").toBool());
    EXPECT_EQ(a.fx.mw().connected_count(), 1);
    const auto a_trusts = quillomare::testing::read_all(a.core.folder() / "trusted_devices.toml");
    const auto b_trusts = quillomare::testing::read_all(b.core.folder() / "trusted_devices.toml");
    EXPECT_NE(a_trusts.find(b.core.uuid().to_string()), std::string::npos);
    EXPECT_NE(b_trusts.find(a.core.uuid().to_string()), std::string::npos);
    // Both screens end up in one arrangement: the tiles of both computers are shown.
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().arrangement_tiles()->count() == 2; }));
    a.fx.shot("harness-connected");
}

}  // namespace
}  // namespace quillomare::exe::testing::ui_harness_test
