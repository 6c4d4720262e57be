// The main window's life: built by its factory when first needed, hidden by a close to
// the tray, released when still hidden 2 s later, built anew on the next open.
#include "ui_fixture.h"

#include "core/log.h"
#include "exe/ui/theme.h"
#include "exe/ui_wiring.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>

#include <optional>
#include <thread>

namespace quillomare::exe::testing::ui_cell_test {
namespace {

namespace command = app::core::command;
using namespace std::chrono_literals;

// Counts only ResyncUi and passes over other commands, so a test can check how often the state was
// asked for without pinning the rest of the queue.
int count_resyncs(const std::vector<command::Command>& commands) {
    return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                          [](const command::Command& c) { return c.is<command::cmd::ResyncUi>(); }));
}

TEST(MainWindowFactory, ShowsTheWindowFilledFromTheSettingsAndAsksForTheWholeState) {
    UiFixture f;
    // The fixture's factory reads `config` when it runs, so settings changed between the fixture's
    // construction and open() still reach the window.
    f.config.switch_hotkeys = false;
    f.config.drop_folder = "~/Inbox";
    auto* host = f.open();
    ASSERT_NE(host, nullptr);
    QQuickWindow& w = f.window();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.title(), QStringLiteral("Quillomare"));
    // open() without a size resizes to main_window_preferred, so this checks that constant and not
    // a size fitted to the screen.
    EXPECT_EQ(w.size(), QSize(560, 820));
    EXPECT_EQ(w.minimumSize(), QSize(360, 480));
    EXPECT_FALSE(w.icon().isNull());
    EXPECT_FALSE(f.mw().extend_available()) << "no Extend controls until the core offers them";
    EXPECT_EQ(f.mw().device_name(), QStringLiteral("Desk"));
    EXPECT_EQ(f.mw().device_name_edit(), QStringLiteral("Desk"));
    EXPECT_EQ(f.mw().drop_folder_edit(), QStringLiteral("~/Inbox"));
    EXPECT_FALSE(f.mw().switch_hotkeys());
    EXPECT_EQ(f.mw().app_version(), QStringLiteral("0.1.0 (b155)"));
    // commands() empties the queue, so the result is kept for both checks; a second call would
    // find nothing.
    const auto sent = f.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].is<command::cmd::ResyncUi>());
}

// Records the palette's window colour when a window is first shown.
class ShowWatch : public QObject {
public:
    // Stays empty until a window is shown, which lets the test tell "no window was shown" from
    // "shown in the wrong colour".
    std::optional<QColor> colour_at_show;
    bool eventFilter(QObject* o, QEvent* e) override {
        // A filter on the application sees the events of all its objects, hence the cast to a
        // window; the last condition keeps a later show from overwriting the first colour.
        if (e->type() == QEvent::Show && qobject_cast<QQuickWindow*>(o) && !colour_at_show)
            colour_at_show = QGuiApplication::palette().color(QPalette::Window);
        // False passes the event on; true would swallow the Show before the window received it.
        return false;
    }
};

TEST(MainWindowFactory, DarkSettingIsInstalledBeforeTheWindowIsShown) {
    UiFixture f;
    f.config.theme = core::Theme::Dark;
    ShowWatch watch;
    // Must be in place before open(), because the window is shown during that call.
    qApp->installEventFilter(&watch);
    ASSERT_NE(f.open(), nullptr);
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(f.mw().theme_index(), 2);
    EXPECT_TRUE(ui::Theme::instance()->dark());
    ASSERT_TRUE(watch.colour_at_show.has_value());
    EXPECT_EQ(*watch.colour_at_show, QColor(0x1C, 0x1C, 0x1C));
    // Checks the rendered pixel as well as the palette. With the default tolerance of 2, each
    // channel may lie between 26 and 30 (0x1C is 28).
    EXPECT_TRUE(colour_near(f.grab().pixelColor(2, 2), QColor(0x1C, 0x1C, 0x1C)));
}

TEST(MainWindowFactory, ABrokenComponentIsLoggedAndGivesNoWindow) {
    core::log::Capture log;
    // Constructing the fixture builds no window, so the bad URL first matters when the factory
    // runs.
    UiFixture f(QUrl(QStringLiteral("qrc:/Quillomare/NoSuchWindow.qml")));
    EXPECT_EQ(f.cells->get_or_create_main_window(), nullptr);
    EXPECT_EQ(f.cells->main_window(), nullptr);
    // Exactly one record, although main_window() was called as well: looking the window up does
    // not try to build it again.
    EXPECT_EQ(log.find("quillomare", "main window build failed: ").size(), 1u);
    EXPECT_TRUE(f.commands().empty());
}

TEST(UiCells, CloseToTrayHidesTheWindowAndReleasesItTwoSecondsLater) {
    core::log::Capture log;
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    (void)f.commands();
    // A QPointer turns null when its object is destroyed, so it proves that the window itself went
    // and not just the cells' pointer to it.
    QPointer<QQuickWindow> first = &f.window();

    f.window().close();
    ASSERT_NE(f.cells->main_window(), nullptr);
    EXPECT_FALSE(f.window().isVisible());
    EXPECT_EQ(f.quit_calls, 0);

    // The manual clock is still at 0 when the window closes, so the release falls due at 2000 ms.
    // The first advance ends at 1999 and leaves it waiting; the next millisecond reaches it.
    f.timers.advance(1999ms);
    EXPECT_NE(f.cells->main_window(), nullptr);
    f.timers.advance(1ms);
    EXPECT_EQ(f.cells->main_window(), nullptr);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(log.find("quillomare::ui_cell", "main window released (tray idle, ADR-138)").size(), 1u);

    // The next open builds a new window, which asks for the state again.
    f.cells->open_main_window();
    ASSERT_NE(f.cells->main_window(), nullptr);
    EXPECT_TRUE(f.window().isVisible());
    EXPECT_NE(&f.window(), first.data());
    // The first window's request was drained right after open(), so the one counted here comes
    // from the new window.
    EXPECT_EQ(count_resyncs(f.commands()), 1);
}

