// The main window's overlays as the core's messages drive them: the hint card, the status
// strips and their timers, the transfer cards, the three notice presentations, the crash
// card and the setup checklist, each through apply_message into a real window, clicked
// through its real items, with the commands read off the real queue.

#include "ui_fixture.h"

#include "exe/ui_pump.h"
#include "exe/ui/theme.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace quillomare::exe::testing::overlays_test {
namespace {

using namespace std::chrono_literals;
namespace ui_msg = app::core::lifecycle::ui;
namespace lc = app::core::lifecycle;
namespace cmd = app::core::command::cmd;
using ui_pump::UiMessage;

// Every byte takes the same value, so two calls with one byte give equal ids and different bytes
// give different ones. The tests use the byte as the name of a peer: uuid(2) in a later message is
// the same peer as uuid(2) in an earlier one.
core::Uuid uuid(std::uint8_t b) {
    core::Uuid u;
    u.bytes.fill(b);
    return u;
}

// One open window together with the context that messages are applied in. The context lives as
// long as the fixture, so what one apply() leaves in it is there for the next, and a test that
// needs a fresh run builds a new Overlays.
struct Overlays {
    UiFixture fx;
    // Built from the cells and the sender of fx, so fx must stay declared above it: members are
    // initialised in the order of their declaration.
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};

    // The theme goes into the config before the window opens, so the first frame already uses it;
    // the tests pass 1 for the light scheme and 2 for the dark one. The null check is an EXPECT
    // because a fatal ASSERT returns from its function, which a constructor does not allow.
    explicit Overlays(QSize size = {}, int theme = 2) {
        fx.config.theme = static_cast<core::Theme>(theme);
        EXPECT_NE(fx.open(size), nullptr);
        (void)fx.commands();  // the new window's ResyncUi
    }
    // Settles the window after the message, so that a caller can look at loaded items and their
    // geometry on the next line. The message is taken by value and moved on; a test that applies
    // the same one twice passes a copy or builds it again.
    void apply(UiMessage m) {
        ui_pump::apply_message(std::move(m), ctx);
        fx.settle();
    }
    ui::MainWindowModel& mw() { return fx.mw(); }
    QQuickItem* find(const char* name) { return fx.find(name); }
    // The item a slot (Loader) holds; null while the slot is inactive.
    QQuickItem* loaded(const char* slot) {
        // A slot that is not found and a slot that holds nothing both come back as null, so a test
        // that expects null here relies on the slot's name being spelled right.
        auto* loader = fx.find(slot);
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    // The scene rectangle of an item.
    QRectF rect(QQuickItem* item) const {
        // Scene coordinates make items with different parents comparable, as in the gaps between
        // strips. A null item gives an empty rectangle, which no rectangle contains, so a "fits
        // the window" check fails for a missing item and does not pass by accident.
        return item ? QRectF(item->mapToScene(QPointF(0, 0)), item->size()) : QRectF();
    }
    QColor pixel_in(QQuickItem* item, QPointF at) {
        const QImage image = fx.grab();
        return image.pixelColor(item->mapToScene(at).toPoint());
    }
};

// Scales the alpha the colour already has and leaves red, green and blue alone: an opaque colour
// with 0.15 ends at alpha 0.15. Together with blend() it gives the colour a translucent card
// should show over the window's background.
QColor faded(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a * c.alphaF()));
    return c;
}

// ------------------------------------------------------------------ the hint card

struct TimedStep {
    // Time since the start of the case, not since the step before. Steps must be listed in rising
    // order, because the loop advances the timers by the difference; two steps may share a time.
    int at_ms;
    enum { Show, Close, Expect } what;
    // For Show it is the hint to apply, for Expect the hint that should be up, with "" meaning no
    // card at all. Close does not read it.
    const char* text = "";
};

