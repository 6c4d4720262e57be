// Who is at which computer, on harness cores with sim desktops and hand-driven clocks: the
// local hand on a controlled computer told apart from injected motion, the takeover notice
// it shows, and the controlling computer giving a paused peer its pointer back.

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/core/input/control.h"
#include "app/core/input/control_edge_crossing.h"
#include "app/core/controlled/local_hand.h"
#include "app/core/base/command.h"
#include "app/harness/computers.h"

#include <gtest/gtest.h>

namespace quillomare::testing::local_hand_flow_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
namespace qc = quillomare::core;
namespace pk = quillomare::core::packet;
namespace ev = platform::input::input_event;
using core_ns::CoreState;
using platform::input::Point;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

constexpr std::string_view hand_log = "quillomare_app::core::local_hand";
constexpr std::string_view control_log = "quillomare_app::core::control";

const qc::Place hand_left{0, 0, 1920, 1080};
const qc::Place hand_middle{1920, 0, 1920, 1080};

// The test drives every input tick itself: none runs between the samples it sets.
void ticks_by_hand(CoreOptions& o) {
    o.handlers.input_tick = [](CoreState&) -> asio::awaitable<void> { co_return; };
}

// Bravo, a real core, controlled by the fake Alpha on its left.
struct ControlledBravo {
    Harness h;
    Computer b;
    FakePeer alpha;

    explicit ControlledBravo(std::function<void(CoreOptions&)> tune = {}) {
        b = computer(h, "Bravo", [&](CoreOptions& o) {
            ticks_by_hand(o);
            if (tune) tune(o);
        });
        alpha = paired_fake(h, b, "Alpha");
        b.arrange({{alpha.party.uuid, hand_left}, {b.party.uuid, hand_middle}});
        alpha.send(qc::Packet{pk::EdgeEnter{1, qc::Edge::Right, 0.5}});
        EXPECT_TRUE(eventually([&] { return b.controller() == alpha.party.uuid; }));
    }
    void physical_mouse(std::optional<std::chrono::milliseconds> since) const {
        auto answers = b->record().capture_answers;
        answers.since_last_physical_mouse = since;
        b->record().capture->set_answers(answers);
    }
    // One tick with the cursor at `cursor`; `injected`: the controller's input has just
    // put the pointer there.
    void sample(Point cursor, std::optional<Point> injected = std::nullopt) const {
        b.run([injected](CoreState& s) -> asio::awaitable<void> {
            if (injected) {
                s.input.control.local_anchor = *injected;
                s.input.control.anchor_ms = core_ns::now_unix_ms(s);
            }
            co_return;
        });
        b.tick_at(cursor.x, cursor.y);
    }
    bool detected() const {
        return b.read<bool>([](CoreState& s) { return s.input.control.local_hand_tracker.detected_ms != 0; });
    }
    // Forgets what the detector saw and moves well past the last injection.
    void start_over() const {
        b->advance(1s);
        b.run([](CoreState& s) -> asio::awaitable<void> {
            s.input.control.local_hand_tracker =
                core_ns::LocalHandTracker::starting_at(std::nullopt, 0, s.input.platform.injector->pointer_moves_done());
            co_return;
        });
    }
    std::string last_notice() const {
        const auto notes = b->record().notes();
        return notes.empty() ? std::string() : notes.back().second;
    }
};

struct HandSample {
    std::chrono::milliseconds after;  // since the previous sample
    Point cursor;
    std::optional<Point> injected{};
};

// `n` samples `every` apart, each `dx` further right of `from`.
std::vector<HandSample> hand_run(Point from, double dx, int n, std::chrono::milliseconds every,
                                 std::optional<Point> injected = std::nullopt) {
    std::vector<HandSample> out{{0ms, from, injected}};
    for (int i = 1; i <= n; ++i) out.push_back({every, {from.x + dx * i, from.y}, injected});
    return out;
}

