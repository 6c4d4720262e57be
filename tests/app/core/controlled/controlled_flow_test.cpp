// Being controlled, on harness cores over real loopback sessions with sim desktops: two
// and three real cores handing the pointer and keys between them, and a peer the test
// plays itself for the packets no real core would send (old numbers, bad numbers, a
// peer that vanishes mid-span).

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/core/controlled/inbound_apply_input.h"
#include "app/core/controlled/hold_guard.h"
#include "app/harness/computers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace quillomare::testing::controlled_flow_test {
namespace {

using namespace std::chrono_literals;
namespace qc = quillomare::core;
namespace pk = quillomare::core::packet;
namespace ev = platform::input::input_event;
using core_ns::CoreState;
using platform::input::Point;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

constexpr std::string_view inbound_target = "quillomare_app::core::inbound";
constexpr std::string_view hold_guard_target = "quillomare_app::core::hold_guard";
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

const qc::Place left_place{0, 0, 1920, 1080};
const qc::Place middle_place{1920, 0, 1920, 1080};
const qc::Place right_place{3840, 0, 1920, 1080};

ev::Key key(std::uint32_t usage, bool pressed) { return ev::Key{usage, 0, pressed}; }

bool has(const std::vector<std::uint32_t>& v, std::uint32_t x) { return std::ranges::find(v, x) != v.end(); }

std::size_t count_calls(TestCore& c, std::string_view call) {
    return static_cast<std::size_t>(std::ranges::count(c.platform_calls().calls(), std::string(call)));
}

qc::DeviceSettings unit_pointer() {
    qc::DeviceSettings d;
    d.pointer_gain = 1.0;
    d.pointer_accel = 1.0;
    return d;
}

void no_flush_wait(CoreOptions& o) { o.env["QUILLOMARE_MOVE_INTERVAL_MS"] = "0"; }

// Waits until `c` has the arrangement `a` committed (adopted from A's LayoutSync).
void wait_for_layout(const Computer& c, std::size_t places) {
    ASSERT_TRUE(eventually([&] {
        return c.read<std::size_t>([](CoreState& s) { return s.settings.layout.places.size(); }) == places;
    }));
}

// ------------------------------------------------------------------ two real cores

// Alpha on the left controls Bravo on the right: every step goes over a real session
// into Bravo's core and onto its sim desktop.
struct TwoComputers {
    Harness h;
    Computer a, b;