// A hint stays 6 s. Another text restarts the time: B shown at 3000 goes at 9000. The same text
// again does not: A repeated at 3000 still goes at 6000. After a close, the timer of the closed
// hint must not take down its successor, which is why B, shown at 2000, is checked at 6000 and
// lasts until 8000.
TEST(Overlays, HintTimerTable) {
    const struct {
        const char* name;
        std::vector<TimedStep> steps;
    } cases[] = {
        {"alone", {{0, TimedStep::Show, "A"}, {5999, TimedStep::Expect, "A"}, {6000, TimedStep::Expect, ""}}},
        {"replaced",
         {{0, TimedStep::Show, "A"},
          {3000, TimedStep::Show, "B"},
          {6000, TimedStep::Expect, "B"},
          {8999, TimedStep::Expect, "B"},
          {9000, TimedStep::Expect, ""}}},
        {"repeated",
         {{0, TimedStep::Show, "A"}, {3000, TimedStep::Show, "A"}, {5999, TimedStep::Expect, "A"},
          {6000, TimedStep::Expect, ""}}},
        {"closed, then a new one",
         {{0, TimedStep::Show, "A"},
          {1000, TimedStep::Close},
          {1000, TimedStep::Expect, ""},
          {2000, TimedStep::Show, "B"},
          {6000, TimedStep::Expect, "B"},
          {7999, TimedStep::Expect, "B"},
          {8000, TimedStep::Expect, ""}}},
        {"an empty hint hides", {{0, TimedStep::Show, "A"}, {1000, TimedStep::Show, ""}, {1000, TimedStep::Expect, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so a timer still pending from one case cannot fire in the
        // next.
        Overlays o;
        int now = 0;
        for (const auto& s : c.steps) {
            // Time moves only by this call, so the edges can be checked to the millisecond: going
            // from the step at 5999 to the one at 6000 advances by 1 ms, and the hint has to
            // vanish in exactly that step.
            o.fx.timers.advance(std::chrono::milliseconds(s.at_ms - now));
            now = s.at_ms;
            o.fx.settle();
            switch (s.what) {
            case TimedStep::Show: o.apply(ui_msg::Hint{s.text}); break;
            case TimedStep::Close: o.fx.click(o.find("hint_close")); break;
            case TimedStep::Expect:
                EXPECT_EQ(o.mw().hint_text(), QString::fromUtf8(s.text)) << "at " << s.at_ms;
                // The model's text and the loaded card are checked separately: a cleared text with
                // a card still on screen, or the reverse, would be a broken binding that either
                // check alone could miss.
                EXPECT_EQ(o.loaded("HintCard") != nullptr, std::string(s.text) != "") << "at " << s.at_ms;
                break;
            }
        }
        EXPECT_TRUE(o.fx.commands().empty());  // nothing about a hint reaches the core
    }
}

// At 360 px the sentence cannot fit on one line, which makes the card grow with its text while the
// close button keeps its fixed 26 by 26 size and has to be placed anew.
TEST(Overlays, TravelHintAndALongHintWrapsWithTheCloseButtonCentred) {
    Overlays o(QSize(360, 480));
    o.apply(ui_msg::TravelHint{"Desk"});
    EXPECT_EQ(o.mw().hint_text(),
              "Desk is next to this computer, but they have never been paired. Pair them to move the cursor across.");
    auto* card = o.loaded("HintCard");
    ASSERT_NE(card, nullptr);
    // A bound for the height of a single line: 1.6 times the font's pixel size leaves room for
    // normal line spacing but is less than two lines need, so a taller text must have wrapped.
    const double one_line = o.find("hint_text")->property("font").value<QFont>().pixelSize() * 1.6;
    EXPECT_GT(o.find("hint_text")->height(), one_line);  // wrapped onto several lines at 360 px
    EXPECT_DOUBLE_EQ(card->width(), 360 - 32);
    auto* close = o.find("hint_close");
    EXPECT_DOUBLE_EQ(close->width(), 26);
    EXPECT_DOUBLE_EQ(close->height(), 26);
    // The card is the text plus 10 px above and below, and the button sits in the middle of that
    // height. Half a pixel of tolerance allows for positions rounded to whole pixels.
    EXPECT_NEAR(close->y(), (card->height() - 26) / 2, 0.5);
    EXPECT_NEAR(card->height(), o.find("hint_text")->height() + 20, 0.5);
    o.fx.shot("hint-card-narrow-dark");
}

// ------------------------------------------------------------------ status strips

TEST(Overlays, ExtendStripTimerTable) {
    // A status seen from the computer whose screen is being extended, hence receiver is false. The
    // variants below copy it and change one field each, so every case differs from the plain one
    // in a single respect.
    auto host = [](const char* name) {
        ui_msg::ReceiverOpen m;
        m.peer_name = name;
        m.peer = uuid(7);
        m.receiver = false;
        return m;
    };
    struct Step {
        int at_ms;
        // Tells the two kinds of step apart: with a value the step applies that status, without
        // one it checks the name in shown.
        std::optional<ui_msg::ReceiverOpen> status;  // none: expect
        const char* shown = "";
    };
    ui_msg::ReceiverOpen ended = host("Desk");
    ended.active = false;
    ui_msg::ReceiverOpen on_receiver = host("Desk");
    on_receiver.receiver = true;
    // The strip stays 20 s, counted from the status that brought the name. Laptop replacing Desk
    // at 5000 lasts until 25000, past the 20000 at which Desk's own time would have ended. Desk
    // repeated at 10000 gains nothing and still goes at 20000. An ended session takes the strip
    // down at once, and the receiving side never shows it.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"another name 5 s later",
         {{0, host("Desk")}, {5000, host("Laptop")}, {20000, {}, "Laptop"}, {24999, {}, "Laptop"}, {25000, {}, ""}}},
        {"the same name twice", {{0, host("Desk")}, {10000, host("Desk")}, {19999, {}, "Desk"}, {20000, {}, ""}}},
        {"the session ended", {{0, host("Desk")}, {1000, ended}, {1000, {}, ""}}},
        {"this computer receives", {{0, on_receiver}, {0, {}, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Overlays o;
        int now = 0;
        for (const auto& s : c.steps) {
            o.fx.timers.advance(std::chrono::milliseconds(s.at_ms - now));
            now = s.at_ms;
            o.fx.settle();
            if (s.status) {
                o.apply(*s.status);
                // A status step carries no expectation: its shown is the default "", and checking
                // it here would demand an empty strip right after one was opened.
                continue;
            }
            EXPECT_EQ(o.mw().extending_peer(), QString::fromUtf8(s.shown)) << "at " << s.at_ms;
            EXPECT_EQ(o.loaded("ExtendStrip") != nullptr, std::string(s.shown) != "");
        }
    }

    // The close button only hides the strip; the next status shows it again.
    Overlays o;
    o.apply(host("Desk"));
    EXPECT_EQ(o.find("extend_title")->property("text").toString(), "Desk's screen is now an extra display for this computer");
    EXPECT_EQ(o.find("extend_detail")->property("text").toString(),
              "Work on it with this computer's mouse and keyboard — move past the edge onto it. Desk's own mouse and "
              "keyboard don't control the extra display. To end it: Stop display here, or Esc on Desk.");
    // Closing is local to the window: the strip goes, no command is queued, and the session itself
    // carries on. The same name has to bring the strip back afterwards, although a repeated name
    // does not extend a strip that is still up.
    o.fx.click(o.find("extend_close"));
    EXPECT_EQ(o.loaded("ExtendStrip"), nullptr);
    EXPECT_TRUE(o.fx.commands().empty());
    o.apply(host("Desk"));
    EXPECT_NE(o.loaded("ExtendStrip"), nullptr);
}

// Walks one window through control starting, a pause, control ending and control starting again.
// The order of the messages matters, since each step checks what the one before it left behind.
TEST(Overlays, StripsStackInTheirOrderTwelveApartAndThePausedLineFollowsControl) {
    Overlays o;
    auto& mw = o.mw();
    // Set on the model and not through a status message: the strip follows the property, whichever
    // way it was filled.
    mw.set_extending_peer("Desk");
    o.apply(ui_msg::Controlling{std::pair{uuid(2), std::string("Laptop")}});
    o.apply(ui_msg::InputLocked{true});
    o.apply(ui_msg::PermissionBanner{"Input cannot reach elevated windows", false});
    // Control is active: the permission strip waits, the other three stack.
    EXPECT_EQ(o.loaded("PermissionBanner"), nullptr);
    // Taken in scene coordinates while all three strips are up, so the differences below are the
    // real gaps on screen. The default window is 560 wide, which leaves 560 - 32 = 528 for a strip
    // between its two margins of 16.
    const QRectF extend = o.rect(o.loaded("ExtendStrip"));
    const QRectF edge = o.rect(o.loaded("EdgeHint"));
    const QRectF lock = o.rect(o.loaded("InputLockBanner"));
    EXPECT_DOUBLE_EQ(edge.top() - extend.bottom(), 12);
    EXPECT_DOUBLE_EQ(lock.top() - edge.bottom(), 12);
    for (const QRectF& r : {extend, edge, lock}) {
        EXPECT_DOUBLE_EQ(r.left(), 16);
        EXPECT_DOUBLE_EQ(r.width(), 560 - 32);
    }

    // The paused line comes and goes inside the edge-return hint.
    EXPECT_EQ(o.find("edge_paused"), nullptr);
    o.apply(ui_msg::PeerPaused{uuid(2), "Laptop", true});
    auto* paused = o.find("edge_paused");
    ASSERT_NE(paused, nullptr);
    EXPECT_EQ(paused->property("text").toString(),
              "Paused — someone is using Laptop's mouse. Control resumes when they stop.");
    EXPECT_EQ(paused->property("color").value<QColor>(), QColor(0xFF9F0A));
    EXPECT_EQ(paused->property("font").value<QFont>().weight(), QFont::DemiBold);
    // Kept to compare with the same hint after the paused line has gone: the hint must become
    // shorter then, which shows that the missing line leaves no blank space.
    const double with_paused = o.loaded("EdgeHint")->height();
    o.fx.shot("strips-stacked-dark");
    // A Controlling message without a peer means that control has ended. It takes down the hint
    // and clears the paused name with it, so the next controlled computer does not start out
    // looking paused.
    o.apply(ui_msg::Controlling{});
    EXPECT_EQ(o.loaded("EdgeHint"), nullptr);
    EXPECT_EQ(mw.paused_by(), "");
    // Control ended: the permission strip is back without being set again.
    EXPECT_NE(o.loaded("PermissionBanner"), nullptr);
    EXPECT_EQ(o.find("permission_body")->property("text").toString(),
              "Input cannot reach elevated windows. This notice disappears once it's set up.");
    o.apply(ui_msg::PeerPaused{uuid(2), "Laptop", true});  // no hint, so no line either
    EXPECT_EQ(o.find("edge_paused"), nullptr);
    // The pause applied just before this came while no hint was up. If the name survived until
    // control starts, the new hint would open with a stale paused line.
    o.apply(ui_msg::Controlling{std::pair{uuid(2), std::string("Laptop")}});
    EXPECT_EQ(o.find("edge_paused"), nullptr);  // every Controlling clears the paused name
    EXPECT_LT(o.loaded("EdgeHint")->height(), with_paused);

    // The lock banner's button is at least 32 high and fills the banner less its margins.
    auto* unlock = o.find("lock_unlock");
    auto* banner = o.loaded("InputLockBanner");
    EXPECT_GE(unlock->height(), 32);
    // The 20 is the banner's margin of 10 above and below the button; the same 10 separates the
    // button from the right edge. The button therefore grows with the banner when its text takes
    // more lines.
    EXPECT_DOUBLE_EQ(unlock->height(), banner->height() - 20);
    EXPECT_DOUBLE_EQ(o.rect(unlock).right(), o.rect(banner).right() - 10);
}

// ------------------------------------------------------------------ transfer cards

lc::TransferRow transfer(std::uint8_t peer, std::uint64_t id, std::string name, std::uint64_t done,
                         std::uint64_t total, lc::TransferOutcomeKind kind = lc::TransferOutcomeKind::Running,
                         std::string why = {}) {
    // Peer and id together say which card a row belongs to, so applying a row with the same pair
    // changes that card, while the title is free to repeat. Left at their defaults, the last two
    // arguments give a running transfer without a reason.
    lc::TransferRow t;
    t.title = std::move(name);
    t.peer = uuid(peer);
    t.id = id;
    t.done = done;
    t.total = total;
    t.outcome = {kind, std::move(why)};
    return t;
}

// Collects the cards in the order of the column's children and skips everything else that sits
// there. The pointers are a snapshot: call it again after a message that may add or remove rows.
std::vector<QQuickItem*> strips(Overlays& o) {
    std::vector<QQuickItem*> out;
    for (QQuickItem* child : o.find("stack")->childItems())
        if (child->objectName() == "TransferStrip") out.push_back(child);
    return out;
}

TEST(Overlays, TransferCardsFollowTheirRowsAndGoFourSecondsAfterTheyStop) {
    using K = lc::TransferOutcomeKind;
    Overlays o;
    auto& rows = *o.mw().transfers();
    o.apply(ui_msg::Transfers{{transfer(3, 7, "photo.png", 0, 1000)}});
    ASSERT_EQ(strips(o).size(), 1u);
    // A QPointer turns null when its item is destroyed. Comparing it with the card found after the
    // next message therefore proves that the card was updated and not replaced by a new one.
    QPointer<QQuickItem> card = strips(o)[0];
    auto* fill = o.fx.find_in(card, "transfer_fill");
    ASSERT_NE(fill, nullptr);
    EXPECT_DOUBLE_EQ(fill->width(), 0);
    EXPECT_NE(o.fx.find_in(card, "transfer_cancel"), nullptr);

    o.apply(ui_msg::Transfers{{transfer(3, 7, "photo.png", 500, 1000)}});
    ASSERT_EQ(strips(o).size(), 1u);
    EXPECT_EQ(strips(o)[0], card.data());  // updated in place
    auto* bar = o.fx.find_in(card, "transfer_bar");
    EXPECT_DOUBLE_EQ(fill->width(), bar->width() / 2);
    EXPECT_DOUBLE_EQ(bar->height(), 6);
    EXPECT_DOUBLE_EQ(o.fx.find_in(card, "transfer_track")->height(), 1);

    // Once the transfer has stopped, the bar and the cancel button are gone from the card
    // altogether, not just hidden, so the fill found above must not be used after this point.
    o.apply(ui_msg::Transfers{{transfer(3, 7, "photo.png", 1000, 1000, K::Finished)}});
    EXPECT_EQ(o.fx.find_in(card, "transfer_title")->property("text").toString(), "photo.png — done");
    EXPECT_EQ(o.fx.find_in(card, "transfer_bar"), nullptr);
    EXPECT_EQ(o.fx.find_in(card, "transfer_cancel"), nullptr);
    // Two seconds, a repeated "done", and two more make 4 s since the first one, and the row is
    // gone: the repeat did not prolong it. The 2 s after that reach the 4 s mark of the repeat,
    // where there is no row left to remove.
    o.fx.timers.advance(2s);
    o.apply(ui_msg::Transfers{{transfer(3, 7, "photo.png", 1000, 1000, K::Finished)}});  // a second "done"
    o.fx.timers.advance(2s);
    o.fx.settle();
    EXPECT_EQ(rows.count(), 0);  // the first timer removed it
    o.fx.timers.advance(2s);     // the second finds nothing
    EXPECT_EQ(rows.count(), 0);

    // A row that runs again before its 4 s are up stays.
    o.apply(ui_msg::Transfers{{transfer(3, 8, "a.txt", 1, 1, K::Failed, "declined: busy")}});
    // The failure starts a 4 s countdown, and the row runs again after 1 s. By the end 6 s have
    // passed, so the countdown has run out, yet the row must survive because it is no longer a
    // stopped one.
    o.fx.timers.advance(1s);
    o.apply(ui_msg::Transfers{{transfer(3, 8, "a.txt", 0, 1)}});
    o.fx.timers.advance(5s);
    EXPECT_EQ(rows.count(), 1);
}

TEST(Overlays, TransferIdsStayWholeAndCancelSendsThemBack) {
    Overlays o;
    // 2^32 + 5 = 4294967301. Its low 32 bits are 5, so an id cut to 32 bits anywhere on the way
    // through the model would fall together with the first row, which comes from the same peer.
    const std::uint64_t big = (std::uint64_t{1} << 32) + 5;
    // The rows also cover the ends of the progress bar: 0 of 0 must not divide by zero and gives
    // an empty bar, and 20 of 10 would be twice the bar's width and is held at full.
    o.apply(ui_msg::Transfers{{transfer(3, 5, "five", 0, 10), transfer(3, big, "big", 0, 0),
                               transfer(4, 5, "five from another", 20, 10)}});
    // Ids 5 and 2^32 + 5 are two cards; the same id from two peers is two cards.
    auto cards = strips(o);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_DOUBLE_EQ(o.fx.find_in(cards[1], "transfer_fill")->width(), 0);  // total 0: empty bar
    EXPECT_DOUBLE_EQ(o.fx.find_in(cards[2], "transfer_fill")->width(),
                     o.fx.find_in(cards[2], "transfer_bar")->width());  // done > total: full
    // Stacked 12 apart in the order they came.
    EXPECT_DOUBLE_EQ(cards[1]->y() - (cards[0]->y() + cards[0]->height()), 12);

    // The click goes to the second card, whose id needs more than 32 bits, so the command read
    // back shows that the id survived the trip into the window and out again.
    o.fx.click(o.fx.find_in(cards[1], "transfer_cancel"));
    auto sent = o.fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    auto* cancel = sent[0].get_if<cmd::CancelTransfer>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->peer, uuid(3));
    EXPECT_EQ(cancel->id, 4294967301u);
    EXPECT_EQ(strips(o).size(), 3u);  // the card changes only when the core says so

    // A peer text that is not a UUID sends nothing.
    auto& rows = *o.mw().transfers();
    // Appended straight to the model, because a Transfers message carries a Uuid and could not
    // hold this text. The state must be "active", since only a running transfer has a cancel
    // button to click.
    rows.append_row(rows.make_row({{"title", "odd"}, {"peer_id", "not-a-uuid"}, {"transfer_id", "1"},
                                   {"transfer_state", "active"}, {"error", ""}, {"progress", 0.0}}));
    o.fx.settle();
    o.fx.click(o.fx.find_in(strips(o).back(), "transfer_cancel"));
    EXPECT_TRUE(o.fx.commands().empty());
}

TEST(Overlays, TransferCardLooks) {
    for (int theme : {1, 2}) {
        SCOPED_TRACE(theme);
        Overlays o(QSize(360, 480), theme);
        // Two hundred characters cannot fit beside the button at 360 px. The title has to give way
        // and be cut short, while the button keeps its natural width and ends at 360 - 16 - 10 =
        // 334, inside the card's margin.
        const std::string long_name(200, 'n');
        o.apply(ui_msg::Transfers{{transfer(3, 1, long_name, 1, 3),
                                   transfer(3, 2, "report.pdf", 0, 1, lc::TransferOutcomeKind::Failed,
                                            "the peer cancelled: disk full")}});
        auto cards = strips(o);
        ASSERT_EQ(cards.size(), 2u);
        auto* title = o.fx.find_in(cards[0], "transfer_title");
        auto* cancel = o.fx.find_in(cards[0], "transfer_cancel");
        EXPECT_TRUE(title->property("truncated").toBool());
        EXPECT_DOUBLE_EQ(cancel->width(), cancel->implicitWidth());
        EXPECT_DOUBLE_EQ(o.rect(cancel).right(), 360 - 16 - 10);

        auto* error = o.fx.find_in(cards[1], "transfer_error");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->property("text").toString(), "the peer cancelled: disk full");
        EXPECT_EQ(error->property("color").value<QColor>(), QColor(0xD9534F));
        EXPECT_EQ(o.fx.find_in(cards[1], "transfer_bar"), nullptr);
        EXPECT_EQ(o.fx.find_in(cards[1], "transfer_cancel"), nullptr);

        const QColor background = ui::Theme::instance()->background();
        // One picture serves all the samples below, so nothing may change the layout between here
        // and the last of them; the items' scene positions must still match what was drawn.
        const QImage image = o.fx.grab();
        auto at = [&](QQuickItem* card) { return image.pixelColor(card->mapToScene(QPointF(4, card->height() / 2)).toPoint()); };
        EXPECT_TRUE(colour_near(at(cards[0]), ui::Theme::instance()->alternate_background()));
        EXPECT_TRUE(colour_near(at(cards[1]), blend(faded(QColor(0xD9534F), 0.15), background)));
        // The fill is the accent colour.
        auto* fill = o.fx.find_in(cards[0], "transfer_fill");
        // Sampled in the middle of the fill: halfway along the third of the bar that 1 of 3 gives,
        // and 3 px down a bar that is 6 high, away from the edges where colours mix.
        EXPECT_TRUE(colour_near(image.pixelColor(fill->mapToScene(QPointF(fill->width() / 2, 3)).toPoint()),
                                ui::Theme::instance()->accent()));
        o.fx.shot(theme == 2 ? "transfers-narrow-dark" : "transfers-narrow-light");
    }
}

// ------------------------------------------------------------------ notices

ui_msg::Notice notice(const char* style, const char* severity, std::string title, std::string body,
                      std::optional<lc::NoticeAction> action = {}, std::uint64_t id = 42) {
    // Style and severity are plain text, so a test can also pass words the window does not know.
    // The default id 42 is what a test expects back in DismissNotice when it passes none.
    ui_msg::Notice n;
    n.kind = style;
    n.severity = severity;
    n.title = std::move(title);
    n.body = std::move(body);
    n.action = std::move(action);
    n.id = id;
    return n;
}

// Sixteen windows: four styles, each with and without an action and a body. Style names are
// matched by exact case, so "Modal" fills none of the three slots even though the notice counts as
// visible in the model.
TEST(Overlays, NoticePresentationTable) {
    const struct {
        const char* style;
        const char* shown;  // the slot that holds it; "" for none
    } styles[] = {{"modal", "NoticeModal"}, {"card", "NoticeCard"}, {"banner", "NoticeBanner"}, {"Modal", ""}};
    for (const auto& s : styles) {
        for (bool with_action : {false, true}) {
            for (bool with_body : {false, true}) {
                SCOPED_TRACE(std::string(s.style) + (with_action ? " action" : "") + (with_body ? " body" : ""));
                Overlays o;
                std::optional<lc::NoticeAction> action;
                if (with_action) action = lc::NoticeAction{"Read more", "https://example.org/n"};
                o.apply(notice(s.style, "info", "New version", with_body ? "It is faster." : "", action));
                EXPECT_TRUE(o.mw().notice_visible());
                for (const char* slot : {"NoticeModal", "NoticeCard", "NoticeBanner"})
                    EXPECT_EQ(o.loaded(slot) != nullptr, std::string(slot) == s.shown) << slot;
                const std::string style = s.style;
                if (style == "modal") {
                    EXPECT_EQ(o.find("notice_modal_dismiss")->property("text").toString(),
                              with_action ? "Not now" : "Got it");
                    // The modal keeps its absent parts as hidden items, so visibility is checked
                    // here. In the card and the banner the same parts do not exist at all, so
                    // there the test looks for null.
                    EXPECT_EQ(o.find("notice_modal_action")->isVisible(), with_action);
                    EXPECT_EQ(o.find("notice_modal_body_view")->isVisible(), with_body);
                    // Absent parts leave no spacing: the card is its items plus 12 between them and 40.
                    double expected = 40 + o.find("notice_modal_title")->height() +
                                      o.find("notice_modal_dismiss")->height() + 12;
                    // Each part that is present adds its own height and one more gap. With both,
                    // the fixed share is 40 + 3 * 12 = 76 px; with neither it is 40 + 12 = 52, so
                    // a hidden part that still took up a gap would show as 12 px too many.
                    if (with_body) expected += o.find("notice_modal_body")->height() + 12;
                    if (with_action) expected += o.find("notice_modal_action")->height() + 12;
                    EXPECT_NEAR(o.find("notice_box")->height(), expected, 0.5);
                } else if (style == "card") {
                    EXPECT_EQ(o.find("notice_card_action") != nullptr, with_action);
                    EXPECT_EQ(o.find("notice_card_body") != nullptr, with_body);
                    auto* title = o.find("notice_card_title");
                    auto* dismiss = o.find("notice_card_dismiss");
                    // Without a body the dismiss text follows the title after 4 px. With one,
                    // there are 4 px on either side of the body, so the gap is the body's height
                    // plus 8.
                    const double gap = o.rect(dismiss).top() - o.rect(title).bottom();
                    const double body = with_body ? o.find("notice_card_body")->height() + 4 : 0;
                    EXPECT_NEAR(gap, body + 4, 0.5);
                } else if (style == "banner") {
                    EXPECT_EQ(o.find("notice_banner_text")->property("text").toString(),
                              with_body ? "New version — It is faster." : "New version");
                    EXPECT_EQ(o.find("notice_banner_action") != nullptr, with_action);
                    EXPECT_DOUBLE_EQ(o.loaded("NoticeBanner")->height(), 32);
                }
            }
        }
    }
}

// The box takes the window's width less 32 but at most 380: 360 gives 328, while 600 would give
// 568 and is held at 380.
TEST(Overlays, ModalNoticeGeometryAndALongBodyKeepsItsButtonsReachable) {
    for (int width : {360, 600}) {
        Overlays o(QSize(width, 820));
        o.apply(notice("modal", "warning", "Short", "Body"));
        EXPECT_DOUBLE_EQ(o.find("notice_box")->width(), std::min(width - 32, 380)) << width;
    }
    // Six thousand characters, far more than a 360 by 480 window can show, so the box must stop at
    // 480 - 32 = 448 px and let the body scroll to keep both buttons inside it.
    const std::string long_body = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "This line of the notice body goes on for a while. ";
        return s;
    }();
    for (int theme : {1, 2}) {
        Overlays o(QSize(360, 480), theme);
        o.apply(notice("modal", "critical", "Please read", long_body, lc::NoticeAction{"Open the page", "https://e.org"}));
        auto* box = o.find("notice_box");
        EXPECT_DOUBLE_EQ(box->height(), 480 - 32);
        EXPECT_DOUBLE_EQ(box->y(), 16);
        EXPECT_DOUBLE_EQ(box->x(), (360 - box->width()) / 2);
        auto* view = o.find("notice_modal_body_view");
        EXPECT_LT(view->height(), view->property("contentHeight").toDouble());  // the body scrolls
        const QRectF window(0, 0, 360, 480);
        const QRectF card = o.rect(box);
        for (const char* item : {"notice_modal_action", "notice_modal_dismiss"}) {
            SCOPED_TRACE(item);
            EXPECT_TRUE(card.contains(o.rect(o.find(item)))) << item;
            EXPECT_TRUE(window.contains(o.rect(o.find(item))));
        }
        o.fx.shot(theme == 2 ? "notice-modal-long-narrow-dark" : "notice-modal-long-narrow-light");
        // The body scrolls to its end, and the dismiss text still answers.
        EXPECT_TRUE(view->property("interactive").toBool());
        // A negative vertical velocity moves the view towards the end of the text. The flick runs
        // over time, hence the wait of up to 5 s for the first movement.
        QMetaObject::invokeMethod(view, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -4000));
        QTRY_VERIFY_WITH_TIMEOUT(view->property("contentY").toDouble() > 0, 5000);
        // Jumps to the last position there is, content height less view height, without waiting
        // for the flick to get that far. The dismiss text is then clicked with the body at its
        // end.
        view->setProperty("contentY", view->property("contentHeight").toDouble() - view->height());
        o.fx.settle();
        o.fx.click(o.find("notice_modal_dismiss"));
        EXPECT_FALSE(o.mw().notice_visible());
        auto sent = o.fx.commands();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_TRUE(sent[0].is<cmd::DismissNotice>());
        EXPECT_EQ(sent[0].get_if<cmd::DismissNotice>()->id, 42u);
    }
}