TEST(LocalHand, TheSampleTable) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> physical;  // the platform's answer; none: no device spoke
        std::vector<HandSample> samples;
        int detected_at;  // the sample that detects the hand, -1 for none
    };
    const Point at{500, 500};
    // The controller keeps putting the pointer at `at`, 10 ms apart; the hand has it at xs.
    auto with_injection = [&](std::vector<double> xs) {
        std::vector<HandSample> out;
        for (std::size_t i = 0; i < xs.size(); ++i) out.push_back({i ? 10ms : 0ms, {xs[i], at.y}, at});
        return out;
    };
    const std::vector<Case> cases{
        {"steps under 1.5 px are jitter", std::nullopt, hand_run(at, 1.4, 10, 10ms), -1},
        {"2 px a tick is a hand at 8 px", std::nullopt, hand_run(at, 2, 6, 10ms), 4},
        {"5 px a tick with no injection near", std::nullopt, hand_run(at, 5, 3, 10ms), 2},
        {"motion made by injection alone", std::nullopt,
         [&] {
             std::vector<HandSample> v;
             for (int i = 0; i <= 6; ++i) v.push_back({i ? 10ms : 0ms, {500.0 + 5 * i, 500}, Point{500.0 + 5 * i, 500}});
             return v;
         }(),
         -1},
        {"near an injection only motion away counts, 3 px a sample", std::nullopt,
         with_injection({500, 505, 510, 515, 520}), 3},
        {"moving back toward the injected point takes its whole step back", std::nullopt,
         with_injection({500, 505, 510, 505, 510, 515, 520}), 6},
        {"a physical mouse event 31 ms old: nothing counts", 31ms, hand_run(at, 5, 5, 10ms), -1},
        {"a physical mouse event 13 ms old: only geometry", 13ms, hand_run(at, 1, 6, 10ms), -1},
        {"a physical mouse event 12 ms old: even a still pointer counts 3 px", 12ms, hand_run(at, 0, 4, 10ms), 3},
        {"an injected move shown 100 ms late, where it was put, is no hand", std::nullopt,
         {{0ms, at, Point{520, 500}}, {50ms, at}, {50ms, at}, {10ms, {520, 500}}, {10ms, {520, 500}}}, -1},
        {"one shown 100 ms late but 5 px past where it was put is", std::nullopt,
         {{0ms, at, Point{520, 500}}, {50ms, at}, {50ms, at}, {10ms, {525, 500}}}, 3},
        {"samples 80 ms apart are compared", std::nullopt, hand_run(at, 5, 2, 80ms), 2},
        {"samples 81 ms apart are not", std::nullopt, hand_run(at, 5, 4, 81ms), -1},
        {"credit is kept for 300 ms",
         std::nullopt,
         {{0ms, at}, {10ms, {505, 500}}, {75ms, {505, 500}}, {75ms, {505, 500}}, {75ms, {505, 500}},
          {75ms, {510, 500}}},
         5},
        {"credit older than 300 ms is forgotten",
         std::nullopt,
         {{0ms, at}, {10ms, {505, 500}}, {75ms, {505, 500}}, {75ms, {505, 500}}, {75ms, {505, 500}},
          {76ms, {510, 500}}},
         -1},
    };
    ControlledBravo f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.physical_mouse(c.physical);
        f.start_over();
        int detected_at = -1;
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            f.b->advance(c.samples[i].after);
            f.sample(c.samples[i].cursor, c.samples[i].injected);
            if (detected_at < 0 && f.detected()) detected_at = static_cast<int>(i);
        }
        EXPECT_EQ(detected_at, c.detected_at);
    }
}

// A move the injector carries out late (its thread or the display server busy) shows at the
// cursor long after the controller's packet asked for it: it is still not the local hand's,
// and the controller's next move is applied, not held back for a hand.
TEST(LocalHand, AMoveCarriedOutLateIsNotTheHand) {
    ControlledBravo f;
    const auto injector = f.b->record().injector;
    const Point entry = f.b.cursor();
    auto asked = [&] {
        const auto calls = f.b->platform_calls().calls();
        return std::ranges::count(calls, std::string("inject.move_by 20 -10"));
    };
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            f.b->advance(10ms);
            f.b.tick();
        }
    };
    injector->set_answers({.holds_moves = true});
    f.b.tick();
    f.alpha.send(qc::Packet{pk::MouseMove{2, 20, -10}});
    ASSERT_TRUE(eventually([&] { return asked() == 1; }));
    ticks(12);  // 120 ms with the move on its way
    EXPECT_EQ(f.b.cursor(), entry);
    injector->carry_out_moves();
    ticks(3);
    EXPECT_FALSE(f.detected());

    injector->set_answers({});
    f.alpha.send(qc::Packet{pk::MouseMove{3, 20, -10}});
    EXPECT_TRUE(eventually([&] { return f.b.cursor() == Point{entry.x + 40, entry.y - 20}; }))
        << "the cursor is at " << f.b.cursor().x << "," << f.b.cursor().y;
}

