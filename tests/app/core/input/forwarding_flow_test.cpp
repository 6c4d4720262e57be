// Input forwarding while controlling, on harness cores over real loopback sessions with
// sim captures and hand-driven clocks: what reaches the controlled peer for motion,
// buttons, wheel, keys and text, the chords typed meanwhile, the Ctrl double-tap, and the
// held-keys report.

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/core/input/hotkeys.h"
#include "app/core/loop/dispatch.h"
#include "app/core/input/keyboard.h"
#include "app/harness/computers.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace quillomare::testing::forwarding_flow_test {
namespace {

using namespace std::chrono_literals;
namespace qc = quillomare::core;
namespace pk = quillomare::core::packet;
namespace ev = platform::input::input_event;
namespace ce = platform::input::capture_event;
namespace hk = platform::input::hotkey_action;
using core_ns::CoreState;
using platform::input::ModifierKind;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

constexpr std::string_view hotkeys_target = "quillomare_app::core::hotkeys";
constexpr std::string_view keyboard_target = "quillomare_app::core::keyboard";
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

const qc::Place screen{0, 0, 1920, 1080};
const qc::Place right_of_screen{1920, 0, 1920, 1080};

// The packets that carry input or control of input.
bool is_input(const qc::Packet& p) {
    return p.get_if<pk::EdgeEnter>() || p.get_if<pk::EdgeLeave>() || p.get_if<pk::InputLockToggle>() ||
           p.get_if<pk::Focus>() || p.get_if<pk::KeyDown>() || p.get_if<pk::KeyUp>() || p.get_if<pk::KeyText>() ||
           p.get_if<pk::MouseMove>() || p.get_if<pk::MouseButtonPacket>() || p.get_if<pk::Scroll>() ||
           p.get_if<pk::InputHeld>();
}

ev::Key key(std::uint32_t usage, bool pressed) { return ev::Key{usage, 0, pressed}; }
ev::Modifier mod(ModifierKind which, bool down) { return ev::Modifier{down, which}; }

// Alpha controlling the fake Beta on its right; what Beta receives is read packet by packet.
struct Controlling {
    Harness h;
    Computer a;
    FakePeer b;