// The modal lies between the column and the trust prompt: it covers everything in the column, but
// a pairing question still comes out on top of it.
TEST(Overlays, TheModalsScrimSwallowsClicksAndKeysAndLiesAboveTheColumn) {
    Overlays o;
    o.mw().set_hint_text("under the scrim");
    o.apply(notice("modal", "info", "Hello", "", {}));
    auto* modal = o.find("NoticeModal");
    auto* trust = o.find("TrustPrompt");
    auto* stack = o.find("stack");
    EXPECT_GT(modal->z(), stack->z());
    EXPECT_GT(trust->z(), modal->z());
    EXPECT_FALSE(stack->isEnabled());  // nothing under it takes keys
    // A click beside the card, and one on the hint's close button under it, do nothing.
    o.fx.click(o.find("notice_backdrop"));
    // Sent to the window at the button's position, not to the button, so the topmost item there
    // receives it, as with a real mouse. The hint text staying unchanged shows that the scrim took
    // the click.
    QTest::mouseClick(&o.fx.window(), Qt::LeftButton, Qt::NoModifier,
                      o.rect(o.find("hint_close")).center().toPoint());
    o.fx.settle();
    EXPECT_TRUE(o.mw().notice_visible());
    EXPECT_EQ(o.mw().hint_text(), "under the scrim");
    EXPECT_TRUE(o.fx.commands().empty());
    // Keys need a place to go while the column is disabled; the modal itself holds the focus until
    // it is dismissed, and then the column is enabled again.
    EXPECT_TRUE(o.loaded("NoticeModal")->hasActiveFocus());
    o.fx.click(o.find("notice_modal_dismiss"));
    EXPECT_TRUE(stack->isEnabled());
}