// The takeover notice says who controls the screen and how to get it back, in the words
// that fit the lock and the chords; it is shown at most once in 30 s.
TEST(LocalHand, TheTakeoverNoticeFitsTheLockAndTheEdge) {
    struct Case {
        const char* name;
        bool locked, hotkeys, blocked;
        const char* body;
    };
    const std::vector<Case> cases{
        {"a hand on an unlocked screen", false, true, false,
         "Alpha is controlling this screen. Your mouse wins while you move it — push through Alpha's edge to take "
         "control back."},
        {"an edge that leads nowhere", false, true, true,
         "Alpha is controlling this screen. That edge doesn't lead to a connected computer — push through the edge "
         "toward Alpha to take control back."},
        {"locked, with the chords", true, true, false, "Input is locked to this screen — press Ctrl+Alt+L to unlock."},
        {"locked, without them", true, false, false,
         "Input is locked to this screen — unlock from the Quillomare window or tray."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap(Level::info);
        ControlledBravo f([&](CoreOptions& o) { o.settings.switch_hotkeys = c.hotkeys; });
        if (c.locked) {
            f.b->commands.send(cmd::SetInputLock{true});
            ASSERT_TRUE(eventually([&] { return f.b.read<bool>([](CoreState& s) { return s.input.control.input_locked; }); }));
        }
        f.b->advance(200ms);
        if (c.blocked) {
            // Pushed against Bravo's right side, where no computer is: the controller is let go.
            f.sample({1919, 540});
            EXPECT_TRUE(wait_for_packet<pk::EdgeLeave>(*f.alpha.wire).has_value());
            EXPECT_EQ(f.b.controller(), std::nullopt);
        } else {
            for (const auto& s : hand_run({500, 500}, 5, 2, 10ms)) {
                f.b->advance(s.after);
                f.sample(s.cursor);
            }
        }
        ASSERT_TRUE(eventually([&] { return f.last_notice() == c.body; })) << f.last_notice();
        EXPECT_EQ(cap.find(hand_log, "local hand on a controlled machine — naming the takeover state (ADR-174)").size(),
                  1u);
    }

    // Seen again within 30 s the hand shows nothing new; at 30 s it is named again.
    ControlledBravo f;
    auto notices = [&] { return f.b->record().notes().size(); };
    auto hand = [&](double y) {  // detected on its last sample, 20 ms after the first
        for (const auto& s : hand_run({500, y}, 5, 2, 10ms)) {
            f.b->advance(s.after);
            f.sample(s.cursor);
        }
        EXPECT_TRUE(f.detected());
    };
    const auto before = notices();
    f.b->advance(200ms);  // well past the controller's last injection
    hand(500);
    ASSERT_EQ(notices(), before + 1);
    f.b->advance(30s - 21ms);
    hand(600);  // 29.999 s after the notice
    EXPECT_EQ(notices(), before + 1);
    f.b->advance(1ms);
    f.sample({520, 600});  // 10 px on: seen again exactly 30 s after the notice
    EXPECT_EQ(notices(), before + 2);
}

// ------------------------------------------------------------------ the paused peer

// Alpha, a real core, controls the fake Beta on its right; Beta reports its own user
// holding its pointer.
struct PausedBeta {
    Harness h;
    Computer a;
    FakePeer beta;

    PausedBeta() {
        a = computer(h, "Alpha");
        beta = paired_fake(h, a, "Beta");
        a.arrange({{a.party.uuid, hand_left}, {beta.party.uuid, hand_middle}});
        a.tick_at(960, 540);
        a.tick_at(1919, 540);
        EXPECT_EQ(a.controlled_peer(), beta.party.uuid);
        beta.send(qc::Packet{pk::PointerHeld{1, beta.party.uuid}});
        EXPECT_TRUE(eventually([&] {
            return a.read<bool>([](CoreState& s) { return s.input.control.peer_paused.has_value(); });
        }));
    }
    // Moves Alpha's clock on by `d` and runs a tick there.
    void at(std::chrono::nanoseconds d) const {
        a->advance(d);
        a.tick();
    }
};

TEST(PausedPeer, IsReleasedOnlyAfter30sWith5sWithoutLocalInput) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> input_at;  // local input after the pause began
        std::vector<std::chrono::milliseconds> kept_at;     // ticks that leave control with Beta
        std::chrono::milliseconds released_at;
        bool notice_shown_10s_before = false;
    };
    const std::vector<Case> cases{
        {"no local input", std::nullopt, {29'999ms}, 30'000ms},
        {"local input 26 s in", 26'000ms, {30'000ms, 30'999ms}, 31'000ms},
        {"a takeover notice shown 10 s before", std::nullopt, {29'999ms}, 30'000ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap(Level::info);
        PausedBeta f;
        std::chrono::milliseconds now{0};
        auto go_to = [&](std::chrono::milliseconds t) {
            f.at(t - now);
            now = t;
        };
        if (c.input_at) {
            go_to(*c.input_at);
            f.a.emit(ev::Motion{1, 0});
            f.a.settle();
        }
        for (const auto t : c.kept_at) {
            go_to(t);
            EXPECT_TRUE(f.a.controlling()) << t.count() << " ms";
        }
        if (c.notice_shown_10s_before)
            f.a.run([](CoreState& s) -> asio::awaitable<void> {
                s.input.control.last_takeover_notice = s.clock->now() - 10s;
                co_return;
            });
        go_to(c.released_at);
        EXPECT_FALSE(f.a.controlling());
        EXPECT_TRUE(cap.contains(control_log, "peer's local hand kept the pointer — auto-releasing control (F-02/ADR-188)"));
        EXPECT_TRUE(cap.contains(control_log, "held_secs=30"));
        const auto leave = wait_for_packet<pk::EdgeLeave>(*f.beta.wire);
        ASSERT_TRUE(leave.has_value()) << "Beta is told";
        EXPECT_DOUBLE_EQ(leave->position, 0.5);

        std::size_t released = 0;
        for (const auto& [title, body] : f.a->record().notes())
            released += title == "Quillomare" && body == "Released control of Beta — its user kept using the mouse.";
        EXPECT_EQ(released, c.notice_shown_10s_before ? 0u : 1u);

        std::vector<bool> paused;
        for (const auto& m : ui_of<ui::PeerPaused>(*f.a)) {
            EXPECT_EQ(m.name, "Beta");
            paused.push_back(m.paused);
        }
        EXPECT_EQ(paused, (std::vector<bool>{true, false}));
    }
}

// A pause of a peer this computer no longer controls is forgotten at the next tick.
TEST(PausedPeer, IsForgottenOnceControlEndsAnotherWay) {
    PausedBeta f;
    f.a.run([](CoreState& s) -> asio::awaitable<void> {
        core_ns::control::end_controlling_span(s, true, std::nullopt);
        co_return;
    });
    f.at(10ms);
    EXPECT_FALSE(f.a.read<bool>([](CoreState& s) { return s.input.control.peer_paused.has_value(); }));
    ASSERT_TRUE(eventually([&] { return ui_of<ui::PeerPaused>(*f.a).size() == 2; }));
    EXPECT_FALSE(ui_of<ui::PeerPaused>(*f.a).back().paused);
}

// A resume the UI had no room for is offered again at the next tick, so the window does
// not go on showing the peer paused.
TEST(PausedPeer, AResumeTheUiHadNoRoomForIsShownAtTheNextTick) {
    PausedBeta f;
    ASSERT_TRUE(eventually([&] { return ui_of<ui::PeerPaused>(*f.a).size() == 1; }));
    f.a.run([](CoreState& s) -> asio::awaitable<void> {
        while (core_ns::lifecycle::offer_ui(s, core_ns::lifecycle::UiMessage{ui::Hint{"filler"}})) {
        }
        co_return;
    });
    f.beta.send(qc::Packet{pk::PointerHeld{2, std::nullopt}});
    ASSERT_TRUE(eventually([&] {
        return !f.a.read<bool>([](CoreState& s) { return s.input.control.peer_paused.has_value(); });
    }));
    // Reading the UI's queue makes room again.
    ASSERT_EQ(ui_of<ui::PeerPaused>(*f.a).size(), 1u) << "no room: the resume was not delivered";
    f.at(10ms);
    f.at(10ms);
    const auto shown = ui_of<ui::PeerPaused>(*f.a);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(shown.back().paused);
}

}  // namespace
}  // namespace quillomare::testing::local_hand_flow_test