    explicit Controlling(std::function<void(CoreOptions&)> tune = {}) {
        a = computer(h, "Alpha", std::move(tune));
        b = paired_fake(h, a, "Beta");
        a.arrange({{a.party.uuid, screen}, {b.party.uuid, right_of_screen}});
        cross();
    }
    void cross() const {
        a.tick_at(960, 540);
        a.tick_at(1919, 540);
        EXPECT_EQ(a.controlled_peer(), b.party.uuid);
        (void)b.take(a);  // the EdgeEnter and what came with it
    }
    void settings(qc::DeviceSettings d) const {
        a.run([d, peer = b.party.uuid](CoreState& s) -> asio::awaitable<void> {
            s.settings.devices[peer.to_string()] = d;
            co_return;
        });
    }
    // The input-class packets Beta received: others (the arrangement, the desktop size)
    // travel on the session's second queue and may come before or after the marker.
    std::vector<qc::Packet> take() const {
        std::vector<qc::Packet> out;
        for (auto& p : b.take(a))
            if (is_input(p)) out.push_back(std::move(p));
        return out;
    }
    std::vector<pk::MouseMove> moves() const { return only<pk::MouseMove>(take()); }
    void advance(std::chrono::nanoseconds d) const { a->advance(d); }
};

qc::DeviceSettings unit_pointer() {
    qc::DeviceSettings d;
    d.pointer_gain = 1.0;
    d.pointer_accel = 1.0;
    return d;
}

// ------------------------------------------------------------------ pointer motion

// The factor grows with the pointer's speed between 1000 and 10000 px/s; a stored factor
// that is not a finite number counts as its default.
TEST(Forwarding, MotionIsScaledByThePeersGainAndTheAccelerationForItsSpeed) {
    struct Case {
        const char* name;
        double gain, accel;          // stored
        double px_in_10ms;           // 5 = 500 px/s, 55 = 5500 px/s, 200 = 20000 px/s
        double factor;
    };
    const std::vector<Case> cases{
        {"defaults, slow", 1.5, 3.0, 5, 1.5},
        {"defaults, between", 1.5, 3.0, 55, 1.5 * (1 + 0.5 * 2.0)},
        {"defaults, fast", 1.5, 3.0, 200, 1.5 * 3.0},
        {"own factors, slow", 2.0, 4.0, 5, 2.0},
        {"own factors, between", 2.0, 4.0, 55, 2.0 * (1 + 0.5 * 3.0)},
        {"own factors, fast", 2.0, 4.0, 200, 2.0 * 4.0},
        {"nan gain", nan, 4.0, 200, 1.5 * 4.0},
        {"infinite acceleration", 2.0, inf, 200, 2.0 * 3.0},
        {"both not finite", -inf, nan, 55, 1.5 * 2.0},
    };
    Controlling f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qc::DeviceSettings d;
        d.pointer_gain = c.gain;
        d.pointer_accel = c.accel;
        f.settings(d);
        f.advance(100ms);
        f.a.emit(ev::Motion{1, 0});  // a flush that speeds are measured from
        ASSERT_EQ(f.moves().size(), 1u);
        f.advance(10ms);
        f.a.emit(ev::Motion{c.px_in_10ms * 0.6, c.px_in_10ms * 0.8});
        const auto sent = f.moves();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NEAR(sent[0].dx, c.px_in_10ms * 0.6 * c.factor, 1e-9);
        EXPECT_NEAR(sent[0].dy, c.px_in_10ms * 0.8 * c.factor, 1e-9);
    }
}

TEST(Forwarding, MotionWithinOneFlushIntervalIsSummedIntoOnePacket) {
    Controlling f;
    f.settings(unit_pointer());
    f.advance(100ms);
    f.a.emit(ev::Motion{1, 0});
    ASSERT_EQ(f.moves().size(), 1u);
    f.a.emit(ev::Motion{3, 0});
    f.a.emit(ev::Motion{3, 0});
    EXPECT_TRUE(f.moves().empty()) << "nothing before the flush interval has passed";
    f.advance(4ms);
    const auto sent = f.moves();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].dx, 6.0);
    EXPECT_DOUBLE_EQ(sent[0].dy, 0.0);
}

TEST(Forwarding, AZeroFlushIntervalSendsEveryMotionAtOnce) {
    Controlling f([](CoreOptions& o) { o.env["QUILLOMARE_MOVE_INTERVAL_MS"] = "0"; });
    f.settings(unit_pointer());
    for (int i = 1; i <= 3; ++i) {
        f.a.emit(ev::Motion{double(i), 0});
        const auto sent = f.moves();
        ASSERT_EQ(sent.size(), 1u) << "motion " << i;
        EXPECT_DOUBLE_EQ(sent[0].dx, double(i));
    }
}

// A flush of zero motion leaves the last flush's time alone: the next motion's speed is
// measured from the last flush that sent something.
TEST(Forwarding, ZeroMotionSendsNothingAndLeavesTheSpeedMeasuredFromTheLastRealFlush) {
    Controlling f;
    qc::DeviceSettings d;
    d.pointer_gain = 1.0;
    d.pointer_accel = 3.0;
    f.settings(d);
    f.advance(100ms);
    f.a.emit(ev::Motion{1, 0});
    ASSERT_EQ(f.moves().size(), 1u);
    f.advance(10ms);
    f.a.emit(ev::Motion{0, 0});
    EXPECT_TRUE(f.moves().empty());
    f.advance(10ms);
    f.a.emit(ev::Motion{100, 0});  // 100 px over 20 ms: 5000 px/s
    const auto sent = f.moves();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].dx, 100 * (1 + (4000.0 / 9000.0) * 2.0), 1e-9);
}