TEST(Overlays, NoticeActionsSendTheLinkThenTheWholeId) {
    struct Case {
        const char* style;
        const char* action_item;
        // Written over the id the message brought, which allows texts that no message could
        // produce, such as "-1" or an empty one.
        std::string id;  // as the window holds it
        bool id_sent;
    };
    // 18446744073709486079 is 2^64 - 65537. It is too large for a signed 64-bit number, and a
    // double would round it to 2^64 - 65536, so only an id kept as text comes back unchanged. An
    // id that is not a number in that range still opens the link and closes the notice, but no
    // DismissNotice is sent.
    const Case cases[] = {
        {"modal", "notice_modal_action", "18446744073709486079", true},
        {"card", "notice_card_action", "18446744073709486079", true},
        {"banner", "notice_banner_action", "7", true},
        {"card", "notice_card_action", "-1", false},
        {"modal", "notice_modal_action", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " id " + c.id);
        Overlays o;
        o.apply(notice(c.style, "info", "T", "B", lc::NoticeAction{"Go", "https://example.org/x"}, 18446744073709486079u));
        EXPECT_EQ(o.mw().notice_id(), "18446744073709486079");  // the u64 as decimal text
        o.mw().set_notice_id(QString::fromStdString(c.id));
        o.fx.click(o.find(c.action_item));
        EXPECT_FALSE(o.mw().notice_visible());
        auto sent = o.fx.commands();
        // The order is part of the check: the link goes out first and the dismissal second, and
        // without a usable id only the link is left.
        ASSERT_EQ(sent.size(), c.id_sent ? 2u : 1u);
        ASSERT_TRUE(sent[0].is<cmd::OpenUrl>());
        EXPECT_EQ(sent[0].get_if<cmd::OpenUrl>()->url, "https://example.org/x");
        if (c.id_sent) {
            EXPECT_EQ(std::to_string(sent[1].get_if<cmd::DismissNotice>()->id), c.id);
        }
    }
    // Without a link the action only dismisses.
    Overlays o;
    o.apply(notice("card", "info", "T", "", lc::NoticeAction{"Go", ""}, 3));
    o.fx.click(o.find("notice_card_action"));
    auto sent = o.fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get_if<cmd::DismissNotice>()->id, 3u);
}