    TwoComputers() {
        a = computer(h, "Alpha", no_flush_wait);
        b = computer(h, "Bravo", no_flush_wait);
        pair(h, a, b);
        a.arrange({{a.party.uuid, left_place}, {b.party.uuid, middle_place}});
        wait_for_layout(b, 2);
    }
    void pointer(qc::DeviceSettings d) const {
        a.run([d, peer = b.party.uuid](CoreState& s) -> asio::awaitable<void> {
            s.settings.devices[peer.to_string()] = d;
            co_return;
        });
    }
    void cross() const {
        a.tick_at(960, 540);
        a.tick_at(1919, 540);
        ASSERT_EQ(a.controlled_peer(), b.party.uuid);
        ASSERT_TRUE(eventually([&] { return b.controller() == a.party.uuid; }));
    }
};

TEST(BeingControlled, TheCursorArrivesMovesTypesAndCrossesBack) {
    Capture cap(Level::info);
    TwoComputers f;
    f.pointer(unit_pointer());
    f.cross();
    EXPECT_EQ(f.b.cursor(), (Point{12, 540})) << "12 px inside Bravo's left side, halfway down";
    EXPECT_TRUE(cap.contains(inbound_target, "now controlled by remote"));

    // Motion with unit gain lands as it was made; the default curve makes it 1.5 times.
    f.a.emit(ev::Motion{30, 0});
    ASSERT_TRUE(eventually([&] { return f.b.cursor() == Point{42, 540}; }));
    f.pointer(qc::DeviceSettings{});
    f.a->advance(100ms);
    f.a.emit(ev::Motion{10, 0});  // 10 px over 50 ms and more: slow, the gain alone
    ASSERT_TRUE(eventually([&] { return f.b.cursor() == Point{57, 540}; }));
    f.pointer(unit_pointer());

    // A key lands as the same HID usage, and is let go again.
    f.a.emit(key(4, true));
    ASSERT_TRUE(eventually([&] { return has(f.b.held_keys(), 4); }));
    EXPECT_EQ(count_calls(*f.b, "inject.key 4 0 true"), 1u);
    f.a.emit(key(4, false));
    ASSERT_TRUE(eventually([&] { return f.b.held_keys().empty(); }));

    // Pushed past Bravo's left side the pointer goes home to Alpha's right side at the
    // same height, and neither span stays open.
    f.a.emit(ev::Motion{-60, 0});
    ASSERT_TRUE(eventually([&] { return !f.a.controlling(); }));
    ASSERT_TRUE(eventually([&] { return f.a.cursor() == Point{1908, 540}; }));
    EXPECT_EQ(f.b.controller(), std::nullopt);
    EXPECT_TRUE(f.a->platform_calls().contains("capture.stop_capture_at 1908 540"));
    {
        // The pointer is put there right as the capture lets go, before the rest of the
        // return: moves the person makes at home in between are not undone by it.
        const auto calls = f.a->platform_calls().calls();
        const auto stop = std::find(calls.begin(), calls.end(), "capture.stop_capture_at 1908 540");
        ASSERT_NE(stop, calls.end());
        ASSERT_NE(stop + 1, calls.end());
        EXPECT_EQ(*(stop + 1), "inject.move_to 1908 540");
    }
    EXPECT_TRUE(cap.contains(inbound_target, "cursor crossed back — control returned"));
    EXPECT_EQ(f.b.cursor(), (Point{57, 540})) << "the move that left is not injected";
}

// Alpha, Bravo and Charlie left to right: Bravo's right side hands Alpha's control on to
// Charlie, whose cursor arrives on its left side.
TEST(BeingControlled, TheFarSideHandsControlOnToTheThirdComputer) {
    Capture cap(Level::info);
    Harness h;
    auto a = computer(h, "Alpha", no_flush_wait);
    auto b = computer(h, "Bravo", no_flush_wait);
    auto c = computer(h, "Charlie", no_flush_wait);
    pair(h, a, b);
    pair(h, b, c);
    pair(h, a, c);
    a.arrange({{a.party.uuid, left_place}, {b.party.uuid, middle_place}, {c.party.uuid, right_place}});
    wait_for_layout(b, 3);
    wait_for_layout(c, 3);
    for (const auto& peer : {b.party.uuid, c.party.uuid})
        a.run([peer](CoreState& s) -> asio::awaitable<void> {
            s.settings.devices[peer.to_string()] = unit_pointer();
            co_return;
        });

    a.tick_at(960, 540);
    a.tick_at(1919, 540);
    ASSERT_TRUE(eventually([&] { return b.controller() == a.party.uuid; }));
    a.emit(ev::Motion{1910, 0});  // from x 12 to past 1920
    ASSERT_TRUE(eventually([&] { return c.controller() == a.party.uuid; }));
    EXPECT_EQ(a.controlled_peer(), c.party.uuid);
    EXPECT_EQ(b.controller(), std::nullopt);
    EXPECT_EQ(c.cursor(), (Point{12, 540}));
    EXPECT_TRUE(cap.contains(inbound_target, "cursor crossed toward a third machine — handing off"));

    // Charlie now takes Alpha's keys; Bravo none.
    a.emit(key(5, true));
    ASSERT_TRUE(eventually([&] { return has(c.held_keys(), 5); }));
    EXPECT_TRUE(b.held_keys().empty());
}

// ------------------------------------------------------------------ a peer the test plays

// Bravo, a real core, and the fake Alpha on its left, which the test speaks for.
struct FakeController {
    Harness h;
    Computer b;
    FakePeer a;
    std::uint64_t seq = 0;