// Motion the session cannot take now (input is waiting in the deferred queue) is not lost:
// it goes with the next flush.
TEST(Forwarding, MotionABusyChannelRefusesGoesWithTheNextFlush) {
    Controlling f;
    f.settings(unit_pointer());
    f.advance(100ms);
    f.a.emit(ev::Motion{1, 0});
    ASSERT_EQ(f.moves().size(), 1u);
    f.a.run([peer = f.b.party.uuid](CoreState& s) -> asio::awaitable<void> {
        core_ns::keyboard::park_packet(s.pairing.sessions.at(peer), peer, qc::Packet{pk::Focus{0, false}});
        co_return;
    });
    f.advance(4ms);
    f.a.emit(ev::Motion{3, 0});
    EXPECT_TRUE(f.moves().empty()) << "refused while input waits in the deferred queue";
    f.a.tick();  // the deferred queue drains
    f.advance(4ms);
    const auto sent = f.moves();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].dx, 3.0);
}

// Motion queued ahead of a click reaches the peer ahead of it, all of it.
TEST(Forwarding, MotionBeforeAButtonIsSentBeforeIt) {
    Controlling f;
    f.settings(unit_pointer());
    f.advance(100ms);
    for (int i = 0; i < 50; ++i) f.a.emit(ev::Motion{1, 2});
    f.a.emit(ev::Button{true, qc::MouseButton::Left});
    f.a.emit(ev::Button{false, qc::MouseButton::Left});
    std::vector<qc::Packet> sent;
    for (auto& p : f.take())
        if (is_input(p)) sent.push_back(std::move(p));
    double dx = 0, dy = 0;
    std::size_t first_button = sent.size();
    std::uint64_t last_seq = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_GT(seq_of(sent[i]), last_seq);
        last_seq = seq_of(sent[i]);
        if (const auto* m = sent[i].get_if<pk::MouseMove>()) {
            EXPECT_LT(i, first_button) << "motion after the click";
            dx += m->dx;
            dy += m->dy;
        } else if (sent[i].get_if<pk::MouseButtonPacket>() && first_button == sent.size()) {
            first_button = i;
        }
    }
    EXPECT_DOUBLE_EQ(dx, 50.0);
    EXPECT_DOUBLE_EQ(dy, 100.0);
    const auto buttons = only<pk::MouseButtonPacket>(sent);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_TRUE(buttons[0].pressed);
    EXPECT_FALSE(buttons[1].pressed);
    EXPECT_EQ(buttons[0].button, qc::MouseButton::Left);
}

// ------------------------------------------------------------------ wheel, keys, text

TEST(Forwarding, TheWheelFollowsThePeersSpeedAndDirection) {
    struct Case {
        double speed;
        bool natural;
        double dy;
    };
    Controlling f;
    for (const Case c : {Case{1.0, false, 15}, Case{2.0, true, -30}, Case{2.0, false, 30}, Case{nan, true, -15},
                         Case{0.5, false, 7.5}}) {
        SCOPED_TRACE(fmt::format("speed={} natural={}", c.speed, c.natural));
        qc::DeviceSettings d;
        d.scroll_speed = c.speed;
        d.scroll_natural = c.natural;
        f.settings(d);
        f.a.emit(ev::Scroll{0, 15});
        const auto sent = only<pk::Scroll>(f.take());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_DOUBLE_EQ(sent[0].dy, c.dy);
        EXPECT_DOUBLE_EQ(sent[0].dx, 0.0);
    }
}