TEST(Overlays, NoticeColoursAndMarkupShownLiterally) {
    // Severity is compared by exact case. "Critical" is unknown and gets the blue of "info", yet
    // it has a border, because only the exact word "info" goes without one.
    const struct {
        const char* severity;
        QColor colour;
        int border;
    } cases[] = {{"critical", QColor(0xEF4444), 1}, {"warning", QColor(0xF59E0B), 1},
                 {"info", QColor(0x3B82F6), 0}, {"Critical", QColor(0x3B82F6), 1}};
    for (int theme : {1, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.severity) + " theme " + std::to_string(theme));
            Overlays o(QSize(), theme);
            const QColor background = ui::Theme::instance()->background();
            o.apply(notice("card", c.severity, "T", "", {}));
            auto* card = o.loaded("NoticeCard");
            EXPECT_EQ(card->property("border").value<QObject*>()->property("width").toInt(), c.border);
            const QImage image = o.fx.grab();
            // Three pixels above the lower edge, in the middle, where no text is drawn. The card's
            // fill is the severity colour at 15 percent over the window's background.
            const QPointF inside = card->mapToScene(QPointF(card->width() / 2, card->height() - 3));
            EXPECT_TRUE(colour_near(image.pixelColor(inside.toPoint()), blend(faded(c.colour, 0.15), background)));
            if (c.border) {
                const QPointF edge = card->mapToScene(QPointF(card->width() / 2, 0));
                EXPECT_TRUE(colour_near(image.pixelColor(edge.toPoint()), blend(faded(c.colour, 0.5), background), 4));
            }
            // Applied to the same window, so the modal takes over from the card just checked. Its
            // border and dismiss text use the full severity colour, not the faded one.
            o.apply(notice("modal", c.severity, "T", "", {}));
            auto* box = o.find("notice_box");
            const QPointF border = box->mapToScene(QPointF(box->width() / 2, 1));
            EXPECT_TRUE(colour_near(o.fx.grab().pixelColor(border.toPoint()), c.colour));
            EXPECT_EQ(o.find("notice_modal_dismiss")->property("color").value<QColor>(), c.colour);
        }
    }

    // Markup in the title and in the modal's button label is shown as typed; nothing crashes.
    Overlays o;
    const std::string img = "<img src=\"x\">";
    const std::string bold = "<b>Go</b>";
    o.apply(notice("modal", "info", img, "", lc::NoticeAction{bold, "https://e.org"}));
    EXPECT_EQ(o.find("notice_modal_title")->property("text").toString(), QString::fromStdString(img));
    // The value 0 is plain text. A QML Text left at its default format guesses from the content,
    // and a title that begins with an <img> tag would be taken for markup.
    EXPECT_EQ(o.find("notice_modal_title")->property("textFormat").toInt(), 0);
    // The modal's action is a control that draws its label through its contentItem, so the format
    // has to be checked there. In the card and the banner the action is a text item and is asked
    // directly.
    auto* label = o.find("notice_modal_action")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("text").toString(), QString::fromStdString(bold));
    EXPECT_EQ(label->property("textFormat").toInt(), 0);
    (void)o.fx.grab();
    for (const char* style : {"card", "banner"}) {
        o.apply(notice(style, "info", img, img, lc::NoticeAction{bold, "https://e.org"}));
        const char* action = std::string(style) == "card" ? "notice_card_action" : "notice_banner_action";
        EXPECT_EQ(o.find(action)->property("text").toString(), QString::fromStdString(bold));
        EXPECT_EQ(o.find(action)->property("textFormat").toInt(), 0);
        (void)o.fx.grab();
    }
}

