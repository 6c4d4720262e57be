// The input lock, the focus and the follow-focus keyboard, on harness cores with sim
// desktops and hand-driven clocks, with peers the test plays and reads.

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/core/input/control.h"
#include "app/core/base/command.h"
#include "app/core/loop/housekeeping.h"
#include "app/harness/computers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillomare::testing::focus_flow_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
namespace qc = quillomare::core;
namespace pk = quillomare::core::packet;
namespace ev = platform::input::input_event;
namespace ce = platform::input::capture_event;
namespace hk = platform::input::hotkey_action;
using core_ns::CoreState;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

constexpr std::string_view focus_hotkeys_log = "quillomare_app::core::hotkeys";
constexpr std::string_view focus_control_log = "quillomare_app::core::control";
constexpr std::string_view focus_keyboard_log = "quillomare_app::core::keyboard";

const qc::Place focus_home{0, 0, 1920, 1080};
const qc::Place focus_right{1920, 0, 1920, 1080};
const qc::Place focus_below{0, 1080, 1920, 1080};

void share_keys(CoreOptions& o) { o.settings.share_keyboard = true; }

bool focus_held(const Computer& c) {
    return c.read<bool>([](CoreState& s) { return s.input.control.focus_held; });
}

std::size_t notes_with(TestCore& c, std::string_view body) {
    const auto notes = c.record().notes();
    return static_cast<std::size_t>(std::ranges::count_if(notes, [&](const auto& n) { return n.second == body; }));
}

// A key typed here while forwarding, as the platform hands it over.
void forwarded(const Computer& c, std::uint32_t usage, bool pressed) {
    c->record().capture->emit(ce::ForwardedKey{ev::Key{usage, 0, pressed}});
    c.settle();
}

// The key packets among `packets`, as "down 4 mask 2" / "up 4 mask 0", with their numbers.
struct KeyPacket {
    std::string text;
    std::uint64_t seq = 0;
};
std::vector<KeyPacket> key_packets(const std::vector<qc::Packet>& packets) {
    std::vector<KeyPacket> out;
    for (const auto& p : packets) {
        if (const auto* d = p.get_if<pk::KeyDown>())
            out.push_back({"down " + std::to_string(d->keycode) + " mask " + std::to_string(d->modifiers), d->seq});
        if (const auto* u = p.get_if<pk::KeyUp>())
            out.push_back({"up " + std::to_string(u->keycode) + " mask " + std::to_string(u->modifiers), u->seq});
    }
    return out;
}
std::vector<std::string> texts(const std::vector<KeyPacket>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(k.text);
    return out;
}

// ------------------------------------------------------------------ the input lock