TEST(Forwarding, KeysCarryTheModifierByteAndTextGoesAsKeysToALinuxPeer) {
    Controlling f;
    f.a.emit(key(225, true));   // left Shift
    f.a.emit(ev::Text{"A", 4});
    f.a.emit(key(4, false));
    f.a.emit(key(225, false));
    f.a.emit(ev::Button{true, qc::MouseButton::Right});
    std::vector<qc::Packet> sent;
    for (auto& p : f.take())
        if (!p.get_if<pk::InputHeld>()) sent.push_back(std::move(p));
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].get_if<pk::KeyDown>()->keycode, 225u);
    EXPECT_EQ(sent[0].get_if<pk::KeyDown>()->modifiers, 0b10);
    ASSERT_TRUE(sent[1].get_if<pk::KeyDown>()) << "a Linux peer gets keys, not text";
    EXPECT_EQ(sent[1].get_if<pk::KeyDown>()->keycode, 4u);
    EXPECT_EQ(sent[1].get_if<pk::KeyDown>()->modifiers, 0b10);
    EXPECT_EQ(sent[2].get_if<pk::KeyUp>()->keycode, 4u);
    EXPECT_EQ(sent[2].get_if<pk::KeyUp>()->modifiers, 0b10);
    EXPECT_EQ(sent[3].get_if<pk::KeyUp>()->keycode, 225u);
    EXPECT_EQ(sent[3].get_if<pk::KeyUp>()->modifiers, 0);
    EXPECT_EQ(sent[4].get_if<pk::MouseButtonPacket>()->modifiers, 0);

    // A Windows peer types the text itself.
    f.a.run([peer = f.b.party.uuid](CoreState& s) -> asio::awaitable<void> {
        s.devices.rows.find(peer)->os = qc::OsKind::Windows;
        co_return;
    });
    f.a.emit(ev::Text{"é", 8});
    const auto typed = f.take();
    ASSERT_EQ(typed.size(), 1u);
    ASSERT_TRUE(typed[0].get_if<pk::KeyText>());
    EXPECT_EQ(typed[0].get_if<pk::KeyText>()->text, "é");
    EXPECT_EQ(typed[0].get_if<pk::KeyText>()->keycode, 8u);
}

// ------------------------------------------------------------------ chords while controlling

// Ctrl and Alt down, Shift and GUI up, and a digit 1-9 (top row or keypad), L or M. Beta is
// the only connected peer, so SwitchTo(n > 2) finds nobody and says how many there are.
TEST(Forwarding, ChordsTypedWhileControllingAreActedOnAndNeverSent) {
    struct Case {
        const char* name;
        std::vector<ModifierKind> held;
        std::uint32_t usage;
        std::string log;  // empty: no chord, the key goes to the peer
        bool hotkeys_on = true;
    };
    const auto ca = std::vector{ModifierKind::Ctrl, ModifierKind::Alt};
    const std::vector<Case> cases{
        {"Ctrl+Alt+3", ca, 32, "switch chord — no such connected device n=3 candidates=1"},
        {"Ctrl+Alt+9", ca, 38, "switch chord — no such connected device n=9 candidates=1"},
        {"Ctrl+Alt+keypad 4", ca, 92, "switch chord — no such connected device n=4 candidates=1"},
        {"Ctrl+Alt+keypad 9", ca, 97, "switch chord — no such connected device n=9 candidates=1"},
        {"Ctrl+Alt+L", ca, 15, "input-lock toggle relayed to controlled machine target={}"},
        {"Ctrl+Alt+Shift+3", {ModifierKind::Ctrl, ModifierKind::Alt, ModifierKind::Shift}, 32, ""},
        {"Ctrl+Alt+GUI+3", {ModifierKind::Ctrl, ModifierKind::Alt, ModifierKind::Gui}, 32, ""},
        {"Ctrl+Alt+0", ca, 39, ""},
        {"Ctrl+Alt+keypad 0", ca, 98, ""},
        {"Ctrl+3", {ModifierKind::Ctrl}, 32, ""},
        {"Alt+L", {ModifierKind::Alt}, 15, ""},
        {"Ctrl+Alt+3 with the chords off", ca, 32, "", false},
    };
    Controlling f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap(Level::info);
        f.a.run([on = c.hotkeys_on](CoreState& s) -> asio::awaitable<void> {
            s.settings.switch_hotkeys = on;
            co_return;
        });
        for (const auto m : c.held) f.a.emit(mod(m, true));
        f.a.emit(key(c.usage, true));
        f.a.emit(key(c.usage, false));
        for (const auto m : c.held) f.a.emit(mod(m, false));
        const auto sent = f.take();
        const auto downs = only<pk::KeyDown>(sent);
        const auto ups = only<pk::KeyUp>(sent);
        if (c.log.empty()) {
            ASSERT_EQ(downs.size(), 1u);
            ASSERT_EQ(ups.size(), 1u);
            EXPECT_EQ(downs[0].keycode, c.usage);
            EXPECT_EQ(ups[0].keycode, c.usage);
            EXPECT_TRUE(cap.find(hotkeys_target, "").empty());
        } else {
            EXPECT_TRUE(downs.empty() && ups.empty()) << "a chord's key reached the peer";
            EXPECT_EQ(cap.find(hotkeys_target, fmt::format(fmt::runtime(c.log), f.b.party.uuid.to_string())).size(),
                      1u);
        }
        EXPECT_EQ(only<pk::InputLockToggle>(sent).size(), c.usage == 15 && !c.log.empty() ? 1u : 0u);
        EXPECT_EQ(f.a.controlled_peer(), f.b.party.uuid);
        EXPECT_FALSE(f.a.read<bool>([](CoreState& s) { return s.input.control.input_locked; }))
            << "the lock belongs to the controlled computer";
    }
}