// ------------------------------------------------------------------ crash card

TEST(Overlays, CrashCardShowsTheReportAndSendsItsTwoCommands) {
    Overlays o;
    // An empty summary leaves out its line entirely, and the detail moves up to 4 px below the
    // title.
    o.apply(ui_msg::CrashReportWaiting{"", "/home/u/.config/quillomare/logs/last-crash.txt"});
    auto* card = o.loaded("CrashCard");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(o.find("crash_summary"), nullptr);
    const QRectF title = o.rect(o.find("crash_title"));
    const QRectF detail = o.rect(o.find("crash_detail"));
    EXPECT_DOUBLE_EQ(detail.top() - title.bottom(), 4);
    EXPECT_EQ(o.find("crash_detail")->property("text").toString(),
              "A report was saved to /home/u/.config/quillomare/logs/last-crash.txt. Nothing has been sent. Sending "
              "shares only the error and app version — folder names are scrubbed, no personal data.");

    o.apply(ui_msg::CrashReportWaiting{"SIGSEGV in <b>render</b>", "/tmp/last-crash.txt"});
    ASSERT_NE(o.find("crash_summary"), nullptr);
    EXPECT_EQ(o.find("crash_summary")->property("text").toString(), "SIGSEGV in <b>render</b>");
    EXPECT_EQ(o.find("crash_summary")->property("textFormat").toInt(), 0);
    // The two actions are link texts each covered by its touch area.
    for (const char* link : {"crash_send", "crash_dismiss"}) {
        // The area that takes the clicks must match the text exactly: if it were smaller, part of
        // the link would be dead, and if larger, it could reach over the link next to it.
        auto* touch = o.fx.find_in(o.find(link), "touch");
        ASSERT_NE(touch, nullptr);
        EXPECT_EQ(o.rect(touch), o.rect(o.find(link)));
        EXPECT_FALSE(o.find(link)->property("activeFocusOnTab").toBool());
    }
    o.fx.shot("crash-card-dark");

    // With the checklist below it, the card keeps its own height.
    o.mw().set_setup_open(true);
    o.fx.settle();
    card = o.loaded("CrashCard");
    EXPECT_DOUBLE_EQ(card->height(), card->implicitHeight());

    // Either link hides the card at once, without an answer from the core, so the report has to be
    // applied again before the second link can be clicked. The commands are read only at the end,
    // which checks their order too.
    o.fx.click(o.find("crash_send"));
    EXPECT_EQ(o.loaded("CrashCard"), nullptr);
    o.apply(ui_msg::CrashReportWaiting{"x", "/tmp/c"});
    o.fx.click(o.find("crash_dismiss"));
    EXPECT_EQ(o.loaded("CrashCard"), nullptr);
    auto sent = o.fx.commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].is<cmd::SendCrashReport>());
    EXPECT_TRUE(sent[1].is<cmd::DismissCrashNotice>());
}

// Uses the bare fixture, because Overlays opens a window in its constructor. Applying the message
// has to create the window and fill it, so a crash report is seen even when nothing was open.
TEST(Overlays, ACrashReportBuildsAWindowWhenThereIsNone) {
    UiFixture fx;
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};
    ASSERT_EQ(fx.cells->main_window(), nullptr);
    ui_pump::apply_message(ui_msg::CrashReportWaiting{"boom", "/tmp/c"}, ctx);
    ASSERT_NE(fx.cells->main_window(), nullptr);
    EXPECT_TRUE(fx.mw().crash_card_visible());
    EXPECT_EQ(fx.mw().crash_summary(), "boom");
}

