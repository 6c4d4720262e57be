// The transfer toast as a real window (offscreen): its factory, what it shows in each
// state, its buttons and drag, where the core's messages put it, and the commands its
// buttons send.

#include "ui_fixture.h"

#include "app/core/base/ui_message.h"
#include "exe/ui_pump.h"
#include "exe/ui/models/transfer_window_model.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace quillomare::exe::testing::transfer_window_test {
namespace {

using namespace std::chrono_literals;
namespace lc = app::core::lifecycle;
namespace cmd = app::core::command::cmd;

// These bytes print as 01020304-0506-0708-090a-0b0c0d0e0f10, the text the cancel cases put in the
// model's peer id. Change both together, or the comparison with the sent command's peer fails.
const core::Uuid peer{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// Drives one toast in two ways: transfer() and apply() send core messages through the pump, while
// fill() writes the model directly. tw(), window() and find() dereference toast(), so they may be
// used only once a toast exists and not after it was released.
struct ToastRig {
    UiFixture f;
    // Must stay declared after f: members are initialised in declaration order, and this one takes
    // its cells and sender from the fixture.
    ui_pump::ApplyContext ctx{*f.cells, {}, f.sender};

    // Null until a toast is built and again after it is released; the tests that expect no window
    // check exactly this.
    ui_cell::TransferWindowHost* toast() const { return f.cells->transfer_window(); }
    ui_cell::TransferWindowHost& built() {
        auto* t = f.cells->get_or_create_transfer_window();
        EXPECT_NE(t, nullptr);
        return *t;
    }
    ui::TransferWindowModel& tw() const { return toast()->model(); }
    QQuickWindow& window() const { return toast()->window(); }
    QQuickItem* find(const char* name) const { return f.find_in(&window(), name); }

    // Settles before returning, so a test can read the window's items right after the call.
    void apply(lc::UiMessage m) {
        ui_pump::apply_message(std::move(m), ctx);
        f.settle();
    }
    // Sends a list holding a single row. Calls with the same id describe the progress of one
    // transfer, so a test starts it, advances it and ends it by repeating the id with another done
    // count or kind.
    void transfer(std::uint64_t id, std::uint64_t done, std::uint64_t total,
                  lc::TransferOutcomeKind kind = lc::TransferOutcomeKind::Running, std::string error = {}) {
        lc::TransferRow r;
        r.title = "Receiving holiday.mov from Desk";
        r.outcome = {kind, std::move(error)};
        r.peer = peer;
        r.id = id;
        r.done = done;
        r.total = total;
        r.incoming = true;
        apply(lc::UiMessage{lc::ui::Transfers{{std::move(r)}}});
    }
    // Shows a state without any transfer message, so no peer or transfer id is set; tests that
    // need them set them afterwards. The detail stays "40%" whatever progress is passed, so it
    // says nothing about the fill.
    void fill(const char* state, double progress, const char* action = "") {
        auto& m = built().model();
        m.set_title(QStringLiteral("Receiving holiday.mov from Desk"));
        m.set_detail(QStringLiteral("40%"));
        m.set_state(QString::fromUtf8(state));
        m.set_progress(progress);
        m.set_action_label(QString::fromUtf8(action));
        window().show();
        f.settle();
    }
    // Mouse events are sent to the window, not to the item, so the item's middle is converted from
    // its own coordinates to the scene's.
    QPoint centre(QQuickItem* item) const {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(QQuickItem* item) {
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, centre(item));
        f.settle();
    }
    // Writes a picture only when the environment variable names a directory; unset and empty both
    // mean no picture, so the tests never depend on it.
    void shot(const std::string& name) {
        const QByteArray dir = qgetenv("QM_UI_SHOTS_DIR");
        if (dir.isEmpty()) return;
        f.settle();
        window().grabWindow().save(QString::fromUtf8(dir) + "/" + QString::fromStdString(name) + ".png");
    }
};

// Reads the colour by property name, so the item's C++ type need not be known. The item must not
// be null. A missing property gives an invalid colour, which equals none of the expected ones.
QColor colour_of(QQuickItem* item, const char* property = "color") {
    return item->property(property).value<QColor>();
}

TEST(TransferWindow, TheFactoryBuildsAHiddenFramelessCard) {
    ToastRig r;
    auto& t = r.built();
    EXPECT_FALSE(t.window().isVisible());
    EXPECT_EQ(t.window().title(), "Quillomare transfer");
    EXPECT_EQ(t.window().size(), QSize(340, 84));
    // Equal minimum and maximum sizes fix the card at one size.
    EXPECT_EQ(t.window().minimumSize(), QSize(340, 84));
    EXPECT_EQ(t.window().maximumSize(), QSize(340, 84));
    EXPECT_TRUE(t.window().flags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(t.window().flags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(t.model().state(), "");
    EXPECT_EQ(t.model().progress(), 0.0);
    EXPECT_FALSE(t.model().moved_by_user());
    auto* card = r.find("toast_card");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(colour_of(card), QColor::fromRgb(0x23, 0x25, 0x2A, 0xCC));
    EXPECT_EQ(card->property("radius").toDouble(), 10.0);
}

TEST(TransferWindow, EachStateHasItsButtonFillAndAction) {
    struct Case {
        const char* state;
        const char* action;
        const char* button;
        QColor fill;
        bool action_shown;
    };
    // The action needs both the "landed" state and a label: "done" with "Show in folder" keeps it
    // hidden, and so does "landed" with an empty label. An empty state looks like "active".
    const Case cases[] = {
        {"active", "", "Cancel", QColor("#4F8FF7"), false},
        {"", "", "Cancel", QColor("#4F8FF7"), false},
        {"sending", "Show", "Cancel", QColor("#4F8FF7"), false},
        {"done", "Show in folder", "Close", QColor("#3FB950"), false},
        {"failed", "", "Close", QColor("#E5534B"), false},
        {"landed", "", "Close", QColor("#3FB950"), false},
        {"landed", "Show in folder", "Close", QColor("#3FB950"), true},
    };
    // One window goes through all the cases in order, so each also checks that nothing of the
    // state before it is left behind.
    ToastRig r;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.action);
        r.fill(c.state, 0.4, c.action);
        EXPECT_EQ(r.find("toast_button_label")->property("text").toString(), c.button);
        EXPECT_EQ(colour_of(r.find("toast_fill")), c.fill);
        EXPECT_EQ(r.find("toast_action")->isVisible(), c.action_shown);
        // The label is compared only where the action can be seen.
        if (c.action_shown) {
            EXPECT_EQ(r.find("toast_action_label")->property("text").toString(), c.action);
        }
    }
}

TEST(TransferWindow, TheFillNeverDropsBelowASliverNorRunsPastTheTrack) {
    ToastRig r;
    // Progress is limited to 0..1 and the width to at least 2% of the 316 px track: 0.5 gives 158,
    // 1.7 gives 316, and both 0.0 and -1.0 give 0.02 × 316 = 6.32.
    const std::pair<double, double> cases[] = {{0.0, 6.32}, {0.5, 158.0}, {1.0, 316.0}, {1.7, 316.0}, {-1.0, 6.32}};
    for (auto [progress, width] : cases) {
        r.fill("active", progress);
        EXPECT_EQ(r.find("toast_track")->width(), 316.0);
        // The widths are floating-point products, so they are compared with a tiny tolerance
        // instead of exactly.
        EXPECT_NEAR(r.find("toast_fill")->width(), width, 1e-9) << progress;
    }
}

TEST(TransferWindow, HoveringCloseChangesItsColoursTogether) {
    ToastRig r;
    r.fill("done", 1.0);
    auto* button = r.find("toast_button");
    auto* label = r.find("toast_button_label");
    EXPECT_EQ(colour_of(button), QColor(Qt::transparent));
    // The border is an object of its own, so its colour takes a second property lookup.
    EXPECT_EQ(button->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#41454D"));
    EXPECT_EQ(colour_of(label), QColor("#9AA0A6"));
    QTest::mouseMove(&r.window(), r.centre(button));
    r.f.settle();
    EXPECT_EQ(colour_of(button), QColor("#3C3F45"));
    EXPECT_EQ(button->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#565B64"));
    EXPECT_EQ(colour_of(label), QColor("#F0F2F5"));
    // A point of the card away from the button: leaving must restore all three colours, not just
    // the background.
    QTest::mouseMove(&r.window(), QPoint(20, 70));
    r.f.settle();
    EXPECT_EQ(colour_of(button), QColor(Qt::transparent));
    EXPECT_EQ(button->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#41454D"));
    EXPECT_EQ(colour_of(label), QColor("#9AA0A6"));
}

TEST(TransferWindow, DraggingReportsTheDisplacementFromThePressAndMovesTheToast) {
    ToastRig r;
    r.fill("active", 0.4);
    // A known starting position, so that the positions below can be exact: 400 + 30 = 430 after
    // the first move.
    r.window().setPosition(400, 300);
    r.f.settle();
    // Has to be listening before the press, because the counts below cover every report of the
    // drag.
    QSignalSpy moved(&r.tw(), &ui::TransferWindowModel::moved);
    QTest::mousePress(&r.window(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 60));
    QTest::mouseMove(&r.window(), QPoint(130, 60));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.last().at(0).toDouble(), 30.0);
    EXPECT_EQ(moved.last().at(1).toDouble(), 0.0);
    // Set by the first move already, while the button is still down.
    EXPECT_TRUE(r.tw().moved_by_user());
    EXPECT_EQ(r.window().position(), QPoint(430, 300));
    // The toast followed the pointer, which is over the press point again.
    QTest::mouseMove(&r.window(), QPoint(100, 70));
    ASSERT_EQ(moved.count(), 2);
    // Each report is measured from the press point in the window's own coordinates and added to
    // the window's current position. The window has already moved 30 to the right, so pointer
    // (100, 70) against press (100, 60) gives (0, 10), and the toast goes from (430, 300) to (430,
    // 310). Adding the earlier 30 again would make it run away from the pointer.
    EXPECT_EQ(moved.last().at(0).toDouble(), 0.0);
    EXPECT_EQ(moved.last().at(1).toDouble(), 10.0);
    EXPECT_EQ(r.window().position(), QPoint(430, 310));
    QTest::mouseRelease(&r.window(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 60));

    // From now on the core's messages leave it where the user put it.
    r.transfer(3, 0, 100 << 20);
    EXPECT_TRUE(r.window().isVisible());
    EXPECT_EQ(r.window().position(), QPoint(430, 310));
}

TEST(TransferWindow, ALargeTransferPutsItInTheCornerAndShowsItsProgress) {
    ToastRig r;
    // Ten MiB is enough to show the toast at once, with nothing received and no timer advanced.
    r.transfer(5, 0, 10 << 20);
    ASSERT_NE(r.toast(), nullptr);
    EXPECT_TRUE(r.window().isVisible());
    // 360 × 130 physical pixels (scaled, never by less than 0.5) in from the corner.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpr = screen->devicePixelRatio(), s = std::max(dpr, 0.5);
    const QRect g = screen->geometry();
    // QRect::right() and bottom() are the last pixel inside, hence the + 1. The sum is done in
    // physical pixels and divided back to logical ones: on an 800 × 800 screen at the origin with
    // ratio 1 the toast sits at (440, 670), which leaves 20 px to its right and 46 px below it.
    EXPECT_EQ(r.window().position(), QPoint(static_cast<int>(std::lround(((g.right() + 1) * dpr - 360 * s) / dpr)),
                                            static_cast<int>(std::lround(((g.bottom() + 1) * dpr - 130 * s) / dpr))));
    check_toast_with_x_tools("x11-transfer-toast-corner");
    r.transfer(5, 5 << 20, 10 << 20);
    EXPECT_EQ(r.find("toast_detail")->property("text").toString(), "50%");
    EXPECT_EQ(r.find("toast_title")->property("text").toString(), "Receiving holiday.mov from Desk");
    r.shot("transfer-toast-active");

    r.transfer(5, 10 << 20, 10 << 20, lc::TransferOutcomeKind::Finished);
    EXPECT_EQ(r.find("toast_detail")->property("text").toString(), "Done");
    EXPECT_EQ(r.find("toast_button_label")->property("text").toString(), "Close");
    r.shot("transfer-toast-done");
    // The finished toast goes away by itself within this time. Its items go with it, so find()
    // must not be called past this point.
    r.f.timers.advance(1600ms);
    EXPECT_EQ(r.toast(), nullptr) << "hidden and released";
}

TEST(TransferWindow, AQuickSmallTransferLeavesNoWindowBehind) {
    ToastRig r;
    r.transfer(6, 0, 1 << 20);
    r.transfer(6, 1 << 20, 1 << 20, lc::TransferOutcomeKind::Finished);
    // Long enough for a delayed show to have happened and been seen; the transfer finished before
    // any time passed.
    r.f.timers.advance(10s);
    EXPECT_EQ(r.toast(), nullptr);
}

TEST(TransferWindow, FailuresAndDropResultsShowTheirStates) {
    ToastRig r;
    r.transfer(8, 3 << 20, 10 << 20);
    // The error text takes the place of the percentage in the detail line.
    r.transfer(8, 3 << 20, 10 << 20, lc::TransferOutcomeKind::Failed, "the other computer disconnected");
    EXPECT_EQ(r.find("toast_detail")->property("text").toString(), "the other computer disconnected");
    EXPECT_EQ(colour_of(r.find("toast_fill")), QColor("#E5534B"));
    r.shot("transfer-toast-failed");

    // Arrives while the failed toast is still up, since no time has passed, and takes it over.
    r.apply(lc::UiMessage{lc::ui::DropResult{"Saved to /home/ana/Downloads/Quillomare", "holiday.mov and 2 more",
                                             "Show in folder", true}});
    EXPECT_TRUE(r.window().isVisible());
    EXPECT_EQ(r.tw().state(), "landed");
    EXPECT_TRUE(r.find("toast_action")->isVisible());
    r.shot("transfer-toast-landed");
    r.f.timers.advance(8s);
    EXPECT_EQ(r.toast(), nullptr);
}

TEST(TransferWindow, CancelSendsForARunningTransferAndAlwaysHides) {
    struct Case {
        const char* state;
        const char* peer_id;
        const char* transfer_id;
        bool sends;
    };
    // A command goes out only if the state is "active", the peer id parses as a UUID and the
    // transfer id as an unsigned number. 2147483649 is one step past what a signed 32-bit integer
    // holds plus one, so reading the id as signed would lose it.
    const Case cases[] = {
        {"active", "01020304-0506-0708-090a-0b0c0d0e0f10", "2147483649", true},  // 0x80000001
        {"active", "not a uuid", "4", false},
        {"active", "01020304-0506-0708-090a-0b0c0d0e0f10", "-1", false},
        {"done", "01020304-0506-0708-090a-0b0c0d0e0f10", "4", false},
        {"failed", "01020304-0506-0708-090a-0b0c0d0e0f10", "4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.peer_id + " " + c.transfer_id);
        // A fresh rig for each case, because the click hides the window.
        ToastRig r;
        r.fill(c.state, 0.4);
        r.tw().set_peer_id(QString::fromUtf8(c.peer_id));
        r.tw().set_transfer_id(QString::fromUtf8(c.transfer_id));
        r.click(r.find("toast_button"));
        EXPECT_FALSE(r.window().isVisible());
        // Taking the commands empties the fixture's list, so they are fetched once and kept; the
        // pointer from get_if points into this vector.
        auto sent = r.f.commands();
        if (!c.sends) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        auto* cancel = sent[0].get_if<cmd::CancelTransfer>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->peer, peer);
        EXPECT_EQ(cancel->id, 0x80000001u);
    }
}

TEST(TransferWindow, TheActionShowsTheLandedFilesOrOpensItsTarget) {
    {
        ToastRig r;
        // No action target is set, so the action means the landed files.
        r.fill("landed", 1.0, "Show in folder");
        r.click(r.find("toast_action"));
        auto sent = r.f.commands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].get_if<cmd::ShowLanded>(), nullptr);
        EXPECT_FALSE(r.window().isVisible());
    }
    {
        ToastRig r;
        r.fill("landed", 1.0, "Open");
        // With a target set, the same action opens it and does not show the landed files.
        r.tw().set_action_target(QStringLiteral("https://quillomare.app/docs/"));
        Q_EMIT r.tw().action();
        auto sent = r.f.commands();
        ASSERT_EQ(sent.size(), 1u);
        auto* open = sent[0].get_if<cmd::OpenUrl>();
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->url, "https://quillomare.app/docs/");
    }
    {
        ToastRig r;
        r.fill("done", 1.0, "Show in folder");
        // The action is hidden in this state and cannot be clicked, so the signal is raised
        // directly. It sends nothing but still hides the toast.
        Q_EMIT r.tw().action();
        EXPECT_TRUE(r.f.commands().empty());
        EXPECT_FALSE(r.window().isVisible());
    }
}

TEST(TransferWindow, TheRenderedCardShowsTheStateColourOnTheTrack) {
    ToastRig r;
    const std::pair<const char*, QColor> cases[] = {
        {"active", QColor("#4F8FF7")}, {"done", QColor("#3FB950")}, {"failed", QColor("#E5534B")}};
    for (auto [state, colour] : cases) {
        // At 0.6 the fill covers 0.6 × 316 = 189.6 px, so x = 10 below lies in the fill and x =
        // 300 on the bare track. The colour follows the state alone: "done" is green here without
        // being full.
        r.fill(state, 0.6);
        const QImage img = r.window().grabWindow();
        auto* track = r.find("toast_track");
        const QPoint at = track->mapToScene(QPointF(10, 4)).toPoint();
        EXPECT_TRUE(colour_near(img.pixelColor(at), colour)) << state;
        const QPoint past = track->mapToScene(QPointF(300, 4)).toPoint();
        EXPECT_TRUE(colour_near(img.pixelColor(past), QColor("#3C3F45"))) << state;
    }
}

}  // namespace
}  // namespace quillomare::exe::testing::transfer_window_test