// With no extended display to start, Ctrl+Alt+M and more than one peer only shows the hint.
TEST(Forwarding, TheExtendChordWithoutATargetShowsTheHint) {
    Harness h;
    auto a = computer(h, "Alpha");
    auto b = paired_fake(h, a, "Beta");
    auto c = paired_fake(h, a, "Gamma");
    a->record().capture->emit(ce::Chord{hk::ToggleExtend{}});
    ASSERT_TRUE(eventually([&] { return !ui_of<core_ns::lifecycle::ui::Hint>(*a).empty(); }));
    EXPECT_EQ(ui_of<core_ns::lifecycle::ui::Hint>(*a).back().text,
              "extend chord: press it while controlling a device, or with exactly one device connected");
    EXPECT_FALSE(a.controlling());
}

// The platform refusing the chords is said once, then quietly on each retry; taking them
// again is said once.
TEST(SwitchChords, ArmingIsLoggedOnItsTransitionsOnly) {
    Harness h;
    auto a = computer(h, "Alpha");
    auto arm = [&](bool fails) {
        auto answers = a->record().capture_answers;
        answers.hotkeys_fail = fails;
        a->record().capture->set_answers(answers);
        a.run([](CoreState& s) -> asio::awaitable<void> {
            core_ns::hotkeys::arm_hotkeys(s);
            co_return;
        });
    };
    Capture cap(Level::debug);
    for (const bool fails : {true, true, true, false, false, true}) arm(fails);
    auto lines = [&](Level level, std::string_view text) {
        std::size_t n = 0;
        for (const auto& e : cap.find(hotkeys_target, text)) n += e.level == level ? 1 : 0;
        return n;
    };
    EXPECT_EQ(lines(Level::warn, "switch hotkeys not armed (will keep retrying): "), 2u);
    EXPECT_EQ(lines(Level::debug, "switch hotkeys still not armed: "), 2u);
    EXPECT_EQ(lines(Level::info, "switch/lock chords armed in the platform tap"), 1u);
    EXPECT_FALSE(a.read<bool>([](CoreState& s) { return s.input.control.hotkeys_ok; })) << "retried until it succeeds";
}

// ------------------------------------------------------------------ three computers