// The chord, the tray and the window all set one lock: asking for the state it already
// has changes nothing and tells nobody.
TEST(InputLock, TheChordTheTrayAndTheWindowEndInOneState) {
    Capture cap(Level::info);
    Harness h;
    auto a = computer(h, "Alpha");
    auto locked = [&] { return a.read<bool>([](CoreState& s) { return s.input.control.input_locked; }); };
    auto lock_messages = [&] {
        std::vector<bool> out;
        for (const auto& m : ui_of<ui::InputLocked>(*a)) out.push_back(m.locked);
        return out;
    };

    a->record().capture->emit(ce::Chord{hk::ToggleLock{}});  // the chord
    ASSERT_TRUE(eventually(locked));
    a->commands.send(cmd::SetInputLock{true});  // the tray, which still showed it unlocked
    a->commands.send(cmd::SetInputLock{true});  // the window
    a.settle();
    EXPECT_TRUE(locked());
    EXPECT_EQ(notes_with(*a, "Input locked to this screen — Ctrl+Alt+L to unlock"), 1u);
    EXPECT_EQ(lock_messages(), (std::vector<bool>{true}));

    a->commands.send(cmd::SetInputLock{false});
    a->commands.send(cmd::SetInputLock{false});
    ASSERT_TRUE(eventually([&] { return !locked(); }));
    a->record().capture->emit(ce::Chord{hk::ToggleLock{}});
    ASSERT_TRUE(eventually(locked));
    a.settle();
    EXPECT_EQ(notes_with(*a, "Input unlocked"), 1u);
    EXPECT_EQ(notes_with(*a, "Input locked to this screen — Ctrl+Alt+L to unlock"), 2u);
    EXPECT_EQ(lock_messages(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(cap.find(focus_hotkeys_log, "input lock toggled").size(), 3u);
}

// ------------------------------------------------------------------ the focus

// Alpha with two fake peers, Beta on its right and Gamma below it.
struct TwoNeighbours {
    Harness h;
    Computer a;
    FakePeer beta, gamma;

    explicit TwoNeighbours(std::function<void(CoreOptions&)> tune = {}) {
        a = computer(h, "Alpha", std::move(tune));
        beta = paired_fake(h, a, "Beta");
        gamma = paired_fake(h, a, "Gamma");
        a.arrange({{a.party.uuid, focus_home}, {beta.party.uuid, focus_right}, {gamma.party.uuid, focus_below}});
        a.tick_at(960, 540);
    }
};

std::vector<bool> focus_reports(const std::vector<qc::Packet>& packets) {
    std::vector<bool> out;
    for (const auto& f : only<pk::Focus>(packets)) out.push_back(f.held);
    return out;
}

// Alpha's own pointer moving 8 px within 300 ms claims the focus; the same motion spread
// over a longer time does not.
TEST(Focus, TheLocalPointerClaimsItWithEightPixelsWithin300ms) {
    struct Case {
        std::chrono::nanoseconds between;
        bool claims;
    };
    for (const auto c : {Case{100ms, true}, Case{300ms, true}, Case{300ms + 1ns, false}, Case{400ms, false}}) {
        SCOPED_TRACE(c.between.count());
        Capture cap(Level::info);
        TwoNeighbours f;
        f.a.tick_at(965, 540);  // 5 px
        f.a->advance(c.between);
        f.a.tick_at(965, 545);  // 5 px more
        EXPECT_EQ(focus_held(f.a), c.claims);
        EXPECT_EQ(cap.contains("quillomare_app::core::local_hand",
                               "local pointer in use — claiming the active-machine fact"),
                  c.claims);
        EXPECT_EQ(focus_reports(f.beta.take(f.a)), c.claims ? std::vector<bool>{true} : std::vector<bool>{});
    }
}

// Every peer hears that Alpha's user gave the focus up when a span opens and took it back
// when it closed, each report with a number of its own.
TEST(Focus, IsBroadcastWhenASpanOpensAndWhenItCloses) {
    TwoNeighbours f;
    f.a.tick_at(970, 540);
    f.a.tick_at(980, 540);  // Alpha's own pointer moves: its user holds the focus
    ASSERT_TRUE(focus_held(f.a));
    f.a.tick_at(1919, 540);
    ASSERT_EQ(f.a.controlled_peer(), f.beta.party.uuid);
    EXPECT_FALSE(focus_held(f.a));
    f.a.run([](CoreState& s) -> asio::awaitable<void> {
        core_ns::control::end_controlling_span(s, true, std::nullopt);
        co_return;
    });
    EXPECT_TRUE(focus_held(f.a));

    const auto to_beta = f.beta.take(f.a);
    const auto to_gamma = f.gamma.take(f.a);
    EXPECT_EQ(focus_reports(to_beta), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(focus_reports(to_gamma), (std::vector<bool>{true, false, true}));
    std::vector<std::string> order;
    for (const auto& p : to_beta)
        if (p.get_if<pk::EdgeEnter>() || p.get_if<pk::EdgeLeave>() || p.get_if<pk::Focus>())
            order.push_back(std::string(qc::packet_kind_name(static_cast<std::uint8_t>(p.kind()))));
    EXPECT_EQ(order, (std::vector<std::string>{"Focus", "EdgeEnter", "Focus", "EdgeLeave", "Focus"}));
    std::vector<std::uint64_t> numbers;
    for (const auto* packets : {&to_beta, &to_gamma})
        for (const auto& p : *packets)
            if (p.get_if<pk::Focus>()) numbers.push_back(seq_of(p));
    std::ranges::sort(numbers);
    EXPECT_EQ(std::ranges::adjacent_find(numbers), numbers.end()) << "no two reports share a number";
}

// ------------------------------------------------------------------ follow-focus keyboard

// With one connected peer the keys typed here follow to it; with two and no Focus report
// nothing goes anywhere; a Focus report names the peer they go to.
TEST(FollowFocus, OnePeerTakesTheKeysTwoWithoutAFocusReportNone) {
    Capture cap(Level::info);
    Harness h;
    auto a = computer(h, "Alpha", share_keys);
    auto beta = paired_fake(h, a, "Beta");
    ASSERT_TRUE(eventually([&] { return a->record().capture->forwarding(); }));
    // The core arms the capture before it logs that it did.
    EXPECT_TRUE(eventually([&] { return cap.contains(focus_control_log, "follow-focus keyboard forwarding=true"); }));
    forwarded(a, 4, true);
    forwarded(a, 4, false);
    EXPECT_EQ(texts(key_packets(beta.take(a))), (std::vector<std::string>{"down 4 mask 0", "up 4 mask 0"}));

    auto gamma = paired_fake(h, a, "Gamma");
    ASSERT_TRUE(eventually([&] { return !a->record().capture->forwarding(); }));
    // A key the platform had taken before the grab went is dropped: there is no target.
    a->capture.try_send(ce::ForwardedKey{ev::Key{5, 0, true}});
    a.settle();
    EXPECT_TRUE(key_packets(beta.take(a)).empty());
    EXPECT_TRUE(key_packets(gamma.take(a)).empty());

    gamma.send(qc::Packet{pk::Focus{1, true}});
    ASSERT_TRUE(eventually([&] { return a->record().capture->forwarding(); }));
    forwarded(a, 6, true);
    forwarded(a, 6, false);
    EXPECT_EQ(texts(key_packets(gamma.take(a))), (std::vector<std::string>{"down 6 mask 0", "up 6 mask 0"}));
    EXPECT_TRUE(key_packets(beta.take(a)).empty());
}

// When the focus moves from Beta to Gamma, every key and modifier still held at Beta is
// let go there before the first key reaches Gamma.
TEST(FollowFocus, ASwitchReleasesTheKeysHeldAtTheOldTargetFirst) {
    Capture cap(Level::info);
    TwoNeighbours f(share_keys);
    f.beta.send(qc::Packet{pk::Focus{1, true}});
    ASSERT_TRUE(eventually([&] { return f.a->record().capture->forwarding(); }));
    forwarded(f.a, 225, true);  // left Shift
    forwarded(f.a, 4, true);
    f.gamma.send(qc::Packet{pk::Focus{1, true}});
    ASSERT_TRUE(eventually([&] {
        return f.a.read<std::optional<qc::Uuid>>([](CoreState& s) { return s.input.control.focus_peer; }) ==
               f.gamma.party.uuid;
    }));
    forwarded(f.a, 5, true);

    const auto at_beta = key_packets(f.beta.take(f.a));
    const auto at_gamma = key_packets(f.gamma.take(f.a));
    EXPECT_EQ(texts(at_beta),
              (std::vector<std::string>{"down 225 mask 2", "down 4 mask 2", "up 4 mask 2", "up 225 mask 0"}));
    EXPECT_EQ(texts(at_gamma), (std::vector<std::string>{"down 5 mask 0"}));
    ASSERT_FALSE(at_beta.empty());
    ASSERT_FALSE(at_gamma.empty());
    EXPECT_LT(at_beta.back().seq, at_gamma.front().seq) << "released at Beta before Gamma got a key";
    EXPECT_TRUE(cap.contains(focus_keyboard_log, "keyboard forward ended — releasing held keys there"));
}

// The focus holder disconnected: the keys go to the one peer left, and nothing held at the
// peer that went (Shift among it) carries over to it.
TEST(FollowFocus, ADisconnectedFocusHolderLeavesTheKeysToTheOnePeerLeft) {
    TwoNeighbours f(share_keys);
    f.gamma.send(qc::Packet{pk::Focus{1, true}});
    ASSERT_TRUE(eventually([&] { return f.a->record().capture->forwarding(); }));
    forwarded(f.a, 225, true);
    forwarded(f.a, 4, true);
    EXPECT_EQ(texts(key_packets(f.gamma.take(f.a))), (std::vector<std::string>{"down 225 mask 2", "down 4 mask 2"}));
    f.a->commands.send(cmd::Disconnect{f.gamma.party.uuid});
    ASSERT_TRUE(eventually([&] {
        return f.a.read<std::optional<qc::Uuid>>([](CoreState& s) { return s.input.control.focus_peer; }) ==
               std::nullopt;
    }));
    EXPECT_TRUE(f.a->record().capture->forwarding()) << "Beta is the one connected peer";
    forwarded(f.a, 5, true);
    EXPECT_EQ(texts(key_packets(f.beta.take(f.a))), (std::vector<std::string>{"down 5 mask 0"}));
}

// Ctrl, Ctrl within 400 ms takes the shared keyboard back: the first press and its release
// reach the peer, the second press does not. 401 ms apart both go and nothing changes.
TEST(FollowFocus, CtrlTwiceWithin400msReclaimsTheKeyboard) {
    for (const auto& [gap, reclaims] : {std::pair{400ms, true}, std::pair{401ms, false}}) {
        SCOPED_TRACE(gap.count());
        Capture cap(Level::info);
        Harness h;
        auto a = computer(h, "Alpha", share_keys);
        auto beta = paired_fake(h, a, "Beta");
        ASSERT_TRUE(eventually([&] { return a->record().capture->forwarding(); }));
        forwarded(a, 224, true);
        forwarded(a, 224, false);
        a->advance(gap);
        forwarded(a, 224, true);
        std::vector<std::string> sent{"down 224 mask 1", "up 224 mask 0"};
        if (!reclaims) sent.push_back("down 224 mask 1");
        EXPECT_EQ(texts(key_packets(beta.take(a))), sent);
        EXPECT_EQ(a->record().capture->forwarding(), !reclaims);
        EXPECT_EQ(focus_held(a), reclaims);
        EXPECT_EQ(cap.contains(focus_control_log,
                               "escape double-tap on the shared keyboard — reclaiming it from the active peer"),
                  reclaims);
    }
}

// Forwarding follows every change that decides it: the setting, a span opening and
// closing, being controlled, and the sessions coming and going.
TEST(FollowFocus, IsResyncedOnSettingsSpansAndSessions) {
    Harness h;
    auto a = computer(h, "Alpha");
    auto beta = paired_fake(h, a, "Beta");
    a.arrange({{a.party.uuid, focus_home}, {beta.party.uuid, focus_right}});
    auto forwarding = [&] { return a->record().capture->forwarding(); };
    auto set_sharing = [&](bool on) {
        auto config = std::make_unique<qc::Config>(a.read<qc::Config>([](CoreState& s) { return s.settings; }));
        config->share_keyboard = on;
        a->commands.send(cmd::UpdateConfig{std::move(config)});
    };
    EXPECT_FALSE(forwarding());
    set_sharing(true);
    ASSERT_TRUE(eventually(forwarding)) << "the setting turned on";

    // Alpha takes Beta: its keys go with the capture, not by forwarding.
    a.tick_at(960, 540);
    a.tick_at(1919, 540);
    ASSERT_EQ(a.controlled_peer(), beta.party.uuid);
    EXPECT_FALSE(forwarding());
    beta.send(qc::Packet{pk::EdgeLeave{1, 0.5}});
    ASSERT_TRUE(eventually([&] { return !a.controlling(); }));
    EXPECT_FALSE(forwarding()) << "back home, Alpha's user holds the focus";
    beta.send(qc::Packet{pk::Focus{2, true}});
    ASSERT_TRUE(eventually(forwarding)) << "Beta's user took the focus";

    // Beta's pointer enters Alpha: Alpha is controlled, its own keys stay here.
    beta.send(qc::Packet{pk::EdgeEnter{3, qc::Edge::Right, 0.5}});
    ASSERT_TRUE(eventually([&] { return a.controller() == beta.party.uuid; }));
    EXPECT_FALSE(forwarding());
    beta.send(qc::Packet{pk::EdgeLeave{4, 0.5}});
    ASSERT_TRUE(eventually([&] { return a.controller() == std::nullopt; }));
    EXPECT_TRUE(eventually(forwarding)) << "the span ended and Beta's user still holds the focus";

    // Beta goes away: no target is left.
    beta.hang_up();
    ASSERT_TRUE(eventually([&] { return !forwarding(); }));
    EXPECT_EQ(a.read<std::optional<qc::Uuid>>([](CoreState& s) { return s.input.control.focus_peer; }), std::nullopt);

    set_sharing(false);
    auto gamma = paired_fake(h, a, "Gamma");
    a.settle();
    EXPECT_FALSE(forwarding()) << "the setting is off";
    set_sharing(true);
    EXPECT_TRUE(eventually(forwarding)) << "Gamma, the one connected peer, takes the keys";
}

// A grab the platform refused (another client held the keyboard, an open menu say) is
// tried again by the housekeeping pass until it holds.
TEST(FollowFocus, ARefusedGrabIsRetriedByTheHousekeepingPass) {
    Capture cap(Level::debug);
    Harness h;
    auto a = computer(h, "Alpha", share_keys);
    auto answers = a->record().capture_answers;
    answers.forward_fails = true;
    a->record().capture->set_answers(answers);
    auto beta = paired_fake(h, a, "Beta");
    a.settle();
    EXPECT_FALSE(a->record().capture->forwarding());
    EXPECT_TRUE(cap.contains(focus_control_log, "keyboard-forward not armed: platform api error: XGrabKeyboard"));
    a.run([](CoreState& s) { return core_ns::housekeeping::run_tick(s); });
    EXPECT_FALSE(a->record().capture->forwarding()) << "still refused";

    answers.forward_fails = false;
    a->record().capture->set_answers(answers);
    a.run([](CoreState& s) { return core_ns::housekeeping::run_tick(s); });
    EXPECT_TRUE(a->record().capture->forwarding());
    forwarded(a, 4, true);
    EXPECT_EQ(texts(key_packets(beta.take(a))), (std::vector<std::string>{"down 4 mask 0"}));
}

// ------------------------------------------------------------------ the banner

// The banner about input that cannot reach elevated windows goes up when a device
// connects while the platform says so, once, and comes down with the housekeeping pass
// once input reaches them again.
TEST(ElevatedBanner, GoesUpOnConnectAndDownWhenInputReachesElevatedWindows) {
    Capture cap(Level::info);
    Harness h;
    auto a = computer(h, "Alpha");
    auto banners = [&] {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& m : ui_of<ui::PermissionBanner>(*a)) out.emplace_back(m.text, m.flag);
        return out;
    };
    EXPECT_TRUE(banners().empty()) << "input reached elevated windows at start-up";
    auto answers = a->record().capture_answers;
    answers.reaches_elevated = false;
    answers.elevated_input_note = "this is a Wayland session — input from a controlling computer reaches only X11 windows";
    a->record().capture->set_answers(answers);
    auto beta = paired_fake(h, a, "Beta");
    auto gamma = paired_fake(h, a, "Gamma");
    a.settle();
    using Banner = std::pair<std::string, bool>;
    EXPECT_EQ(banners(), (std::vector<Banner>{{answers.elevated_input_note, false}})) << "once, not per device";

    answers.reaches_elevated = true;
    a->record().capture->set_answers(answers);
    a.run([](CoreState& s) { return core_ns::control::clear_elevated_banner(s); });
    a.run([](CoreState& s) { return core_ns::control::clear_elevated_banner(s); });
    EXPECT_EQ(banners(), (std::vector<Banner>{{answers.elevated_input_note, false}, {"", true}}));
    EXPECT_EQ(cap.find(focus_control_log, "input-capture permission granted").size(), 1u);
}

}  // namespace
}  // namespace quillomare::testing::focus_flow_test