    explicit FakeController(std::function<void(CoreOptions&)> tune = {},
                            std::vector<platform::input::ScreenRect> screens = {{0, 0, 1920, 1080}}) {
        b = computer(h, "Bravo", std::move(tune), std::move(screens));
        a = paired_fake(h, b, "Alpha");
        b.arrange({{a.party.uuid, left_place}, {b.party.uuid, middle_place}});
    }
    void send(qc::Packet p) const { a.send(std::move(p)); }
    void enter() {
        send(qc::Packet{pk::EdgeEnter{++seq, qc::Edge::Right, 0.5}});
        ASSERT_TRUE(eventually([&] { return b.controller() == a.party.uuid; }));
    }
    void press(std::uint32_t usage) { send(qc::Packet{pk::KeyDown{++seq, usage, 0}}); }
    void release(std::uint32_t usage) { send(qc::Packet{pk::KeyUp{++seq, usage, 0}}); }
    // Waits until Bravo logged injecting `call` `times` times.
    bool injected(std::string_view call, std::size_t times = 1) const {
        return eventually([&] { return count_calls(*b, call) >= times; });
    }
    // Waits until Bravo has handled everything the fake sent so far: a still move sent
    // behind it, once seen injected, marks that point (it leaves keys and repeats alone).
    // Not right after a move: Bravo's loop would sum the two into one.
    void handled() {
        const auto before = count_calls(*b, "inject.move_by 0 0");
        send(qc::Packet{pk::MouseMove{++seq, 0, 0}});
        ASSERT_TRUE(injected("inject.move_by 0 0", before + 1));
    }
    std::vector<qc::Packet> from_bravo() const { return a.take(b); }
};

// Numbers at or below the last one accepted on a session are old; a new session starts
// again from nothing. The held-keys report carries no checked number.
TEST(InboundSequence, OldAndRepeatedNumbersAreDroppedUntilANewSession) {
    Capture cap(Level::debug);
    FakeController f;
    f.enter();
    f.send(qc::Packet{pk::KeyDown{7, 4, 0}});
    f.send(qc::Packet{pk::KeyDown{5, 5, 0}});
    f.send(qc::Packet{pk::KeyDown{7, 6, 0}});
    f.send(qc::Packet{pk::KeyDown{8, 7, 0}});
    ASSERT_TRUE(f.injected("inject.key 7 0 true"));
    EXPECT_EQ(count_calls(*f.b, "inject.key 4 0 true"), 1u);
    EXPECT_EQ(count_calls(*f.b, "inject.key 5 0 true"), 0u) << "5 after 7";
    EXPECT_EQ(count_calls(*f.b, "inject.key 6 0 true"), 0u) << "7 again";
    EXPECT_TRUE(cap.contains(inbound_target, "dropping stale/duplicate input packet"));
    // The held-keys report is not checked: an old number still lets go of 4 and 7.
    f.send(qc::Packet{pk::InputHeld{1, {}}});
    EXPECT_TRUE(eventually([&] { return f.b.held_keys().empty(); }));

    reconnect(f.h, f.b, f.a);
    f.send(qc::Packet{pk::EdgeEnter{1, qc::Edge::Right, 0.5}});
    f.send(qc::Packet{pk::KeyDown{2, 9, 0}});
    EXPECT_TRUE(f.injected("inject.key 9 0 true")) << "the new session's numbers start again";
}

// An entry from a second peer or into a computer that controls another is sent back where
// it came from; a computer without screens sends it back and says why.
TEST(EdgeEnter, BouncesWhenTheComputerCannotTakeThePointer) {
    struct Case {
        const char* name;
        bool other_controller;
        bool no_screens;
        const char* log;
    };
    for (const auto& c : {Case{"a second controller", true, false, "already in a control chain — bouncing EdgeEnter"},
                          Case{"no screens", false, true, "no display to arrive on (0)"}}) {
        SCOPED_TRACE(c.name);
        Capture cap(Level::info);
        FakeController f({}, c.no_screens ? std::vector<platform::input::ScreenRect>{}
                                          : std::vector<platform::input::ScreenRect>{{0, 0, 1920, 1080}});
        std::optional<FakePeer> first;
        if (c.other_controller) {
            first = paired_fake(f.h, f.b, "Charlie");
            first->send(qc::Packet{pk::EdgeEnter{1, qc::Edge::Right, 0.5}});
            ASSERT_TRUE(eventually([&] { return f.b.controller() == first->party.uuid; }));
        }
        f.send(qc::Packet{pk::EdgeEnter{1, qc::Edge::Right, 0.25}});
        const auto back = wait_for_packet<pk::EdgeLeave>(*f.a.wire);
        ASSERT_TRUE(back);
        EXPECT_DOUBLE_EQ(back->position, 0.25);
        EXPECT_TRUE(cap.contains(inbound_target, c.log));
        EXPECT_EQ(f.b.controller(), first ? std::optional{first->party.uuid} : std::nullopt);
    }
}

// A position that is not a number counts as the middle; motion that is not a number is
// never applied; a wheel step is capped at 30 notches.
TEST(BadInput, NumbersThatAreNotFiniteAndOversizedValuesAreBounded) {
    FakeController f;
    f.send(qc::Packet{pk::EdgeEnter{++f.seq, qc::Edge::Right, nan}});
    ASSERT_TRUE(eventually([&] { return f.b.controller() == f.a.party.uuid; }));
    EXPECT_EQ(f.b.cursor(), (Point{12, 540}));

    f.send(qc::Packet{pk::MouseMove{++f.seq, nan, 3}});
    f.send(qc::Packet{pk::MouseMove{++f.seq, 3, std::numeric_limits<double>::infinity()}});
    f.send(qc::Packet{pk::MouseWarp{++f.seq, nan, 10}});
    f.send(qc::Packet{pk::Scroll{++f.seq, 0, nan}});
    f.send(qc::Packet{pk::MouseMove{++f.seq, 2, 1}});
    ASSERT_TRUE(eventually([&] { return f.b.cursor() == Point{14, 541}; })) << "only the finite move";
    const auto calls = f.b->platform_calls().calls();
    EXPECT_EQ(std::ranges::count_if(calls, [](const std::string& s) { return s.starts_with("inject.move_by"); }), 1);
    EXPECT_EQ(std::ranges::count_if(calls, [](const std::string& s) { return s.starts_with("inject.scroll"); }), 0);

    // A bad move among good ones costs only itself, however Bravo's loop groups them.
    f.send(qc::Packet{pk::MouseMove{++f.seq, 1, 0}});
    f.send(qc::Packet{pk::MouseMove{++f.seq, nan, 0}});
    f.send(qc::Packet{pk::MouseMove{++f.seq, 1, 0}});
    ASSERT_TRUE(eventually([&] { return f.b.cursor() == Point{16, 541}; }));

    f.send(qc::Packet{pk::Scroll{++f.seq, 15, -1e9}});
    ASSERT_TRUE(f.injected("inject.scroll 15 -450"));
    f.send(qc::Packet{pk::KeyDown{++f.seq, 1000, 0}});
    f.handled();
    EXPECT_EQ(count_calls(*f.b, "inject.key 1000 0 true"), 0u) << "no keyboard has usage 1000";
}

// Typed text is 1 to 32 printable bytes; Ctrl held here is let go before it is typed.
TEST(RemoteKeys, TextIsCheckedAndTypedWithoutCtrl) {
    struct Case {
        std::string text;
        bool typed;
    };
    FakeController f;
    f.enter();
    f.send(qc::Packet{pk::KeyDown{++f.seq, 224, 0b1}});  // left Ctrl held
    ASSERT_TRUE(f.injected("inject.key 224 1 true"));
    f.send(qc::Packet{pk::KeyText{++f.seq, 8, "é"}});
    ASSERT_TRUE(f.injected("inject.text é"));
    const auto calls = f.b->platform_calls().calls();
    const auto ctrl_up = std::ranges::find(calls, std::string("inject.key 224 0 false"));
    ASSERT_NE(ctrl_up, calls.end()) << "Ctrl let go";
    EXPECT_LT(ctrl_up - calls.begin(), std::ranges::find(calls, std::string("inject.text é")) - calls.begin());

    for (const auto& c : {Case{"a\tb", false}, Case{"", false}, Case{std::string(33, 'x'), false},
                          Case{std::string(32, 'x'), true}, Case{"\xc3", false}, Case{"\xc2\x85", false}}) {
        f.send(qc::Packet{pk::KeyText{++f.seq, 4, c.text}});
        f.handled();
        EXPECT_EQ(count_calls(*f.b, "inject.text " + c.text), c.typed ? 1u : 0u) << c.text.size() << " bytes";
    }

    // Shift alone changes only the mask: no key is pressed for it beyond the modifier.
    f.send(qc::Packet{pk::KeyDown{++f.seq, 225, 0b10}});
    f.handled();
    EXPECT_EQ(count_calls(*f.b, "inject.key 225 2 true"), 1u);
}

// A key that is pressed here is released when its press is not confirmed in time (after
// 341 ms, not at 340); where the platform does not repeat keys the core repeats a held one
// every 33 ms from 500 ms on.
TEST(KeyTimers, StallGuardAndRepeatBoundaries) {
    Capture cap(Level::info);
    FakeController f;
    f.enter();
    f.press(4);
    ASSERT_TRUE(f.injected("inject.key 4 0 true"));
    f.b->advance(340ms);
    f.b.tick();
    EXPECT_TRUE(has(f.b.held_keys(), 4)) << "at 340 ms";
    f.b->advance(1ms);
    f.b.tick();
    EXPECT_FALSE(has(f.b.held_keys(), 4)) << "past 340 ms";
    EXPECT_TRUE(cap.contains(hold_guard_target, "injected key unconfirmed past the stall guard"));
    // Confirmed after all: pressed again.
    f.send(qc::Packet{pk::InputHeld{0, {4}}});
    ASSERT_TRUE(f.injected("inject.key 4 0 true", 2));
    EXPECT_TRUE(cap.contains(hold_guard_target, "held key re-confirmed after a stall — re-pressing"));
    f.release(4);
    ASSERT_TRUE(f.injected("inject.key 4 0 false", 2));

    // Repeat, with the press confirmed every 150 ms as its controller would.
    f.press(5);
    ASSERT_TRUE(f.injected("inject.key 5 0 true"));
    auto confirm_and_tick = [&](std::chrono::milliseconds by) {
        f.send(qc::Packet{pk::InputHeld{0, {5}}});
        f.handled();
        f.b->advance(by);
        f.b.tick();
    };
    confirm_and_tick(150ms);
    confirm_and_tick(150ms);
    confirm_and_tick(150ms);
    confirm_and_tick(49ms);  // 499 ms
    EXPECT_EQ(count_calls(*f.b, "inject.key 5 0 true"), 1u);
    confirm_and_tick(1ms);  // 500 ms
    EXPECT_EQ(count_calls(*f.b, "inject.key 5 0 true"), 2u);
    confirm_and_tick(32ms);
    EXPECT_EQ(count_calls(*f.b, "inject.key 5 0 true"), 2u);
    confirm_and_tick(1ms);  // 533 ms
    EXPECT_EQ(count_calls(*f.b, "inject.key 5 0 true"), 3u);
    f.release(5);
    f.handled();
    f.b->advance(100ms);
    f.b.tick();
    EXPECT_EQ(count_calls(*f.b, "inject.key 5 0 true"), 3u) << "released: no more repeats";
}

TEST(KeyTimers, APlatformThatRepeatsKeysItselfGetsNoRepeatFromTheCore) {
    FakeController f([](CoreOptions&) {});
    f.b->record().injector->set_answers({.guards_stuck_keys = true});
    f.enter();
    f.press(5);
    ASSERT_TRUE(f.injected("inject.key 5 0 true"));
    for (int i = 0; i < 6; ++i) {
        f.send(qc::Packet{pk::InputHeld{0, {5}}});
        f.handled();
        f.b->advance(150ms);
        f.b.tick();
    }
    EXPECT_EQ(count_calls(*f.b, "inject.key 5 0 true"), 1u);
    EXPECT_TRUE(has(f.b.held_keys(), 5));
}

// The held-keys report: a list of more than 16 is ignored, an empty one lets go of every
// key pressed here.
TEST(HoldGuard, OversizedListsAreIgnoredAndAnEmptyOneReleasesEverything) {
    Capture cap(Level::debug);
    FakeController f;
    f.enter();
    f.press(4);
    f.press(5);
    ASSERT_TRUE(f.injected("inject.key 5 0 true"));
    std::vector<std::uint32_t> seventeen;
    for (std::uint32_t k = 30; k < 47; ++k) seventeen.push_back(k);
    f.send(qc::Packet{pk::InputHeld{0, seventeen}});
    f.handled();
    EXPECT_TRUE(cap.contains(hold_guard_target, "oversized InputHeld ignored"));
    EXPECT_TRUE(has(f.b.held_keys(), 4) && has(f.b.held_keys(), 5));
    f.send(qc::Packet{pk::InputHeld{0, {}}});
    ASSERT_TRUE(eventually([&] { return f.b.held_keys().empty(); }));
    EXPECT_TRUE(cap.contains(hold_guard_target, "source no longer holds key — releasing"));
}

// Keys from another source within 800 ms of the last accepted one are refused; a refused
// release still lets go of its key here.
TEST(KeyboardStream, LocalTypingAndAnotherPeersKeysHoldTheStream) {
    struct Case {
        std::chrono::milliseconds since_local_key;
        bool applied;
    };
    for (const auto c : {Case{500ms, false}, Case{900ms, true}}) {
        SCOPED_TRACE(c.since_local_key.count());
        FakeController f;
        f.enter();
        auto answers = f.b->record().capture_answers;
        answers.since_last_key = c.since_local_key;
        f.b->record().capture->set_answers(answers);
        f.press(4);
        f.release(4);
        f.handled();
        f.b->record().capture->set_answers({});
        EXPECT_EQ(count_calls(*f.b, "inject.key 4 0 true"), c.applied ? 1u : 0u);
        EXPECT_TRUE(f.b.held_keys().empty());
    }

    // With keyboard sharing, two peers may type; while Alpha owns the stream Charlie's
    // press is refused and its release only lets go of the letter.
    FakeController f([](CoreOptions& o) { o.settings.share_keyboard = true; });
    auto charlie = paired_fake(f.h, f.b, "Charlie");
    f.send(qc::Packet{pk::KeyDown{++f.seq, 225, 0b10}});  // Alpha holds Shift
    f.send(qc::Packet{pk::KeyDown{++f.seq, 6, 0b10}});
    ASSERT_TRUE(f.injected("inject.key 6 2 true"));
    charlie.send(qc::Packet{pk::KeyDown{1, 7, 0}});
    charlie.send(qc::Packet{pk::KeyUp{2, 6, 0}});  // Charlie lets go of Alpha's letter
    ASSERT_TRUE(f.injected("inject.key 6 0 false"));
    EXPECT_EQ(count_calls(*f.b, "inject.key 7 0 true"), 0u);
    EXPECT_EQ(count_calls(*f.b, "inject.key 225 0 false"), 0u) << "Charlie's mask is not applied";
    f.b->advance(801ms);
    charlie.send(qc::Packet{pk::KeyDown{3, 7, 0}});
    EXPECT_TRUE(f.injected("inject.key 7 0 true")) << "the stream is free again";
}

// While this computer's own user moves its pointer, the controller's pointer input waits
// (a release still goes through) and every peer hears who holds the pointer; once the
// hand has rested for 500 ms the controller's moves apply again.
TEST(BeingControlled, TheLocalHandHoldsRemotePointerInputBackUntilItRests) {
    FakeController f;
    f.enter();
    f.b.run([](CoreState& s) -> asio::awaitable<void> {
        s.input.control.local_hand_tracker.detected_ms = core_ns::now_unix_ms(s);
        co_return;
    });
    f.send(qc::Packet{pk::MouseMove{++f.seq, 10, 0}});
    f.send(qc::Packet{pk::MouseButtonPacket{++f.seq, qc::MouseButton::Left, true, 0}});
    f.send(qc::Packet{pk::MouseButtonPacket{++f.seq, qc::MouseButton::Left, false, 0}});
    const auto held = wait_for_packet<pk::PointerHeld>(*f.a.wire);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->by, f.b.party.uuid);
    ASSERT_TRUE(f.injected("inject.button 0 false"));
    EXPECT_EQ(count_calls(*f.b, "inject.button 0 true"), 0u) << "the press waits for the hand";
    EXPECT_EQ(f.b.cursor(), (Point{12, 540}));