// Alpha | Bravo | Charlie left to right, with a computer above Alpha that is placed but has
// not passed the pairing gate: it takes no number and is sent nothing.
TEST(SwitchChords, TwoThenThreeThenThreeTakesBravoMovesToCharlieAndReturnsHome) {
    Capture cap(Level::info);
    // Declared before the harness: the cores write here until they have stopped.
    std::mutex mutex;
    std::map<std::string, std::vector<qc::Packet>> arrived;  // what Bravo's and Charlie's cores were handed
    Harness h;
    auto recording = [&](std::string who) {
        return [&, who](CoreOptions& o) {
            o.handlers.event = [&, who](CoreState& s, core_ns::events::CoreEvent e) -> asio::awaitable<void> {
                if (const auto* pp = e.get_if<core_ns::events::PeerPacket>())
                    if (is_input(pp->packet)) {
                        std::lock_guard lock(mutex);
                        arrived[who].push_back(pp->packet);
                    }
                co_await core_ns::events::handle_event(s, std::move(e));
            };
        };
    };
    auto kinds = [&](const std::string& who) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& p : arrived[who]) out.emplace_back(qc::packet_kind_name(static_cast<std::uint8_t>(p.kind())));
        return out;
    };
    auto a = computer(h, "Alpha");
    auto b = computer(h, "Bravo", recording("b"));
    auto c = computer(h, "Charlie", recording("c"));
    pair(h, a, b);
    pair(h, a, c);
    auto stranger = unpaired_fake(h, a, "Stranger");
    a.arrange({{a.party.uuid, screen},
               {b.party.uuid, right_of_screen},
               {c.party.uuid, {3840, 0, 1920, 1080}},
               {stranger.party.uuid, {0, -1080, 1920, 1080}}});

    // Local: the platform's chord tap reports Ctrl+Alt+2.
    a.emit(ce::Chord{hk::SwitchTo{2}});
    ASSERT_TRUE(eventually([&] { return a.controlled_peer() == b.party.uuid; }));
    EXPECT_TRUE(cap.contains(hotkeys_target, fmt::format("switch chord — taking control target={} edge=Right",
                                                         b.party.uuid.to_string())));
    EXPECT_TRUE(a.read<bool>([](CoreState& s) { return s.input.control.local_mods.ctrl && s.input.control.local_mods.alt; }))
        << "the chord's keys are still down";

    // While controlling: Ctrl+Alt+L goes to Bravo, Ctrl+Alt+4 finds nobody, Ctrl+Alt+3 retargets.
    a.emit(key(15, true));
    a.emit(key(15, false));
    a.emit(key(33, true));
    a.emit(key(33, false));
    a.settle();
    EXPECT_TRUE(cap.contains(hotkeys_target, "switch chord — no such connected device n=4 candidates=2"));
    EXPECT_FALSE(a.read<bool>([](CoreState& s) { return s.input.control.input_locked; }));
    a.emit(key(32, true));
    ASSERT_TRUE(eventually([&] { return a.controlled_peer() == c.party.uuid; }));
    EXPECT_TRUE(cap.contains(hotkeys_target, fmt::format("switch chord — retargeting current={} target={}",
                                                         b.party.uuid.to_string(), c.party.uuid.to_string())));
    a.emit(key(32, false));
    a.emit(key(32, true));
    ASSERT_TRUE(eventually([&] { return !a.controlling(); }));
    EXPECT_TRUE(cap.contains(hotkeys_target, "switch chord — already controlling that machine, returning home n=3"));

    // Back home, Alpha's own user holds the focus again and says so to every peer.
    ASSERT_TRUE(eventually([&] { return kinds("b").size() >= 4 && kinds("c").size() >= 3; }));
    // What comes after depends on when the peers' own Focus reports reach Alpha.
    auto first = [&](const std::string& who, std::size_t n) {
        auto k = kinds(who);
        k.resize(std::min(k.size(), n));
        return k;
    };
    EXPECT_EQ(first("b", 4), (std::vector<std::string>{"EdgeEnter", "InputLockToggle", "EdgeLeave", "Focus"}));
    EXPECT_EQ(first("c", 3), (std::vector<std::string>{"EdgeEnter", "EdgeLeave", "Focus"}));
    std::lock_guard lock(mutex);
    const auto& to_b = arrived["b"];
    const auto& to_c = arrived["c"];
    // Bravo entered through Alpha's right side at the middle of the stretch it covers;
    // Charlie, touching no side of Alpha, through the side facing it at 0.5.
    EXPECT_EQ(to_b[0].get_if<pk::EdgeEnter>()->edge, qc::Edge::Right);
    EXPECT_DOUBLE_EQ(to_b[0].get_if<pk::EdgeEnter>()->position, 0.5);
    EXPECT_DOUBLE_EQ(to_b[2].get_if<pk::EdgeLeave>()->position, 0.5);
    EXPECT_EQ(to_c[0].get_if<pk::EdgeEnter>()->edge, qc::Edge::Right);
    // One counter numbers everything Alpha sent, in the order sent.
    const std::vector<std::uint64_t> order{seq_of(to_b[0]), seq_of(to_b[1]), seq_of(to_b[2]), seq_of(to_c[0]),
                                           seq_of(to_c[1])};
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());

    while (auto p = next_packet(*stranger.wire, 300ms))
        EXPECT_FALSE(is_input(*p)) << "the unpaired peer was sent "
                                   << qc::packet_kind_name(static_cast<std::uint8_t>(p->kind()));
}

