// Edge crossing on harness cores over real loopback sessions, with sim desktops and
// hand-driven clocks: the cursor poll of the input tick opens a span to the neighbour at
// the touched edge, the refusals keep the pointer home, and the span ends with the session.

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/core/arrangement/arrangement.h"
#include "app/core/loop/dispatch.h"
#include "app/core/base/command.h"
#include "app/core/input/control.h"
#include "app/core/input/control_edge_crossing.h"
#include "app/core/loop/input_tick.h"
#include "app/core/loop/dispatch.h"
#include "app/harness/computers.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>

namespace quillomare::testing::crossing_flow_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
namespace qc = quillomare::core;
namespace pk = quillomare::core::packet;
using core_ns::CoreState;
using core_ns::devices::DeviceState;
using platform::input::Point;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

constexpr std::string_view control_target = "quillomare_app::core::control";

// Every EdgeEnter the peer has received (other packets are skipped): the first `expected` are
// waited for up to 10 s (a busy machine can take longer than the quiet gap to send one), the
// rest until no packet has come for 200 ms.
std::vector<pk::EdgeEnter> entries(FakePeer& f, std::size_t expected = 0) {
    std::vector<pk::EdgeEnter> out;
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        auto wait = 200ms;
        if (out.size() < expected)
            wait = std::max(wait, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
        auto p = next_packet(*f.wire, wait);
        if (!p) return out;
        if (auto* e = p->get_if<pk::EdgeEnter>()) out.push_back(*e);
    }
}

const qc::Place screen{0, 0, 1920, 1080};
const qc::Place right_of_screen{1920, 0, 1920, 1080};

// A core with a fake neighbour on its right, armed: the cursor has been seen mid-screen.
struct RightNeighbour {
    Harness h;
    Computer a;
    FakePeer b;

    explicit RightNeighbour(std::function<void(CoreOptions&)> tune = {}, qc::Place b_place = right_of_screen) {
        a = computer(h, "Alpha", std::move(tune));
        b = paired_fake(h, a, "Beta");
        a.arrange({{a.party.uuid, screen}, {b.party.uuid, b_place}});
        a.tick_at(960, 540);
    }
    void end_span() const {
        a.run([](CoreState& s) -> asio::awaitable<void> {
            core_ns::control::end_controlling_span(s, false, std::nullopt);
            co_return;
        });
    }
};

// ------------------------------------------------------------------ two and three cores