    f.b->advance(501ms);
    f.b.tick();
    const auto released = wait_for_packet<pk::PointerHeld>(*f.a.wire);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->by, std::nullopt);
    f.send(qc::Packet{pk::MouseMove{++f.seq, 5, 0}});
    EXPECT_TRUE(eventually([&] { return f.b.cursor() == Point{17, 540}; }));
}

// A peer whose session ends mid-span leaves nothing pressed here and no span open.
TEST(BeingControlled, APeerThatVanishesLeavesNoKeyHeld) {
    FakeController f;
    f.enter();
    f.press(4);
    f.send(qc::Packet{pk::MouseButtonPacket{++f.seq, qc::MouseButton::Left, true, 0}});
    ASSERT_TRUE(eventually([&] { return has(f.b.held_keys(), 4) && !f.b->record().injector->held_buttons().empty(); }));
    f.a.hang_up();
    ASSERT_TRUE(eventually([&] { return f.b.controller() == std::nullopt; }));
    EXPECT_TRUE(f.b.held_keys().empty());
    EXPECT_TRUE(f.b->record().injector->held_buttons().empty());
}

// A peer that has not passed the pairing gate neither enters nor types.
TEST(BeingControlled, AnUnpairedPeerNeverTakesThePointerOrTypes) {
    Capture cap(Level::debug);
    Harness h;
    auto b = computer(h, "Bravo");
    auto stranger = unpaired_fake(h, b, "Stranger");
    stranger.send(qc::Packet{pk::EdgeEnter{1, qc::Edge::Right, 0.5}});
    stranger.send(qc::Packet{pk::KeyDown{2, 4, 0}});
    ASSERT_TRUE(eventually([&] {
        return cap.find(inbound_target, "packet from a peer that has not passed the pairing gate — dropped").size() == 2;
    }));
    EXPECT_EQ(b.controller(), std::nullopt);
    EXPECT_EQ(count_calls(*b, "inject.key 4 0 true"), 0u);
}