// ------------------------------------------------------------------ Ctrl double-tap

TEST(Forwarding, TwoCtrlPressesWithin400msBringControlHome) {
    struct Case {
        const char* name;
        std::chrono::milliseconds gap;
        bool letter_between;
        bool ends;
    };
    for (const Case c : {Case{"400 ms apart", 400ms, false, true}, Case{"401 ms apart", 401ms, false, false},
                         Case{"a letter between", 100ms, true, false}}) {
        SCOPED_TRACE(c.name);
        Capture cap(Level::info);
        Controlling f;
        f.a.emit(mod(ModifierKind::Ctrl, true));
        f.a.emit(mod(ModifierKind::Ctrl, false));
        if (c.letter_between) {
            f.a.emit(key(4, true));
            f.a.emit(key(4, false));
        }
        f.a.settle();
        f.advance(c.gap);
        f.a.emit(mod(ModifierKind::Ctrl, true));
        f.a.settle();
        EXPECT_EQ(f.a.controlling(), !c.ends);
        EXPECT_EQ(cap.find(keyboard_target, "escape hotkey — releasing remote control").size(), c.ends ? 1u : 0u);
        std::optional<pk::EdgeLeave> leave;
        while (auto p = next_packet(*f.b.wire, c.ends ? 2000ms : 200ms))
            if (const auto* l = p->get_if<pk::EdgeLeave>()) {
                leave = *l;
                break;
            }
        EXPECT_EQ(leave.has_value(), c.ends);
    }
}

TEST(Forwarding, CaptureLostBringsControlHomeAndLaterInputIsDropped) {
    Capture cap(Level::warn);
    Controlling f;
    f.a.emit(ce::CaptureLost{});
    ASSERT_TRUE(eventually([&] { return !f.a.controlling(); }));
    EXPECT_TRUE(cap.contains(keyboard_target, "capture deactivated by the OS — releasing remote control"));
    EXPECT_EQ(only<pk::EdgeLeave>(f.take()).size(), 1u);
    // The capture has stopped; whatever it still delivers is not sent.
    f.a->capture.try_send(platform::input::CaptureEvent{ce::Input{key(4, true)}});
    f.a->capture.try_send(platform::input::CaptureEvent{ce::Input{ev::Motion{5, 5}}});
    EXPECT_TRUE(f.take().empty());
}

