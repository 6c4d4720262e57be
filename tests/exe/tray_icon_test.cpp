// The tray icon's texts, its entries and what they do: the window opened from the event
// loop, Quit, and the input lock sent as the opposite of the state the core confirmed.

#include "ui_fixture.h"

#include "exe/tray_icon.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace quillomare::exe::testing::tray_icon_test {
namespace {

using tray_icon::TrayIcon;
namespace cmd = app::core::command;

std::vector<std::string> sent(UiFixture& fx) {
    std::vector<std::string> out;
    for (auto& c : fx.commands()) out.push_back(cmd::debug_text(c));
    return out;
}

TEST(TrayIcon, TextsFollowStatusLockAndHotKeys) {
    TrayIcon tray;
    EXPECT_EQ(tray.tooltip(), "Quillomare — Ready");
    EXPECT_EQ(tray.open_entry().text(), "Open Quillomare");
    EXPECT_EQ(tray.status_entry().text(), "Ready");
    EXPECT_FALSE(tray.status_entry().isEnabled());
    EXPECT_EQ(tray.lock_entry().text(), "Lock input to this screen  (Ctrl+Alt+L)");
    EXPECT_EQ(tray.quit_entry().text(), "Quit Quillomare");
    ASSERT_EQ(tray.menu().actions().size(), 4);
    EXPECT_EQ(tray.menu().actions()[1], &tray.status_entry());

    tray.set_hotkeys_enabled(false);
    EXPECT_EQ(tray.lock_entry().text(), "Lock input to this screen");
    tray.set_input_locked(true);
    EXPECT_EQ(tray.lock_entry().text(), "Unlock input");
    tray.set_hotkeys_enabled(true);
    EXPECT_EQ(tray.lock_entry().text(), "Unlock input  (Ctrl+Alt+L)");

    tray.set_status("Controlling Desk");
    EXPECT_EQ(tray.tooltip(), "Quillomare — Controlling Desk");
    EXPECT_EQ(tray.status_entry().text(), "Controlling Desk");
}

TEST(TrayIcon, PeerNamesShowLiterally) {
    TrayIcon tray;
    tray.set_status("Controlling <img src=x> R&D");
    // A menu entry's '&' is no mnemonic; the tooltip's markup is escaped.
    EXPECT_EQ(tray.status_entry().text(), "Controlling <img src=x> R&&D");
    EXPECT_EQ(tray.tooltip(), "<qt>Quillomare — Controlling &lt;img src=x&gt; R&amp;D</qt>");
}

TEST(TrayIcon, EntriesOpenTheWindowLockAndQuit) {
    UiFixture fx;
    TrayIcon tray;
    tray_icon::connect_tray(tray, *fx.cells, fx.sender);

    // The lock entry sends the opposite of the confirmed state; twice before the answer
    // sends the same value twice, and only InputLocked changes the state.
    tray.lock_entry().trigger();
    tray.lock_entry().trigger();
    EXPECT_EQ(sent(fx), (std::vector<std::string>{"SetInputLock(true)", "SetInputLock(true)"}));
    EXPECT_EQ(tray.lock_entry().text(), "Lock input to this screen  (Ctrl+Alt+L)");
    auto hooks = tray_icon::hooks(&tray);
    hooks.set_input_locked(true);
    tray.lock_entry().trigger();
    EXPECT_EQ(sent(fx), (std::vector<std::string>{"SetInputLock(false)"}));
    EXPECT_EQ(tray.lock_entry().text(), "Unlock input  (Ctrl+Alt+L)");

    // Opening is posted to the event loop, and builds the window there.
    tray.open_entry().trigger();
    EXPECT_EQ(fx.cells->main_window(), nullptr);
    fx.settle();
    ASSERT_NE(fx.cells->main_window(), nullptr);
    EXPECT_TRUE(fx.window().isVisible());
    (void)fx.commands();  // the new window's ResyncUi

    // Clicking the icon itself opens it too, also after it was hidden.
    fx.window().hide();
    Q_EMIT tray.icon().activated(QSystemTrayIcon::Context);
    fx.settle();
    EXPECT_FALSE(fx.window().isVisible());
    Q_EMIT tray.icon().activated(QSystemTrayIcon::Trigger);
    fx.settle();
    EXPECT_TRUE(fx.window().isVisible());

    // Quit ends the loop even with the window open and close_to_tray on.
    ASSERT_TRUE(fx.mw().close_to_tray());
    tray.quit_entry().trigger();
    EXPECT_EQ(fx.quit_calls, 1);
    EXPECT_TRUE(fx.cells->quitting());
}

TEST(TrayIcon, HooksDoNothingOnceTheTrayIsGone) {
    auto tray = std::make_unique<TrayIcon>();
    auto hooks = tray_icon::hooks(tray.get());
    hooks.set_status("1 computer connected");
    EXPECT_EQ(tray->status(), "1 computer connected");
    tray.reset();
    hooks.set_status("Ready");
    hooks.set_input_locked(true);
}

}  // namespace
}  // namespace quillomare::exe::testing::tray_icon_test