// EdgeLeave from the controlled peer carries its position over into this computer's side.
TEST(EdgeLeave, ThePositionIsCarriedOverToThisComputersSide) {
    Harness h;
    auto a = computer(h, "Alpha", {}, {{0, 0, 1920, 2160}});
    auto b = paired_fake(h, a, "Bravo");
    a.arrange({{a.party.uuid, {0, 0, 1920, 2160}}, {b.party.uuid, {1920, 540, 1920, 1080}}});
    a.tick_at(960, 1080);
    a.tick_at(1919, 1080);
    ASSERT_EQ(a.controlled_peer(), b.party.uuid);
    (void)b.take(a);
    b.send(qc::Packet{pk::EdgeLeave{1, 0.5}});
    ASSERT_TRUE(eventually([&] { return !a.controlling(); }));
    EXPECT_EQ(a.cursor(), (Point{1908, 1080})) << "0.5 x 1080 + 540 of 2160";
}

// A hand-off that names this computer itself, or a computer it has no session with, ends
// control here.
TEST(EdgeHandoff, AnUnreachableTargetBringsControlHome) {
    Capture cap(Level::info);
    Harness h;
    auto a = computer(h, "Alpha");
    auto b = paired_fake(h, a, "Bravo");
    a.arrange({{a.party.uuid, left_place}, {b.party.uuid, middle_place}});
    a.tick_at(960, 540);
    a.tick_at(1919, 540);
    ASSERT_EQ(a.controlled_peer(), b.party.uuid);
    b.send(qc::Packet{pk::EdgeHandoff{1, a.party.uuid, qc::Edge::Right, 0.5}});
    ASSERT_TRUE(eventually([&] { return !a.controlling(); }));
    EXPECT_TRUE(cap.contains(inbound_target, "handoff target unreachable — control comes home"));
}