// ------------------------------------------------------------------ setup checklist

lc::SetupItem item(std::string id, std::uint8_t state, std::string action = {}) {
    // The title and detail are derived from the id, so rows can be told apart in a picture. In the
    // state byte 0 is ready, 1 needs action and 2 is for information; an empty action gives a row
    // without a button.
    return {id, "Title of " + id, "What " + id + " is for.", std::move(action), state};
}

// The page also has children that are not steps, such as its title; only the rows declare step_id,
// and a property that does not exist reads as an invalid variant. A closed page gives an empty
// list, which the caller's size check catches.
std::vector<QQuickItem*> step_rows(Overlays& o) {
    std::vector<QQuickItem*> out;
    auto* page = o.loaded("SetupPanel");
    if (!page) return out;
    for (QQuickItem* child : page->childItems())
        if (child->property("step_id").isValid()) out.push_back(child);
    return out;
}

// The first list with a step that needs action opens the page by itself; later ones only set the
// badge. Someone who has closed the page is not interrupted again, not even when a second such
// step appears.
TEST(Overlays, SetupChecklistOpensOncePerRunAndFollowsItsList) {
    Overlays o;
    auto& mw = o.mw();
    o.apply(ui_msg::SetupItems{{item("firewall", 1, "Fix")}});
    EXPECT_TRUE(mw.setup_open());
    EXPECT_TRUE(mw.setup_needs_attention());
    mw.header_button_clicked();  // Done
    o.apply(ui_msg::SetupItems{{item("firewall", 1, "Fix")}});
    o.apply(ui_msg::SetupItems{{item("firewall", 1, "Fix"), item("uac-control", 1)}});
    EXPECT_FALSE(mw.setup_open());  // never again in this run
    EXPECT_TRUE(mw.setup_needs_attention());

    // The only needs-action step turning ready keeps an open page open, and clears the badge.
    mw.set_setup_open(true);
    o.apply(ui_msg::SetupItems{{item("firewall", 0)}});
    EXPECT_TRUE(mw.setup_open());
    EXPECT_FALSE(mw.setup_needs_attention());

    // A window built later in the same run does not open it by itself either.
    Overlays other;
    // The note that the page has opened once is kept in the apply context, not in the window.
    // Carrying it over makes the second window part of the same run.
    other.ctx.setup_opened_once = o.ctx.setup_opened_once;
    other.apply(ui_msg::SetupItems{{item("firewall", 1)}});
    EXPECT_FALSE(other.mw().setup_open());

    // The first such list while the arrangement is open: the page shows once it closes.
    Overlays editing;
    // The arrangement has precedence over the checklist. The wish to open is not lost in the
    // meantime: closing the arrangement is enough to show the page, with no further message.
    editing.mw().set_arrangement_open(true);
    editing.apply(ui_msg::SetupItems{{item("firewall", 1)}});
    EXPECT_EQ(editing.loaded("SetupPanel"), nullptr);
    editing.mw().set_arrangement_open(false);
    editing.fx.settle();
    EXPECT_NE(editing.loaded("SetupPanel"), nullptr);
}

TEST(Overlays, SetupRowsTheirMarkersAndTheCopiedLabel) {
    for (int theme : {1, 2}) {
        SCOPED_TRACE(theme);
        Overlays o(QSize(560, 820), theme);
        o.mw().set_setup_open(true);
        o.apply(ui_msg::SetupItems{{item("local-network", 0), item("firewall", 1, "Copy commands"),
                                    item("mac-firewall", 2, "Copy commands"), item("uac-control", 7, "Open")}});
        auto rows = step_rows(o);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[3]->property("step_state").toString(), "info");  // an unknown state byte

        // Markers: green with a tick, orange "!", blue "i", blue "i".
        const QColor colours[] = {QColor(0x30D158), QColor(0xFF9F0A), QColor(0x0A84FF), QColor(0x0A84FF)};
        // Null stands for the ready step, which draws a tick where the others have a letter; the
        // loop then expects no glyph item at all.
        const char* glyphs[] = {nullptr, "!", "i", "i"};
        const QImage image = o.fx.grab();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            auto* marker = o.fx.find_in(rows[i], "setup_marker");
            ASSERT_NE(marker, nullptr);
            EXPECT_DOUBLE_EQ(marker->width(), 26);
            // Sampled 4 px in from the circle's left, halfway down: clear of the glyph.
            const QPoint p = marker->mapToScene(QPointF(4, 13)).toPoint();
            EXPECT_TRUE(colour_near(image.pixelColor(p), colours[i])) << i;
            auto* glyph = o.fx.find_in(rows[i], "setup_glyph");
            if (glyphs[i]) {
                ASSERT_NE(glyph, nullptr);
                EXPECT_EQ(glyph->property("text").toString(), glyphs[i]);
            } else {
                EXPECT_EQ(glyph, nullptr);
                auto* tick = o.fx.find_in(rows[i], "setup_check");
                ASSERT_NE(tick, nullptr);
                // The tick's middle stroke is white.
                const QPoint mid = tick->mapToScene(QPointF(4.5, 9)).toPoint();
                EXPECT_GT(image.pixelColor(mid).lightness(), 200);
            }
        }
        // A row without an action ends 12 px below its detail.
        auto* detail = o.fx.find_in(rows[0], "setup_step_detail");
        EXPECT_EQ(o.fx.find_in(rows[0], "setup_step_action"), nullptr);
        EXPECT_DOUBLE_EQ(o.rect(rows[0]).bottom() - o.rect(detail).bottom(), 12);

        // "Copied" moves with the last "Copy commands" clicked; every click sends its id.
        auto action = [&](int i) { return o.fx.find_in(step_rows(o)[static_cast<std::size_t>(i)], "setup_step_action"); };
        o.fx.click(action(1));
        EXPECT_EQ(action(1)->property("text").toString(), "Copied");
        o.fx.click(action(2));
        EXPECT_EQ(action(1)->property("text").toString(), "Copy commands");
        EXPECT_EQ(action(2)->property("text").toString(), "Copied");
        o.fx.click(action(2));
        EXPECT_EQ(action(2)->property("text").toString(), "Copied");
        o.fx.click(action(3));
        EXPECT_EQ(o.mw().setup_copied_step(), "mac-firewall");  // "Open" is no copy action
        // Four clicks, four commands in the order of the clicks. The second click on
        // "mac-firewall" counts as well, although its label already reads "Copied" and does not
        // change.
        std::vector<std::string> ids;
        for (auto& c : o.fx.commands())
            if (auto* a = c.get_if<cmd::SetupAction>()) ids.push_back(a->id);
        EXPECT_EQ(ids, (std::vector<std::string>{"firewall", "mac-firewall", "mac-firewall", "uac-control"}));
        o.fx.shot(theme == 2 ? "setup-checklist-dark" : "setup-checklist-light");
    }

    // An empty list: the first line at the top, the hint at the bottom, no badge.
    Overlays o(QSize(360, 480));
    // The badge is switched on by hand first, so that the empty list has something to clear;
    // otherwise the check would pass without the message doing anything.
    o.mw().set_setup_needs_attention(true);
    o.mw().set_setup_open(true);
    o.apply(ui_msg::SetupItems{{}});
    EXPECT_FALSE(o.mw().setup_needs_attention());
    auto* page = o.loaded("SetupPanel");
    ASSERT_NE(page, nullptr);
    EXPECT_DOUBLE_EQ(o.rect(o.find("setup_title")).top(), o.rect(page).top());
    EXPECT_DOUBLE_EQ(o.rect(o.find("setup_subtitle")).bottom(), o.rect(page).bottom());
    EXPECT_DOUBLE_EQ(o.rect(page).bottom(), 480 - 16);
}

