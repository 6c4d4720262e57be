// The transfer toast's state machine against a recorded toast and manual time: when the
// toast is built, filled, shown, hidden and released for transfers, notices and drop
// results; and where it is placed.

#include "exe/ui_logic/toast_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillomare::exe::ui_logic::transfer_toast_test {
namespace {

using namespace std::chrono_literals;
namespace lc = app::core::lifecycle;
using Kind = lc::TransferOutcomeKind;

constexpr std::uint64_t MiB = 1024 * 1024;

// An in-memory toast that keeps "built" and "shown" apart, so a test can tell a toast that is
// merely hidden from one whose window was released.
class FakeToast final : public ToastWindow {
public:
    bool buildable = true;
    bool built = false;
    bool shown = false;
    int builds = 0;
    int placements = 0;
    ToastFields f;

    bool exists() const override { return built; }
    // Repeated calls while built succeed without touching the fields or the count, so builds
    // counts windows rather than requests.
    bool create() override {
        if (!buildable) return false;
        if (!built) {
            built = true;
            ++builds;
            // A new window starts blank, so a later check cannot pass on text left from a released
            // one.
            f = {};
        }
        return true;
    }
    bool visible() const override { return built && shown; }
    ToastFields fields() const override { return f; }
    void fill(const ToastFields& fields) override { f = fields; }
    // Counts each call, even when the toast is already shown; a count of 1 therefore proves a
    // single show.
    void place_and_show() override {
        ++placements;
        shown = true;
    }
    void hide() override { shown = false; }
    void release_if_hidden() override {
        if (built && !shown) built = false;
    }
};

// A manual clock. Nothing here cancels a timer: one that has been overtaken by events still fires
// with the generation it was started with, and the control has to cope with that.
class FakeTimers final : public ToastTimers {
public:
    // Set by Rig, because the control needs the timers first. It must be set before advance()
    // reaches a due entry.
    TransferToastControl* control = nullptr;
    void start(ToastTimer kind, std::chrono::milliseconds delay, std::uint64_t generation) override {
        entries.push_back({now + delay, kind, generation});
    }
    // Fires what is due up to and including the new time, earliest first; entries due together
    // fire in the order they were started, as min_element returns the first of equals.
    void advance(std::chrono::milliseconds by) {
        const auto until = now + by;
        for (;;) {
            // Searched afresh on each pass, since on_timer may start further timers and so change
            // the vector.
            auto next = std::min_element(entries.begin(), entries.end(),
                                         [](const Entry& a, const Entry& b) { return a.due < b.due; });
            if (next == entries.end() || next->due > until) break;
            // Copied and erased before the callback: a start() from inside it may reallocate the
            // vector and leave the iterator dangling.
            Entry e = *next;
            entries.erase(next);
            // The clock stands at the entry's due time during the callback, so a timer started
            // there counts from that moment and not from the end of the advance.
            now = e.due;
            control->on_timer(e.kind, e.generation);
        }
        // Reached even when nothing was due, so that successive advances add up: 799 ms and 1 ms
        // fire an 800 ms timer.
        now = until;
    }

private:
    struct Entry {
        std::chrono::milliseconds due;
        ToastTimer kind;
        std::uint64_t generation;
    };
    std::chrono::milliseconds now{0};
    std::vector<Entry> entries;
};

const core::Uuid peer_a{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
const core::Uuid peer_b{{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}};

lc::TransferRow row(std::uint64_t id, std::uint64_t done, std::uint64_t total, Kind kind = Kind::Running,
                    std::string error = {}, bool incoming = true, core::Uuid peer = peer_a) {
    lc::TransferRow r;
    r.title = "Receiving photos from Desk";
    r.outcome = {kind, std::move(error)};
    r.peer = peer;
    r.id = id;
    r.done = done;
    r.total = total;
    r.incoming = incoming;
    return r;
}

// The control is built from the toast and the timers, so both are declared before it. The timers
// point back at this very control, so a Rig must stay where it was built.
struct Rig {
    FakeToast toast;
    FakeTimers timers;
    TransferToastControl control{toast, timers};
    Rig() { timers.control = &control; }
};

TEST(TransferToast, AQuickSmallTransferNeverShowsAndLeavesNoWindow) {
    Rig r;
    r.control.on_transfer(row(1, 0, 1 * MiB));
    r.control.on_transfer(row(1, MiB / 2, 1 * MiB));
    EXPECT_FALSE(r.toast.visible());
    // Still short of the 800 ms that a small transfer waits before it shows; the next test pins
    // that delay.
    r.timers.advance(500ms);
    r.control.on_transfer(row(1, MiB, MiB, Kind::Finished));
    EXPECT_FALSE(r.toast.exists());
    r.timers.advance(10s);
    EXPECT_FALSE(r.toast.exists());
    EXPECT_EQ(r.toast.placements, 0);
    EXPECT_FALSE(r.control.transfers_active());
    // Not even built and dropped: a burst of tiny uploads would build a window for each.
    for (std::uint64_t id = 2; id < 1'000; ++id) {
        r.control.on_transfer(row(id, 0, 0));
        r.control.on_transfer(row(id, 0, 0, Kind::Finished));
    }
    // Runs out any delay still pending for the finished transfers; none may build a window now.
    r.timers.advance(10s);
    EXPECT_EQ(r.toast.builds, 0);
}

TEST(TransferToast, ASmallTransferStillRunningAfterTheDelayShows) {
    Rig r;
    r.control.on_transfer(row(1, 0, MiB));
    // The delay counts from the first row. If the progress row below restarted it, the toast would
    // appear at 1599 ms instead of 800 ms.
    r.timers.advance(799ms);
    EXPECT_FALSE(r.toast.visible());
    r.control.on_transfer(row(1, MiB / 4, MiB));
    r.timers.advance(1ms);
    EXPECT_TRUE(r.toast.visible());
    EXPECT_EQ(r.toast.placements, 1);  // one delayed show for the many progress rows
    EXPECT_EQ(r.toast.f.detail, "25%");
}

TEST(TransferToast, ALargeTransferShowsAtOnceWithItsPercentage) {
    Rig r;
    // No time is advanced before the check: at 10 MiB the show happens inside the call, where 1
    // MiB waits.
    r.control.on_transfer(row(1, 0, 10 * MiB));
    EXPECT_TRUE(r.toast.visible());
    r.control.on_transfer(row(1, 5 * MiB, 10 * MiB));
    EXPECT_EQ(r.toast.f.detail, "50%");
    EXPECT_EQ(r.toast.f.state, "active");
    EXPECT_EQ(r.toast.f.title, "Receiving photos from Desk");
    EXPECT_EQ(r.toast.f.peer_id, peer_a.to_string());
    EXPECT_EQ(r.toast.f.transfer_id, 1u);
    EXPECT_DOUBLE_EQ(r.toast.f.progress, 0.5);
}

TEST(TransferToast, DoneWhileShownHidesLaterUnlessAnotherTransferStarted) {
    {
        Rig r;
        r.control.on_transfer(row(1, 0, 10 * MiB));
        r.control.on_transfer(row(1, 10 * MiB, 10 * MiB, Kind::Finished));
        EXPECT_EQ(r.toast.f.state, "done");
        EXPECT_EQ(r.toast.f.detail, "Done");
        // A finished transfer stays up for 1600 ms: still there at 1599, gone one millisecond
        // later.
        r.timers.advance(1599ms);
        EXPECT_TRUE(r.toast.visible());
        r.timers.advance(1ms);
        EXPECT_FALSE(r.toast.exists()) << "hidden and released";
    }
    {
        Rig r;
        r.control.on_transfer(row(1, 0, 10 * MiB));
        r.control.on_transfer(row(1, 10 * MiB, 10 * MiB, Kind::Finished));
        r.timers.advance(1s);
        r.control.on_transfer(row(2, 0, 10 * MiB));
        // Ends at 6 s, well past the 1600 ms hide of the first transfer, which must not take down
        // the second one's toast.
        r.timers.advance(5s);
        EXPECT_TRUE(r.toast.visible());
        EXPECT_EQ(r.toast.f.transfer_id, 2u);
        EXPECT_EQ(r.toast.f.state, "active");
    }
}

// The direction is part of a transfer's identity. With the id alone as key, finishing the outgoing
// 7 would also end the incoming 7.
TEST(TransferToast, IncomingAndOutgoingWithOneIdAreTwoTransfers) {
    Rig r;
    r.control.on_transfer(row(7, 0, 10 * MiB, Kind::Running, {}, true));
    r.control.on_transfer(row(7, 0, 10 * MiB, Kind::Running, {}, false));
    r.control.on_transfer(row(7, 10 * MiB, 10 * MiB, Kind::Finished, {}, false));
    EXPECT_TRUE(r.control.transfers_active());
    r.timers.advance(5s);
    EXPECT_TRUE(r.toast.visible()) << "the incoming one still runs";
}

TEST(TransferToast, ANoticeJoinsTheProgressAndItsWithdrawalLeavesAFailureUp) {
    Rig r;
    r.control.on_transfer(row(1, 37 * MiB, 100 * MiB));
    // While a transfer runs, the notice only adds its detail after the percentage; its title is
    // not used.
    r.control.on_notice({"Pasting files", "waiting for the other computer"});
    EXPECT_EQ(r.toast.f.detail, "37% · waiting for the other computer");
    EXPECT_EQ(r.toast.f.title, "Receiving photos from Desk");
    EXPECT_EQ(r.toast.f.state, "active");
    r.control.on_transfer(row(1, 40 * MiB, 100 * MiB));
    EXPECT_EQ(r.toast.f.detail, "40% · waiting for the other computer");

    r.control.on_transfer(row(1, 40 * MiB, 100 * MiB, Kind::Failed, "the other computer disconnected"));
    EXPECT_EQ(r.toast.f.state, "failed");
    EXPECT_EQ(r.toast.f.detail, "the other computer disconnected");
    // Withdrawing a notice normally hides the toast after 300 ms, but not over a failure. As this
    // transfer was already on show when it failed, the 8 s limit of a quick failure does not apply
    // either.
    r.control.on_notice({});
    r.timers.advance(30s);
    EXPECT_TRUE(r.toast.visible());
}

TEST(TransferToast, ANoticeAloneShowsAndItsWithdrawalHidesSoon) {
    Rig r;
    r.control.on_notice({"Pasting files", "3 files from Desk"});
    EXPECT_TRUE(r.toast.visible());
    EXPECT_EQ(r.toast.f.title, "Pasting files");
    EXPECT_EQ(r.toast.f.detail, "3 files from Desk");
    // With no transfer to report, a notice borrows the look of a completed one: state "done" and a
    // full bar.
    EXPECT_EQ(r.toast.f.state, "done");
    EXPECT_DOUBLE_EQ(r.toast.f.progress, 1.0);
    r.control.on_notice({});
    r.timers.advance(299ms);
    EXPECT_TRUE(r.toast.visible());
    r.timers.advance(1ms);
    EXPECT_FALSE(r.toast.exists());
    // Withdrawing a notice that is not set does nothing.
    r.control.on_notice({});
    r.timers.advance(1s);
    EXPECT_FALSE(r.toast.exists());
}

TEST(TransferToast, ADoneTransferUnderANoticeShowsTheNoticeAndStays) {
    Rig r;
    r.control.on_transfer(row(1, 0, 10 * MiB));
    r.control.on_notice({"Pasted", "into Notes"});
    r.control.on_transfer(row(1, 10 * MiB, 10 * MiB, Kind::Finished));
    EXPECT_EQ(r.toast.f.title, "Pasted");
    EXPECT_EQ(r.toast.f.detail, "into Notes");
    // Far beyond the 1600 ms after which a finished transfer would otherwise hide.
    r.timers.advance(10s);
    EXPECT_TRUE(r.toast.visible()) << "a set notice keeps it up";
}

TEST(TransferToast, ADropResultShowsForEightSecondsUnlessANewNoticeComes) {
    {
        Rig r;
        // The last field tells success from failure: true gives "landed", false gives "failed" in
        // the second block.
        r.control.on_drop_result({"Saved to /home/u/Downloads/Quillomare", "a.txt and 2 more", "Show in folder", true});
        EXPECT_TRUE(r.toast.visible());
        EXPECT_EQ(r.toast.f.state, "landed");
        EXPECT_EQ(r.toast.f.action_label, "Show in folder");
        EXPECT_EQ(r.toast.f.action_target, "");
        EXPECT_EQ(r.toast.f.peer_id, "");
        EXPECT_DOUBLE_EQ(r.toast.f.progress, 1.0);
        r.timers.advance(7999ms);
        EXPECT_TRUE(r.toast.visible());
        r.timers.advance(1ms);
        EXPECT_FALSE(r.toast.exists());
    }
    {
        Rig r;
        r.control.on_drop_result({"The dropped files could not be saved", "no space left", "", false});
        EXPECT_EQ(r.toast.f.state, "failed");
        r.timers.advance(4s);
        r.control.on_notice({"Pasting files", "from Desk"});
        // The drop result's 8 s run out 4 s into this advance; that old timer must leave the newer
        // notice alone.
        r.timers.advance(20s);
        EXPECT_TRUE(r.toast.visible());
        EXPECT_EQ(r.toast.f.title, "Pasting files");
    }
}

// At 1000 bytes the transfer is still inside its 800 ms wait when it fails. The failure skips the
// wait, so the user learns of it, and then hides by itself after 8 s.
TEST(TransferToast, ASmallTransferThatFailsQuicklyStillSaysSo) {
    Rig r;
    r.control.on_transfer(row(1, 0, 1000));
    r.control.on_transfer(row(1, 0, 1000, Kind::Failed, "declined: not enough free space"));
    EXPECT_TRUE(r.toast.visible());
    EXPECT_EQ(r.toast.f.state, "failed");
    EXPECT_EQ(r.toast.f.title, "Receiving photos from Desk");
    EXPECT_EQ(r.toast.f.detail, "declined: not enough free space");
    r.timers.advance(7999ms);
    EXPECT_TRUE(r.toast.visible());
    r.timers.advance(1ms);
    EXPECT_FALSE(r.toast.exists());
}

// Closing silences that one transfer for good, its progress and even its failure, while a transfer
// with another id shows normally.
TEST(TransferToast, ATransferTheUserClosedDoesNotBringTheToastBack) {
    Rig r;
    r.control.on_transfer(row(1, 0, 10 * MiB));
    r.control.on_closed_by_user();
    EXPECT_FALSE(r.toast.visible());
    r.control.on_transfer(row(1, 2 * MiB, 10 * MiB));
    EXPECT_FALSE(r.toast.visible());
    r.control.on_transfer(row(1, 2 * MiB, 10 * MiB, Kind::Failed, "cancelled"));
    EXPECT_FALSE(r.toast.exists()) << "hidden and idle: released";
    // Another transfer shows as usual.
    r.control.on_transfer(row(2, 0, 10 * MiB));
    EXPECT_TRUE(r.toast.visible());
}

// The bookkeeping of transfers does not depend on a window: create() fails throughout, yet the
// transfer counts as active until its final row.
TEST(TransferToast, AToastThatCannotBeBuiltStillKeepsTheTransfers) {
    Rig r;
    r.toast.buildable = false;
    r.control.on_transfer(row(1, 0, 10 * MiB));
    EXPECT_TRUE(r.control.transfers_active());
    r.control.on_notice({"Pasting files", "from Desk"});
    r.control.on_drop_result({"Saved", "a.txt", "Show in folder", true});
    r.timers.advance(10s);
    EXPECT_FALSE(r.toast.exists());
    r.control.on_transfer(row(1, 10 * MiB, 10 * MiB, Kind::Finished));
    EXPECT_FALSE(r.control.transfers_active());
}

TEST(TransferToast, ProgressDetailTexts) {
    EXPECT_EQ(toast_progress_detail(0.0, std::nullopt), "0%");
    EXPECT_EQ(toast_progress_detail(0.374, std::nullopt), "37%");
    EXPECT_EQ(toast_progress_detail(1.0, std::string("from Desk")), "100% · from Desk");
    // A NaN fraction reads as 0%; converting NaN to an integer is undefined in C++, so it has to
    // be caught before that.
    EXPECT_EQ(toast_progress_detail(std::nan(""), std::nullopt), "0%");
}

TEST(TransferToastPlacement, TheCornerOfThePrimaryDisplay) {
    struct Case {
        DisplayRect display;
        double scale;
        std::pair<int, int> at;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // At scale 1 the corner lies 360 left of the display's right edge and 130 above its bottom:
    // 1280 - 360 = 920, 800 - 130 = 670. Scale 2 doubles both: 2560 - 720 = 1840, 1600 - 260 =
    // 1340. The display's own origin is added, so -200 + 1024 - 130 = 694. A bad coordinate
    // affects its own axis only: NaN becomes 0 and a huge value stops at INT_MAX.
    const Case cases[] = {
        {{0, 0, 1280, 800}, 1.0, {920, 670}},
        {{0, 0, 2560, 1600}, 2.0, {1840, 1340}},
        {{0, 0, 1280, 800}, 0.25, {1100, 735}},  // as if the scale were 0.5
        {{1920, -200, 1280, 1024}, 1.0, {2840, 694}},
        {{nan, 0, 1280, 800}, 1.0, {0, 670}},
        {{1e12, 0, 1280, 800}, 1.0, {INT_MAX, 670}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toast_corner(c.display, c.scale), c.at) << c.display.x << "," << c.display.y << " scale " << c.scale;
    }
}

TEST(TransferToastPlacement, ThePrimaryDisplayIsFlaggedElseAtTheOriginElseTheFirst) {
    // The flagged display comes last and another sits at the origin, so neither position nor order
    // can explain the choice.
    const std::vector<DisplayRect> flagged{{-1280, 0, 1280, 800}, {0, 0, 1920, 1080}, {1920, 0, 1280, 800, true}};
    EXPECT_EQ(primary_display(flagged)->x, 1920);
    const std::vector<DisplayRect> origin{{-1280, 0, 1280, 800}, {0, 0, 1920, 1080}};
    EXPECT_EQ(primary_display(origin)->x, 0);
    const std::vector<DisplayRect> first{{-1280, 0, 1280, 800}, {1920, 0, 1280, 800}};
    EXPECT_EQ(primary_display(first)->x, -1280);
    // No displays gives null, so a caller has to check before using the result.
    EXPECT_EQ(primary_display({}), nullptr);
}

TEST(TransferToastPlacement, ADragMovesByTheScaledDisplacement) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(dragged_position(920, 670, 30, 0, 1.0), std::make_pair(950, 670));
    // The displacement is multiplied by the scale before it is added: 920 - 10 * 2 = 900 and 670 +
    // 5 * 2 = 680.
    EXPECT_EQ(dragged_position(920, 670, -10, 5, 2.0), std::make_pair(900, 680));
    // A NaN displacement counts as no movement on its axis; the other axis still moves.
    EXPECT_EQ(dragged_position(920, 670, nan, 5, 1.0), std::make_pair(920, 675));
    EXPECT_EQ(dragged_position(920, 670, 1e300, 0, 1.0), std::make_pair(INT_MAX, 670));
}

}  // namespace
}  // namespace quillomare::exe::ui_logic::transfer_toast_test