TEST(UiCells, ReopeningWithinTwoSecondsKeepsTheSameWindow) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    auto* host = f.cells->main_window();
    f.window().close();
    f.timers.advance(1000ms);
    f.cells->open_main_window();
    // The clock goes from 1000 to 6000 ms, past the 2000 ms at which the close would have released
    // the window. ManualUiTimers cannot cancel an entry, so a release that still fires must leave
    // a visible window alone.
    f.timers.advance(5000ms);
    EXPECT_EQ(f.cells->main_window(), host);
    EXPECT_TRUE(f.window().isVisible());
    // Opening an existing window builds nothing and asks for nothing.
    (void)f.commands();
    f.cells->open_main_window();
    EXPECT_EQ(f.cells->main_window(), host);
    EXPECT_EQ(count_resyncs(f.commands()), 0);
}

TEST(UiCells, CloseWithoutCloseToTrayStopsTheProgram) {
    UiFixture f;
    f.config.close_to_tray = false;
    ASSERT_NE(f.open(), nullptr);
    f.window().close();
    EXPECT_EQ(f.quit_calls, 1);
    EXPECT_FALSE(f.window().isVisible());
    // Well beyond the 2 s release delay, so a release timer started by the close would have fired
    // by now.
    f.timers.advance(5000ms);
    EXPECT_NE(f.cells->main_window(), nullptr);  // nothing is released on the way out
}

TEST(UiCells, WhileQuittingTheToolkitsOwnCloseGoesThrough) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    ui_wiring::on_quit(*f.cells);
    EXPECT_EQ(f.quit_calls, 1);
    // On its way out the toolkit closes every window; that close is not a close to the tray.
    f.window().close();
    EXPECT_FALSE(f.window().isVisible());
    // Looks at all pending timers, so the close must not have started a release to the tray.
    EXPECT_TRUE(f.timers.pending_delays().empty());
    EXPECT_EQ(f.quit_calls, 1);
}

TEST(UiCells, CloseWhileTheSettingsAreOpenCommitsTheirEditsFirst) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    // This reference outlives the close, which only hides the window; its release needs manual
    // time, and this test advances none.
    auto& mw = f.mw();
    mw.set_settings_open(true);
    mw.set_device_name_edit(QStringLiteral("Studio"));
    mw.set_drop_folder_edit(QStringLiteral("/srv/in"));
    // The spy has to be connected before the close, since it counts only signals emitted after its
    // construction.
    QSignalSpy saved(&mw, &ui::MainWindowModel::save_settings);
    f.window().close();
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(mw.device_name(), QStringLiteral("Studio"));
    EXPECT_EQ(mw.drop_folder(), QStringLiteral("/srv/in"));
}

TEST(UiCells, ReleasingTheMainWindowLeavesTheToastWhileATransferRuns) {
    UiFixture f;
    ASSERT_NE(f.open(), nullptr);
    app::core::lifecycle::TransferRow row;
    row.title = "Receiving photos from Desk";
    row.peer = core::Uuid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    row.id = 7;
    row.total = 10u << 20;
    f.cells->toast_control().on_transfer(row);
    auto* toast = f.cells->transfer_window();
    ASSERT_NE(toast, nullptr);
    // The user put the toast away; the transfer runs on.
    toast->window().hide();
    f.window().close();
    f.timers.advance(2000ms);
    EXPECT_EQ(f.cells->main_window(), nullptr);
    // The same pointer as before: a hidden toast is kept while its transfer has no outcome, even
    // though the main window is released.
    EXPECT_EQ(f.cells->transfer_window(), toast);

    row.outcome.kind = app::core::lifecycle::TransferOutcomeKind::Finished;
    row.done = row.total;
    f.cells->toast_control().on_transfer(row);
    // Called directly because the main window is already gone and no further close will start its
    // timer. With the transfer finished and the toast hidden, nothing holds the toast any longer.
    f.cells->release_idle_main_window();
    EXPECT_EQ(f.cells->transfer_window(), nullptr);
}

TEST(UiCells, WithoutAFactoryNothingIsBuilt) {
    ManualUiTimers timers;
    ui_cell::UiCells cells(timers);
    EXPECT_EQ(cells.get_or_create_main_window(), nullptr);
    cells.open_main_window();  // only the refocus timer, which finds no window
    EXPECT_EQ(timers.pending_delays(), std::vector<std::chrono::milliseconds>{450ms});
    timers.advance(450ms);
    cells.release_idle_main_window();
    EXPECT_EQ(cells.main_window(), nullptr);
}

TEST(UiCells, TheFramePumpIsPostedOncePerBurst) {
    ManualUiTimers timers;
    ui_cell::UiCells cells(timers);
    int pumps = 0;
    cells.set_frame_pump([&pumps] { ++pumps; });
    // The UI thread is busy (it runs this test) while another thread wakes it many times.
    std::thread waker([&cells] {
        for (int i = 0; i < 200; ++i) cells.post_frame_pump();
    });
    // All 200 posts must be in before events are processed. Without the join, the pump could run
    // halfway through the burst, and a later post would rightly cause a second run.
    waker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(pumps, 1);
    // A post after the pump has run must queue it again; if the pending mark were never cleared,
    // the count would stay at 1.
    cells.post_frame_pump();
    QCoreApplication::processEvents();
    EXPECT_EQ(pumps, 2);
}

}  // namespace
}  // namespace quillomare::exe::testing::ui_cell_test