// ------------------------------------------------------------------ held keys

// While keys are held at the peer it hears which, every 150 ms; a change of target drops
// the list, so the new target never hears of keys held elsewhere.
TEST(HeldKeys, AreReportedEvery150msWhileHeldAndDroppedWithTheTarget) {
    Controlling f;
    auto g = paired_fake(f.h, f.a, "Gamma");
    f.a.arrange({{f.a.party.uuid, screen}, {f.b.party.uuid, right_of_screen}, {g.party.uuid, {-1920, 0, 1920, 1080}}});
    f.a.emit(key(4, true));
    f.a.emit(key(225, true));  // a modifier is not listed
    f.a.emit(key(5, true));
    (void)f.take();

    // Ticks every 10 ms for 600 ms: which ones carried a report, and what it listed.
    auto reports = [&](const FakePeer& peer, int ticks) {
        std::vector<std::pair<int, std::vector<std::uint32_t>>> out;
        for (int i = 1; i <= ticks; ++i) {
            f.a.settle();  // before the clock moves: the loop's own tick may come first
            f.a->clock().advance(10ms);
            f.a.tick();
            for (const auto& held : only<pk::InputHeld>(peer.take(f.a))) out.emplace_back(i, held.keys);
        }
        return out;
    };
    const auto first = reports(f.b, 60);
    ASSERT_EQ(first.size(), 4u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].first, 1 + 15 * static_cast<int>(i)) << "report " << i;
        EXPECT_EQ(first[i].second, (std::vector<std::uint32_t>{4, 5}));
    }
    f.a.emit(key(4, false));
    const auto after_release = reports(f.b, 20);
    ASSERT_FALSE(after_release.empty());
    EXPECT_EQ(after_release[0].second, (std::vector<std::uint32_t>{5}));

    // Ctrl+Alt+2 (Gamma comes first in reading order) moves control while 5 is still down.
    f.a.emit(mod(ModifierKind::Ctrl, true));
    f.a.emit(mod(ModifierKind::Alt, true));
    f.a.emit(key(31, true));
    ASSERT_TRUE(eventually([&] { return f.a.controlled_peer() == g.party.uuid; }));
    (void)g.take(f.a);
    EXPECT_TRUE(reports(g, 20).empty()) << "keys held at Beta are not Gamma's";
    EXPECT_TRUE(reports(f.b, 20).empty());
    f.a.emit(key(6, true));
    const auto at_gamma = reports(g, 1);
    ASSERT_EQ(at_gamma.size(), 1u);
    EXPECT_EQ(at_gamma[0].second, (std::vector<std::uint32_t>{6}));

    // Released everywhere: no more reports.
    f.a.emit(key(6, false));
    f.a.emit(key(5, false));
    EXPECT_TRUE(reports(g, 20).empty());
}

// Seventeen keys held: the report lists the first sixteen; releasing one makes room.
TEST(HeldKeys, ListAtMostSixteen) {
    Controlling f;
    for (std::uint32_t k = 4; k < 4 + 17; ++k) f.a.emit(key(k, true));
    (void)f.take();
    f.a->clock().advance(10ms);
    f.a.tick();
    auto held = only<pk::InputHeld>(f.take());
    ASSERT_EQ(held.size(), 1u);
    ASSERT_EQ(held[0].keys.size(), 16u);
    EXPECT_EQ(held[0].keys.back(), 19u);
    f.a.emit(key(10, false));
    f.a.emit(key(20, true));  // pressed again: now there is room
    f.a.settle();
    f.a->clock().advance(150ms);
    f.a.tick();
    held = only<pk::InputHeld>(f.take());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].keys.size(), 16u);
    EXPECT_EQ(held[0].keys.back(), 20u);
    EXPECT_EQ(std::count(held[0].keys.begin(), held[0].keys.end(), 10u), 0);
}

}  // namespace
}  // namespace quillomare::testing::forwarding_flow_test