// ------------------------------------------------------------------ outside texts

// Counts what the window asks of it: a text drawn as markup would ask for its <img>.
class ProbeImages : public QQuickImageProvider {
public:
    ProbeImages() : QQuickImageProvider(QQuickImageProvider::Image) {}
    // Counts the request whatever the id and returns a small valid picture, so a load succeeds.
    // The counter is atomic because Qt may ask an image provider from a loading thread.
    QImage requestImage(const QString&, QSize*, const QSize&) override {
        ++requests;
        return QImage(4, 4, QImage::Format_RGB32);
    }
    std::atomic<int> requests{0};
};

TEST(Overlays, EveryOutsideTextIsShownLiterally) {
    Overlays o;
    auto* probe = new ProbeImages;  // the engine owns it
    o.fx.engine->qml().addImageProvider("probe", probe);
    const std::string m = "<img src=\"image://probe/x\"><b>B</b>";
    const QString q = QString::fromStdString(m);
    auto& mw = o.mw();
    // The screens run in this order in one window, and each has to undo what would hide its own
    // overlays: control ends so that the permission strip can show, the notice is hidden before
    // the checklist opens, and the checklist closes before the settings.
    const std::vector<std::function<void()>> screens = {
        [&] {
            o.apply(ui_msg::Hint{m});
            mw.set_extending_peer(q);
            o.apply(ui_msg::Controlling{std::pair{uuid(2), m}});
            o.apply(ui_msg::PeerPaused{uuid(2), m, true});
            o.apply(ui_msg::Transfers{{transfer(3, 1, m, 1, 2),
                                       transfer(3, 2, m, 0, 1, lc::TransferOutcomeKind::Failed, m)}});
            o.apply(ui_msg::CrashReportWaiting{m, m});
        },
        [&] {
            o.apply(ui_msg::Controlling{});
            o.apply(ui_msg::PermissionBanner{m, false});
            o.apply(notice("card", "info", m, m, lc::NoticeAction{m, "https://e.org"}));
        },
        [&] { o.apply(notice("banner", "info", m, m, lc::NoticeAction{m, "https://e.org"})); },
        [&] { o.apply(notice("modal", "info", m, m, lc::NoticeAction{m, "https://e.org"})); },
        [&] {
            mw.set_notice_visible(false);
            mw.set_setup_open(true);
            o.apply(ui_msg::SetupItems{{{"a", m, m, m, 1}, {"b", m, m, "", 0}}});
        },
        [&] {
            mw.set_setup_open(false);
            mw.set_settings_open(true);
            mw.set_update_status_text(q);
            mw.set_own_fingerprint(q);
            o.apply(ui_msg::WebBridge{m, m, true, true});
            // Brings the update status, one of the texts set above, into view before the window is
            // grabbed.
            o.fx.reveal(o.find("update_status"));
        },
    };
    for (std::size_t i = 0; i < screens.size(); ++i) {
        SCOPED_TRACE(i);
        screens[i]();
        (void)o.fx.grab();
        // The count is never reset between screens, so one request makes every later screen fail
        // too; the first index reported is the screen that drew markup.
        EXPECT_EQ(probe->requests.load(), 0);
    }
    // The probe answers when asked, so a zero above means nothing asked.
    QQmlComponent check(&o.fx.engine->qml());
    // A plain Image loads synchronously unless told otherwise, so the request has been counted by
    // the time create() returns, and the total goes from 0 to exactly 1.
    check.setData("import QtQuick\nImage { source: \"image://probe/y\" }", QUrl());
    std::unique_ptr<QObject> image(check.create());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(probe->requests.load(), 1);
}

// ------------------------------------------------------------------ every overlay, both schemes

TEST(Overlays, EveryOverlayFitsTheWindowInBothSchemesAndSizes) {
    // Four rounds, two schemes by two sizes, each with five windows: the strips, the three notice
    // styles and the checklist. The blocks end each window before the next one opens, and the tag
    // keeps the pictures' names apart.
    for (int theme : {1, 2}) {
        for (QSize size : {QSize(560, 820), QSize(360, 480)}) {
            const std::string tag = std::string(theme == 2 ? "dark" : "light") + "-" + std::to_string(size.width());
            SCOPED_TRACE(tag);
            {
                Overlays o(size, theme);
                o.apply(ui_msg::Hint{"failed to save settings: disk full"});
                o.mw().set_extending_peer("Desk");
                o.apply(ui_msg::InputLocked{true});
                o.apply(ui_msg::Transfers{{transfer(3, 1, "holiday photos.zip", 30, 100),
                                           transfer(3, 2, "notes.txt", 0, 1, lc::TransferOutcomeKind::Failed,
                                                    "the transfer stream was inconsistent")}});
                // No control message is applied in this window, so the permission strip is not
                // held back and can be measured with the others.
                o.apply(ui_msg::PermissionBanner{"Input cannot reach elevated windows", false});
                o.apply(ui_msg::CrashReportWaiting{"SIGSEGV", "/tmp/last-crash.txt"});
                for (const char* slot : {"HintCard", "ExtendStrip", "InputLockBanner", "PermissionBanner", "CrashCard"}) {
                    auto* card = o.loaded(slot);
                    ASSERT_NE(card, nullptr) << slot;
                    EXPECT_DOUBLE_EQ(card->width(), size.width() - 32) << slot;
                }
                o.fx.shot("overlays-strips-" + tag);
            }
            for (const char* style : {"card", "banner", "modal"}) {
                Overlays o(size, theme);
                o.apply(notice(style, "warning", "Scheduled maintenance",
                               "The sign-in service is down on Sunday between 02:00 and 04:00 UTC.",
                               lc::NoticeAction{"Details", "https://e.org"}));
                const QRectF window(QPointF(0, 0), QSizeF(size));
                // A window has only the dismiss item of its own style, so the other two names are
                // not found and are passed over.
                for (const char* item : {"notice_card_dismiss", "notice_banner_close", "notice_modal_dismiss"})
                    if (auto* i = o.find(item)) {
                        EXPECT_TRUE(window.contains(o.rect(i))) << item;
                    }
                o.fx.shot(std::string("notice-") + style + "-" + tag);
            }
            {
                Overlays o(size, theme);
                o.mw().set_setup_open(true);
                o.apply(ui_msg::SetupItems{{item("local-network", 0), item("firewall", 1, "Copy commands")}});
                // Only an upper limit: the last line may end higher when the list is short, but it
                // must not run into the window's margin of 16, which is at 464 in the small size.
                EXPECT_LE(o.rect(o.find("setup_subtitle")).bottom(), size.height() - 16);
                o.fx.shot("setup-" + tag);
            }
        }
    }
}

}  // namespace
}  // namespace quillomare::exe::testing::overlays_test