TEST(EdgeCrossing, ACursorAtTheRightEdgeEntersTheRightHandNeighbourUntilItsSessionCloses) {
    Capture cap(Level::debug);
    // Declared before the harness: Beta's core writes here until it has stopped.
    std::mutex mutex;
    std::vector<pk::EdgeEnter> arrived;  // what Beta's core was handed
    Harness h;
    auto a = computer(h, "Alpha");
    auto b = computer(
        h, "Beta",
        [&](CoreOptions& o) {
            o.handlers.event = [&](CoreState& s, core_ns::events::CoreEvent e) -> asio::awaitable<void> {
                if (const auto* pp = e.get_if<core_ns::events::PeerPacket>())
                    if (const auto* enter = pp->packet.get_if<pk::EdgeEnter>()) {
                        std::lock_guard lock(mutex);
                        arrived.push_back(*enter);
                    }
                co_await core_ns::events::handle_event(s, std::move(e));
            };
        },
        {{0, 0, 1920, 2160}});
    pair(h, a, b);
    // Beta is twice as tall, level with Alpha's top: Alpha's middle is a quarter down Beta's side.
    a.arrange({{a.party.uuid, screen}, {b.party.uuid, {1920, 0, 1920, 2160}}});

    a.tick_at(960, 540);   // arms
    a.tick_at(1919, 540);  // 1 px from the edge at x = 1920
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !arrived.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(arrived[0].edge, qc::Edge::Right);
        EXPECT_DOUBLE_EQ(arrived[0].position, 0.25);
    }
    EXPECT_EQ(a.controlled_peer(), b.party.uuid);
    EXPECT_TRUE(a->platform_calls().contains("capture.start_capture"));
    const auto shown = a.controlling_messages();
    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(shown.back().peer.has_value());
    EXPECT_EQ(shown.back().peer->first, b.party.uuid);
    EXPECT_EQ(shown.back().peer->second, "Beta");
    EXPECT_TRUE(cap.contains(control_target, fmt::format("control transferred to remote target={} edge=Right position=0.25",
                                                         b.party.uuid.to_string())));
    EXPECT_EQ(a->record().notes(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Controlling another computer", "Double-tap Ctrl to bring your mouse back to this computer."}}));

    // Beta goes away: Alpha's span ends with its session.
    b->stop();
    ASSERT_TRUE(eventually([&] { return !a.controlling(); }));
    EXPECT_TRUE(a->platform_calls().contains("capture.stop_capture_at"));
    EXPECT_TRUE(cap.contains(control_target, fmt::format("control returned to local target={}", b.party.uuid.to_string())));
    EXPECT_TRUE(eventually([&] {
        const auto m = a.controlling_messages();
        return !m.empty() && !m.back().peer.has_value();
    }));
}

TEST(EdgeCrossing, TheMiddleOfThreeEntersTheNeighbourThatCoversTheSpotAndOnlyOne) {
    Harness h;
    auto a = computer(h, "Alpha");
    auto b = computer(h, "Bravo");
    auto c = computer(h, "Charlie", {}, {{0, 0, 1920, 540}});
    pair(h, b, a);
    pair(h, b, c);
    // Alpha | Bravo | Charlie, Charlie covering only the upper half of Bravo's right side.
    const qc::Place bravo{1920, 0, 1920, 1080};
    b.arrange({{a.party.uuid, screen}, {b.party.uuid, bravo}, {c.party.uuid, {3840, 0, 1920, 540}}});

    // Bravo's own desktop is one 1920 x 1080 screen at 0, 0.
    b.tick_at(960, 540);
    b.tick_at(1919, 756);  // 0.7 down the right side: nobody there
    EXPECT_FALSE(b.controlling());
    b.tick_at(1919, 324);  // 0.3 down: Charlie
    EXPECT_EQ(b.controlled_peer(), c.party.uuid);
    // While controlling, the left edge opens nothing more.
    b.tick_at(0, 540);
    EXPECT_EQ(b.controlled_peer(), c.party.uuid);
    const auto shown = b.controlling_messages();
    ASSERT_EQ(std::count_if(shown.begin(), shown.end(), [](const auto& m) { return m.peer.has_value(); }), 1);
    EXPECT_EQ(shown.back().peer->second, "Charlie");
}

// ------------------------------------------------------------------ the poll's edge cases

TEST(EdgeCrossing, ThePointerCrossesWithinOnePixelOfAnOpenSpanAndNotBeyond) {
    struct Case {
        double x, y;
        bool crosses;
    };
    RightNeighbour f;
    for (const Case c : {Case{1918.99, 540, false}, Case{1919, 540, true}, Case{1920, 540, true},
                         Case{1919.5, 0, true}, Case{1919.5, 1080, true}, Case{1919.5, 1080.5, false}}) {
        SCOPED_TRACE(fmt::format("x={} y={}", c.x, c.y));
        f.a.tick_at(c.x, c.y);
        EXPECT_EQ(f.a.controlling(), c.crosses);
        f.end_span();
        f.a.tick_at(960, 540);  // away again: re-armed
    }
}

TEST(EdgeCrossing, AfterASpanThePointerMustLeaveTheEdgeByMoreThanEightPixelsBeforeCrossingAgain) {
    RightNeighbour f;
    f.a.tick_at(1919, 540);
    ASSERT_TRUE(f.a.controlling());
    f.end_span();
    f.a.tick_at(1919, 540);  // resting on the edge
    EXPECT_FALSE(f.a.controlling());
    f.a.tick_at(1912, 540);  // 8 px from the span: not farther
    f.a.tick_at(1919, 540);
    EXPECT_FALSE(f.a.controlling());
    f.a.tick_at(1911.9, 540);  // 8.1 px
    f.a.tick_at(1919, 540);
    EXPECT_TRUE(f.a.controlling());
    const auto sent = entries(f.b, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_LT(sent[0].seq, sent[1].seq);
    EXPECT_EQ(f.a->record().notes().size(), 1u) << "the notice shows on the first span of a run only";
}

// An idle pointer lets the machine sleep: after half a second in one place the capture is
// asked to watch it and the poll drops to a look every 5 s; the capture's word of a move,
// or a look that finds the pointer elsewhere, brings the 10 ms poll back, and crossing with it.
TEST(EdgeCrossing, ThePollRestsWhileThePointerDoesAndWakesAtItsNextMove) {
    RightNeighbour f;
    auto& capture = *f.a->record().capture;
    capture.set_answers(platform::sim::CaptureAnswers{.watches_pointer = true});
    auto period = [&] {
        return f.a.read<std::optional<std::chrono::milliseconds>>(
            [](CoreState& s) { return core_ns::input_tick::period(s); });
    };
    auto watches = [&] {
        const auto calls = f.a->platform_calls().calls();
        return std::ranges::count(calls, std::string("capture.watch_pointer"));
    };
    auto rest_at = [&](double x, double y) {
        f.a.tick_at(x, y);
        f.a->advance(core_ns::control::rest_after);
        f.a.tick_at(x, y);
    };
    f.a->advance(400ms);
    f.a.tick_at(960, 540);
    EXPECT_EQ(period(), 10ms) << "400 ms in one place is not yet a rest";
    EXPECT_EQ(watches(), 0);
    f.a->advance(100ms);
    f.a.tick_at(960, 540);
    EXPECT_EQ(period(), core_ns::input_tick::watched);
    EXPECT_EQ(watches(), 1);
    f.a->advance(core_ns::input_tick::watched);
    f.a.tick_at(960, 540);
    EXPECT_EQ(watches(), 1) << "one watch for one rest";

    f.a.emit(platform::input::capture_event::PointerMoved{});
    EXPECT_TRUE(eventually([&] { return period() == 10ms; }));
    f.a.tick_at(1919, 540);
    EXPECT_TRUE(f.a.controlling()) << "the woken poll crosses at once";
    f.end_span();

    rest_at(1000, 540);
    EXPECT_EQ(period(), core_ns::input_tick::watched);
    EXPECT_EQ(watches(), 2);
    f.a.tick_at(1010, 540);  // the slow look: moved, and no word came (a warp makes none)
    EXPECT_EQ(period(), 10ms);

    // A capture that cannot watch keeps the poll going.
    capture.set_answers(platform::sim::CaptureAnswers{});
    rest_at(1000, 540);
    EXPECT_EQ(period(), 10ms);
}

// A neighbour that meets this screen only at a corner shares no stretch of its side.
TEST(EdgeCrossing, ANeighbourTouchingOnlyACornerIsNeverEntered) {
    Capture cap(Level::debug);
    RightNeighbour f({}, qc::Place{1920, 1080, 1920, 1080});
    f.a.tick_at(1919, 1079);
    f.a.tick_at(1919, 1080);
    EXPECT_FALSE(f.a.controlling());
    EXPECT_TRUE(ui_of<ui::TravelHint>(*f.a).empty());
}

TEST(EdgeCrossing, TheRefusalsKeepThePointerHome) {
    struct Case {
        const char* name;
        std::function<void(RightNeighbour&)> set_up;
        std::string_view log_target;
        std::string_view log_text;  // empty: nothing expected
    };
    const std::vector<Case> cases{
        {"locked",
         [](RightNeighbour& f) {
             f.a->commands.send(cmd::SetInputLock{true});
             ASSERT_TRUE(eventually([&] { return !ui_of<ui::InputLocked>(*f.a).empty(); }));
         },
         {}, {}},
        {"extending to that peer",
         [](RightNeighbour& f) {
             f.a.run([peer = f.b.party.uuid](CoreState& s) -> asio::awaitable<void> {
                 s.extend.emplace(peer, core_ns::ExtendRole::Host, s.clock->now(), s.clock->now());
                 s.extend->video_started = true;
                 co_return;
             });
         },
         {}, {}},
        {"a held button with nothing carried",
         [](RightNeighbour& f) {
             auto answers = f.a->record().capture_answers;
             answers.left_button_down = true;
             f.a->record().capture->set_answers(answers);
         },
         "quillomare_app::core::held_button",
         "a mouse button is held and nothing is being carried — not crossing (ADR-211) edge=Right"},
        {"a capture that cannot start",
         [](RightNeighbour& f) {
             auto answers = f.a->record().capture_answers;
             answers.capture_fails = true;
             answers.reaches_elevated = false;
             f.a->record().capture->set_answers(answers);
         },
         control_target, "input capture failed: platform api error: the pointer grab was refused"},
        {"unreadable screens",
         [](RightNeighbour& f) { f.a->record().screens->set_unreadable(true); },
         {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap(Level::debug);
        RightNeighbour f;
        c.set_up(f);
        f.a.tick_at(1919, 540);
        f.a.tick_at(1919, 540);
        EXPECT_FALSE(f.a.controlling());
        EXPECT_TRUE(entries(f.b).empty());
        EXPECT_TRUE(ui_of<ui::TravelHint>(*f.a).empty());
        if (!c.log_text.empty()) { EXPECT_EQ(cap.find(c.log_target, c.log_text).size(), 1u); }
    }
}

// The refusals that leave the poll disarmed need the pointer to come away before it crosses.
TEST(EdgeCrossing, ARefusedCrossingDisarmsUntilThePointerComesAway) {
    RightNeighbour f;
    auto answers = f.a->record().capture_answers;
    answers.left_button_down = true;
    f.a->record().capture->set_answers(answers);
    f.a.tick_at(1919, 540);
    answers.left_button_down = false;
    f.a->record().capture->set_answers(answers);
    f.a.tick_at(1919, 540);
    EXPECT_FALSE(f.a.controlling());
    f.a.tick_at(1800, 540);
    f.a.tick_at(1919, 540);
    EXPECT_TRUE(f.a.controlling());

    // The lock toggle disarms as well.
    f.end_span();
    f.a.tick_at(960, 540);
    f.a->commands.send(cmd::SetInputLock{true});
    f.a->commands.send(cmd::SetInputLock{false});
    ASSERT_TRUE(eventually([&] { return ui_of<ui::InputLocked>(*f.a).size() == 2; }));
    f.a.tick_at(1919, 540);
    EXPECT_FALSE(f.a.controlling());
}

// On a controlled computer injected motion alone never crosses: the pointer must be more
// than 8 px from where injection last put it (a recent local hand lets a hit count, but a
// flip still needs the 8 px).
TEST(EdgeCrossing, AControlledComputerFlipsOnlyForItsOwnUsersHand) {
    struct Case {
        const char* name;
        Point anchor;
        bool local_hand;
        Point cursor;
        bool leaves;     // the controller is told with EdgeLeave
        bool controls;   // and Beta is entered
        double position = 0.0;  // of the EdgeLeave: where along the side the pointer left
    };
    const std::vector<Case> cases{
        {"injected motion at the edge", {1915, 540}, false, {1919, 540}, false, false},
        {"a local hand, still within 8 px", {1915, 540}, true, {1919, 540}, false, false},
        {"the local hand moved it away", {1800, 540}, false, {1919, 540}, true, true, 0.5},
        {"pushed against an edge that leads nowhere", {480, 900}, false, {480, 1079}, true, false, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RightNeighbour f;
        auto g = paired_fake(f.h, f.a, "Gamma");  // the controller
        f.a.run([&, controller = g.party.uuid](CoreState& s) -> asio::awaitable<void> {
            s.input.control.entry_edge = qc::Edge::Left;
            s.input.control.controller = controller;
            s.input.control.local_anchor = c.anchor;
            if (c.local_hand) s.input.control.local_hand_tracker.detected_ms = core_ns::now_unix_ms(s);
            co_return;
        });
        f.a.tick_at(c.cursor.x, c.cursor.y);
        std::optional<pk::EdgeLeave> leave;
        while (auto p = next_packet(*g.wire, 300ms))
            if (auto* l = p->get_if<pk::EdgeLeave>()) leave = *l;
        EXPECT_EQ(leave.has_value(), c.leaves);
        EXPECT_EQ(f.a.read<bool>([](CoreState& s) { return s.input.control.controlled(); }), !c.leaves);
        EXPECT_EQ(f.a.controlled_peer() == f.b.party.uuid, c.controls);
        EXPECT_EQ(entries(f.b, c.controls ? 1 : 0).size(), c.controls ? 1u : 0u);
        if (leave) { EXPECT_DOUBLE_EQ(leave->position, c.position); }
    }
}

// ------------------------------------------------------------------ travel hints

TEST(TravelHint, ANeverPairedNeighbourIsHintedOnceAPushAndAgainOnlyAfterEightSeconds) {
    Capture cap(Level::info);
    RightNeighbour f;
    // Delta was heard on the network but never paired; it sits below Alpha.
    auto delta = fake_party("Delta");
    net::discovery::DiscoveryEvent heard;
    heard.uuid = delta.uuid;
    heard.name = "Delta";
    heard.os = "linux";
    heard.version = "0.1.0";
    heard.address = asio::ip::make_address("127.0.0.9");
    heard.session_port = 41420;
    f.a->discovery.send_blocking(heard);
    ASSERT_TRUE(eventually([&] { return row_is(*f.a, delta.uuid, DeviceState::Discovered); }));
    f.a.arrange({{f.a.party.uuid, screen}, {f.b.party.uuid, right_of_screen}, {delta.uuid, {0, 1080, 1920, 1080}}});

    auto hints = [&] { return ui_of<ui::TravelHint>(*f.a).size(); };
    auto push = [&] { f.a.tick_at(960, 1079.5); };
    auto pause = [&](std::chrono::milliseconds d) {
        f.a->record().screens->set_cursor({960, 540});
        f.a->advance(d);
        f.a.tick_at(960, 540);
    };
    push();
    ASSERT_EQ(hints(), 1u);
    EXPECT_EQ(ui_of<ui::TravelHint>(*f.a)[0].neighbour, "Delta");
    EXPECT_EQ(ui_of<ui::TravelHint>(*f.a)[0].peer, delta.uuid);
    EXPECT_TRUE(cap.contains("quillomare_app::core::travel_hint",
                             fmt::format("travel blocked — the two machines have never paired uuid={} name=Delta",
                                         delta.uuid.to_string())));
    for (int i = 0; i < 20; ++i) {  // pushing on for 10 s, never a second's pause
        f.a->advance(500ms);
        push();
    }
    EXPECT_EQ(hints(), 1u);
    pause(1500ms);  // a pause, 11.5 s after the hint
    push();
    EXPECT_EQ(hints(), 2u);
    pause(1500ms);  // a pause, but only 1.5 s after the last hint
    push();
    EXPECT_EQ(hints(), 2u);
    EXPECT_FALSE(f.a.controlling());
}

TEST(TravelHint, APlaceOfADeviceNeverSeenIsAGap) {
    Capture cap(Level::info);
    RightNeighbour f;
    const auto ghost = fake_party("ghost").uuid;
    f.a.arrange({{f.a.party.uuid, screen}, {f.b.party.uuid, right_of_screen}, {ghost, {-1920, 0, 1920, 1080}}});
    f.a.tick_at(0, 540);
    EXPECT_FALSE(f.a.controlling());
    EXPECT_TRUE(ui_of<ui::TravelHint>(*f.a).empty());
    EXPECT_TRUE(cap.contains("quillomare_app::core::travel_hint",
                             fmt::format("travel blocked by a place in the arrangement this machine has never seen — "
                                         "treated as a gap uuid={}",
                                         ghost.to_string())));
}

// ------------------------------------------------------------------ ends of a span

TEST(ControlSpan, DisconnectTellsThePeerTheSpanEndedBeforeSayingBye) {
    RightNeighbour f;
    f.a.tick_at(1919, 540);
    ASSERT_TRUE(f.a.controlling());
    ASSERT_EQ(entries(f.b, 1).size(), 1u);
    f.a->commands.send(cmd::Disconnect{f.b.party.uuid});

    std::vector<std::string> after;
    while (auto p = next_packet(*f.b.wire, 2s)) {
        after.emplace_back(qc::packet_kind_name(static_cast<std::uint8_t>(p->kind())));
        if (auto* leave = p->get_if<pk::EdgeLeave>()) { EXPECT_DOUBLE_EQ(leave->position, 0.5); }
        if (p->get_if<pk::Bye>()) break;
    }
    const auto leave = std::find(after.begin(), after.end(), "EdgeLeave");
    const auto bye = std::find(after.begin(), after.end(), "Bye");
    ASSERT_NE(leave, after.end());
    ASSERT_NE(bye, after.end());
    EXPECT_LT(leave, bye);
    EXPECT_FALSE(f.a.controlling());
    const auto shown = f.a.controlling_messages();
    ASSERT_FALSE(shown.empty());
    EXPECT_FALSE(shown.back().peer.has_value());
}

TEST(ControlSpan, AnEndTheUiHadNoRoomForIsShownAtTheNextTick) {
    RightNeighbour f;
    f.a.tick_at(1919, 540);
    ASSERT_TRUE(f.a.controlling());
    f.a->ui().drain();
    // The UI stops taking messages until its queue is full.
    f.a.run([](CoreState& s) -> asio::awaitable<void> {
        while (core_ns::lifecycle::offer_ui(s, core_ns::lifecycle::UiMessage{ui::Hint{"filler"}})) {
        }
        co_return;
    });
    f.end_span();
    EXPECT_FALSE(f.a.controlling()) << "the span ends all the same";
    // Reading the UI's queue makes room again.
    ASSERT_TRUE(f.a.controlling_messages().back().peer.has_value()) << "no room: the end was not delivered";

    f.a.tick_at(960, 540);
    f.a.tick_at(960, 540);
    const auto shown = f.a.controlling_messages();
    EXPECT_FALSE(shown.back().peer.has_value());
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const auto& m) { return !m.peer.has_value(); }), 1);
}

TEST(ControlSpan, APeerThatIsBothControlledAndControllerEndsBothSpans) {
    RightNeighbour f;
    f.a.tick_at(1919, 540);
    ASSERT_TRUE(f.a.controlling());
    const auto peer = f.b.party.uuid;
    const auto ended = f.a.read<bool>([peer](CoreState& s) {
        s.input.control.entry_edge = qc::Edge::Right;
        s.input.control.controller = peer;
        core_ns::control::release_peer_control(s, peer);
        return !s.input.control.controlling && !s.input.control.entry_edge;
    });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(f.a->platform_calls().contains("inject.release_held"));
}

TEST(ControlSpan, AHandOffMovesTheSpanWithoutStoppingTheCapture) {
    Capture cap(Level::info);
    RightNeighbour f;
    auto c = paired_fake(f.h, f.a, "Gamma");
    f.a.tick_at(1919, 540);
    ASSERT_EQ(f.a.controlled_peer(), f.b.party.uuid);
    f.a->platform_calls().clear();
    f.a.run([to = c.party.uuid](CoreState& s) {
        return core_ns::control::hand_off_control(s, to, qc::Edge::Left, 0.25);
    });
    EXPECT_EQ(f.a.controlled_peer(), c.party.uuid);
    const auto sent = entries(c, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].edge, qc::Edge::Left);
    EXPECT_DOUBLE_EQ(sent[0].position, 0.25);
    for (const auto& call : f.a->platform_calls().calls()) EXPECT_FALSE(call.starts_with("capture.st")) << call;
    EXPECT_EQ(f.a.controlling_messages().back().peer->second, "Gamma");
    EXPECT_TRUE(cap.contains(control_target, fmt::format("control chain handed off to={}", c.party.uuid.to_string())));
    EXPECT_EQ(f.a->record().notes().size(), 1u);
}

// ARCHITECTURE 6: only a paired session's packets act. A session waiting for its pairing,
// and one that claims a paired peer's UUID with another key, neither open a span here nor
// end the one this computer holds.
TEST(ControlSpan, AForgedOrUnpairedPeerCanNeitherOpenNorEndASpan) {
    Capture cap(Level::debug);
    RightNeighbour f;
    f.a.tick_at(1919, 540);
    ASSERT_TRUE(f.a.controlling());

    auto stranger = fake_party("Stranger");
    auto s_ends = open_session(f.h.io(), stranger, f.a.party);
    f.h.hold(s_ends.dialler);
    deliver_session(*f.a, stranger, std::move(s_ends.acceptor), false, qc::DialIntent::Manual, "127.0.0.5");
    ASSERT_TRUE(eventually([&] { return prompts_for(*f.a, stranger.uuid) > 0; }));

    auto forged = fake_party("Beta");
    forged.uuid = f.b.party.uuid;  // Beta's UUID, another key
    auto f_ends = open_session(f.h.io(), forged, f.a.party);
    f.h.hold(f_ends.dialler);
    deliver_session(*f.a, forged, std::move(f_ends.acceptor), false, qc::DialIntent::Manual, "127.0.0.6");
    EXPECT_TRUE(eventually([&] {
        qc::Packet p;
        auto r = f_ends.dialler->inbound.try_receive(p);
        while (r == net::queue::ReceiveResult::Item) r = f_ends.dialler->inbound.try_receive(p);
        return r == net::queue::ReceiveResult::Closed;
    })) << "the forged session stayed up";

    for (auto* wire : {s_ends.dialler.get(), f_ends.dialler.get()}) {
        (void)wire->queue_a.try_send(qc::Packet{pk::EdgeLeave{1, 0.5}});
        (void)wire->queue_a.try_send(qc::Packet{pk::EdgeEnter{2, qc::Edge::Left, 0.5}});
    }
    ASSERT_TRUE(eventually([&] {
        return cap.contains("quillomare_app::core::inbound",
                            "packet from a peer that has not passed the pairing gate — dropped");
    }));
    EXPECT_EQ(f.a.controlled_peer(), f.b.party.uuid);
    EXPECT_FALSE(f.a.read<bool>([](CoreState& s) { return s.input.control.controlled(); }));
}

// ------------------------------------------------------------------ barrier platforms

TEST(EdgeHit, ABarrierHitHandsControlOverWithTheCaptureAlreadyRunning) {
    Capture cap(Level::debug);
    RightNeighbour f;
    auto answers = f.a->record().capture_answers;
    answers.uses_edge_barriers = true;
    f.a->record().capture->set_answers(answers);
    f.a.tick_at(1919, 540);
    EXPECT_FALSE(f.a.controlling()) << "barrier platforms do not poll";

    f.a.run([](CoreState& s) { return core_ns::control::on_edge_hit(s, qc::Edge::Bottom, 0.5); });
    EXPECT_FALSE(f.a.controlling());
    EXPECT_TRUE(cap.contains(control_target, "capture activated with no active device mapped — releasing edge=Bottom"));
    EXPECT_TRUE(f.a->platform_calls().contains("capture.stop_capture_at 960 1068"));

    f.a->platform_calls().clear();
    f.a.run([](CoreState& s) { return core_ns::control::on_edge_hit(s, qc::Edge::Right, 0.5); });
    EXPECT_EQ(f.a.controlled_peer(), f.b.party.uuid);
    EXPECT_FALSE(f.a->platform_calls().contains("capture.start_capture"));
    const auto sent = entries(f.b, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].position, 0.5);
}

}  // namespace
}  // namespace quillomare::testing::crossing_flow_test