// The lock toggle of a controller flips this computer's lock; from anyone else nothing.
TEST(InputLockToggle, OnlyTheControllerFlipsTheLock) {
    Capture cap(Level::debug);
    FakeController f;
    auto other = paired_fake(f.h, f.b, "Charlie");
    auto locked = [&] { return f.b.read<bool>([](CoreState& s) { return s.input.control.input_locked; }); };
    f.enter();
    other.send(qc::Packet{pk::InputLockToggle{1}});
    ASSERT_TRUE(eventually([&] {
        return cap.contains(inbound_target, "InputLockToggle ignored — sender does not control us");
    }));
    EXPECT_FALSE(locked());
    f.send(qc::Packet{pk::InputLockToggle{++f.seq}});
    ASSERT_TRUE(eventually(locked));
    // Locked, a move over the left side is injected and does not cross.
    f.send(qc::Packet{pk::MouseMove{++f.seq, -40, 0}});
    ASSERT_TRUE(eventually([&] { return f.b.cursor() == Point{0, 540}; }));
    EXPECT_EQ(f.b.controller(), f.a.party.uuid);
}

// The receiver of an extended display shows or hides its statistics as the peer asks in
// its Features; nobody else is told.
TEST(Features, TheExtendReceiverFollowsThePeersStatisticsWish) {
    FakeController f;
    auto hidden = [&] {
        std::vector<bool> out;
        for (const auto& m : ui_of<core_ns::lifecycle::ui::ReceiverStatsHidden>(*f.b)) out.push_back(m.hidden);
        return out;
    };
    f.send(qc::Packet{pk::Features{{"pref:hide-stats-overlay"}}});
    ASSERT_TRUE(eventually([&] {
        return f.b.read<bool>([peer = f.a.party.uuid](CoreState& s) {
            auto it = s.pairing.peer_caps.find(peer);
            return it != s.pairing.peer_caps.end() && it->second == std::vector<std::string>{"pref:hide-stats-overlay"};
        });
    }));
    EXPECT_TRUE(hidden().empty()) << "no extended display yet";
    f.b.run([peer = f.a.party.uuid](CoreState& s) -> asio::awaitable<void> {
        s.extend.emplace(peer, core_ns::ExtendRole::Receiver, s.clock->now(), s.clock->now());
        s.extend->video_started = true;  // receiving, its video running
        co_return;
    });
    f.send(qc::Packet{pk::Features{{"pref:hide-stats-overlay"}}});
    f.send(qc::Packet{pk::Features{{}}});
    ASSERT_TRUE(eventually([&] { return hidden().size() == 2; }));
    EXPECT_EQ(hidden(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace quillomare::testing::controlled_flow_test
