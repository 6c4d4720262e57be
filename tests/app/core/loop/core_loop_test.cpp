// The core task end to end through the harness: start-up order, the select loop's
// fairness, runs of motion, the deadlines, web-bridge events, the UI queue and the stop.

#include "app/harness/core_harness.h"
#include "support/sockets.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

namespace quillomare::testing::core_loop_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
using core_ns::CoreState;
using core_ns::Source;
using core_ns::events::CoreEvent;
using quillomare::core::Uuid;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

// Log queries for start-up lines pass this target along with the text, so a line with similar
// words from another part of the core does not satisfy them.
constexpr std::string_view startup_target = "quillomare_app::core::startup";

// Sets the last byte alone, so different numbers give different ids, and bytes[15] serves as a
// short peer name in a trace: uuid_of(2) is printed as 2.
Uuid uuid_of(std::uint8_t n) {
    Uuid u{};
    u.bytes[15] = n;
    return u;
}

// Wraps the move as a packet from the given peer. The peer travels beside the packet, not in it,
// and both matter when the loop decides which moves belong to one run.
CoreEvent mouse_move(Uuid peer, std::uint64_t seq, double dx, double dy) {
    return CoreEvent{net::PeerPacket{quillomare::core::Packet{quillomare::core::packet::MouseMove{seq, dx, dy}}, peer}};
}

// A shared, thread-safe list of what handlers saw, in order.
struct Trace {
    // Handlers add lines while the core runs and the test thread polls at the same time, so each
    // access to lines goes through this lock.
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so the caller can compare or print it while handlers go
    // on adding.
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Matches on the beginning of a line, so a short prefix covers a family: "chord" counts every
    // chord line, while "chord SwitchTo(2)" counts just that one. A command name that begins
    // another, as Connect begins ConnectAddress, would be counted with it.
    std::size_t count(std::string_view prefix) {
        std::lock_guard lock(mutex);
        return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); });
    }
};

// Reads the port back from the start-up log line, because with port 0 the system picks it. An
// empty result means that no such line with a port was logged yet; a result of 0 means that the
// core started and reported no listener.
std::optional<std::uint16_t> logged_port(const Capture& cap) {
    for (const auto& e : cap.find(startup_target, "application core started")) {
        std::smatch m;
        if (std::regex_search(e.message, m, std::regex("listener_port=(\\d+)")))
            return static_cast<std::uint16_t>(std::stoi(m[1]));
    }
    return std::nullopt;
}

// Base options for the tests here. With no fixed port, cores in parallel test processes do not
// compete for one, but a test that needs the port has to get it from logged_port.
CoreOptions quick_options() {
    CoreOptions o;
    o.first_port = 0;  // no fixed range: any free port on loopback
    o.port_end = 0;
    return o;
}

// ------------------------------------------------------------------ start-up

TEST(CoreStartup, RunsItsStepsInOrderAndReportsTheListener) {
    Capture cap(Level::debug);
    Harness h;
    auto opts = quick_options();
    opts.settings.device_name = "Desk";
    auto& c = h.add("a", opts);
    c.start();
    ASSERT_TRUE(c.wait_started());
    // outbound_ip is expected twice, once before the crash marker is read and once after it, so
    // the list fails if either call goes away or moves across that step. On failure the whole
    // record is printed.
    EXPECT_TRUE(c.record().in_order({"load_identity", "set_autostart on", "create_input_objects", "load_trust_store",
                                     "outbound_ip", "read_crash_marker", "outbound_ip", "start_update_check",
                                     "start_notices_fetch"}))
        << fmt::format("{}", fmt::join(c.record().snapshot(), ", "));
    EXPECT_TRUE(std::filesystem::exists(c.folder() / "identity.key"));

    auto started = cap.find(startup_target, "application core started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0].message.find("device_name=Desk"), std::string::npos);
    EXPECT_NE(started[0].message.find("fingerprint="), std::string::npos);
    auto port = logged_port(cap);
    // Zero has to be ruled out as well as an empty result, since a core without a listener still
    // logs the field with the value 0.
    ASSERT_TRUE(port && *port != 0);

    // The listener accepts on the reported port.
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    asio::error_code ec;
    // The overload with an error code turns a refused connection into a failed expectation with
    // its reason, where the other one would throw out of the test.
    sock.connect({asio::ip::address_v4::loopback(), *port}, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST(CoreStartup, WithoutAnyBindableAddressTheCoreStartsWithNoListener) {
    Capture cap(Level::debug);
    Harness h;
    auto opts = quick_options();
    // A fixed range replaces port 0 here. The bind fails on account of the address, so no port in
    // the range can succeed, whatever else is running on the machine.
    opts.first_port = 41420;
    opts.port_end = 41422;
    opts.listen_address = asio::ip::make_address_v4("192.0.2.1");  // not an address of this machine
    auto& c = h.add("a", opts);
    c.start();
    ASSERT_TRUE(eventually([&] { return cap.contains(startup_target, "application core started"); }));
    EXPECT_TRUE(cap.contains(startup_target, "cannot bind session listener: "));
    EXPECT_TRUE(cap.contains(startup_target, "— incoming connections disabled"));
    // An empty optional does not equal 0, so this also proves that the start-up line was logged
    // with its port field, not merely that no port was found.
    EXPECT_EQ(logged_port(cap), 0);
    // ...and still serves: Quit stops it.
    c.commands.send(cmd::Quit{});
    EXPECT_TRUE(c.wait_stopped());
}

TEST(CoreStartup, CrashMarkerBannerAndLeftoverExecutables) {
    // One start-up: the marker text left by the previous run, whether the user is told of a crash,
    // and whether start-up removes the marker itself.
    struct Case {
        std::optional<std::string> marker;
        bool notified;
        bool cleared;
    };
    // A marker of nothing but white space counts as no crash and is cleared quietly. One with text
    // is reported and left in place, its summary trimmed from "\n panicked at main \n" to
    // "panicked at main". With no marker, neither happens.
    for (const Case& k : {Case{"  \r\n\t ", false, true}, Case{"\n panicked at main \n", true, false},
                          Case{std::nullopt, false, false}}) {
        Capture cap(Level::debug);
        Harness h;
        auto& c = h.add("a", quick_options());
        // The answers the platform gives have to be in place before start(), because start-up asks
        // for them once on its way through.
        c.record().crash_marker = k.marker;
        c.record().capture_answers.reaches_elevated = false;
        c.record().capture_answers.elevated_input_note = "elevated windows are out of reach";
        const auto exe = c.folder() / "quillomare";
        // The clean-up goes by this path: it looks in the executable's folder for names built from
        // its file name, which is why other.old-1 stays although its ending would fit.
        c.record().executable = exe;
        // The first two names are real leftovers. Each of the others misses the pattern in one
        // way: an extension after the digits, no old- part, another program's name, no digits at
        // all, or a letter after the digits.
        for (auto name : {"quillomare.old-1234", "quillomare.old-7", "quillomare.old-1234.exe", "quillomare.exe",
                          "other.old-1", "quillomare.old-", "quillomare.old-12a"})
            write_all(c.folder() / name, "x");
        c.start();
        // This is the last step in the order checked by the first start-up test. Waiting for it
        // matters for the negative checks below, which would pass too early if start-up were still
        // under way.
        ASSERT_TRUE(eventually([&] { return c.record().in_order({"start_notices_fetch"}); }));

        EXPECT_EQ(c.record().in_order({"clear_crash_marker"}), k.cleared);
        auto notes = c.record().notes();
        EXPECT_EQ(!notes.empty(), k.notified);
        if (k.notified) {
            EXPECT_EQ(notes[0].first, "Quillomare recovered from a crash");
            auto err = cap.find(startup_target, "previous run ended in a crash");
            ASSERT_EQ(err.size(), 1u);
            EXPECT_NE(err[0].message.find("summary=panicked at main"), std::string::npos);
        }
        // The crash card (when a crash was found) comes first, then the banner.
        auto msgs = c.ui().messages();
        const std::size_t at = k.notified ? 1 : 0;
        // Guards the indexing below. After a crash the banner is at index 1, so at least two
        // messages are needed; otherwise one is enough.
        ASSERT_GT(msgs.size(), at);
        if (k.notified) {
            auto* card = msgs[0].get_if<ui::CrashReportWaiting>();
            ASSERT_TRUE(card);
            EXPECT_EQ(card->summary, "panicked at main");
            // The card's detail is the path of the crash log in the core's own folder, not the
            // text of the crash.
            EXPECT_EQ(card->detail, (c.folder() / "logs" / "crashes.log").string());
        }
        auto* banner = msgs[at].get_if<ui::PermissionBanner>();
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->text, "elevated windows are out of reach");
        EXPECT_FALSE(banner->flag);

        // The copies an update set aside ("<file name>.old-<pid>") go; nothing else does.
        for (auto gone : {"quillomare.old-1234", "quillomare.old-7"})
            EXPECT_FALSE(std::filesystem::exists(c.folder() / gone)) << gone;
        for (auto kept : {"quillomare.old-1234.exe", "quillomare.exe", "other.old-1", "quillomare.old-", "quillomare.old-12a"})
            EXPECT_TRUE(std::filesystem::exists(c.folder() / kept)) << kept;
    }
}

// A desktop whose input objects could not be made (an X server without XTEST) raises the
// permission banner with the reason at start-up and again for a rebuilt window; a run
// without any desktop raises none.
TEST(CoreStartup, ADesktopWithoutInputSharingSaysWhyInThePermissionBanner) {
    const std::string note = "the X server has no XTEST extension — input sharing is off on this run";
    for (bool desktop : {true, false}) {
        SCOPED_TRACE(desktop ? "desktop without XTEST" : "no desktop");
        Harness h;
        auto opts = quick_options();
        // The platform objects are given but empty, so nothing can be shared in either round. The
        // note alone tells a desktop that failed from a run that has none.
        opts.desktop = core_ns::PlatformObjects{};
        if (desktop) opts.desktop->unavailable_note = note;
        auto& c = h.add("a", opts);
        c.start();
        ASSERT_TRUE(eventually([&] { return c.record().in_order({"start_notices_fetch"}); }));
        ASSERT_TRUE(c.commands.send(cmd::ResyncUi{}));
        // Quit is queued behind the resync, so once the core has stopped the resync has been
        // answered and the messages can be read without polling.
        ASSERT_TRUE(c.commands.send(cmd::Quit{}));
        ASSERT_TRUE(c.wait_stopped());
        std::vector<std::string> banners;
        for (auto& m : c.ui().messages())
            if (auto* b = m.get_if<ui::PermissionBanner>()) {
                EXPECT_FALSE(b->flag);
                banners.push_back(b->text);
            }
        // Two equal banners are expected on a desktop, one from start-up and one from the resync.
        // A single one would mean that a rebuilt window is left without the reason.
        const std::vector<std::string> want = desktop ? std::vector<std::string>{note, note} : std::vector<std::string>{};
        EXPECT_EQ(banners, want);
    }
}

TEST(CoreStartup, LoginItemNoticeOnlyForPackagedRunsNotSeenBefore) {
    // The inputs that decide on the login item notice: whether the run is packaged, what the
    // platform answers about the old item (empty for no answer), and whether the notice was seen
    // before.
    struct Case {
        bool packaged;
        std::optional<int> status;
        bool seen;
        bool warned;
    };
    // The second case is the one that warns. Each of the others differs from it in a single input,
    // so every condition is shown to be needed by itself.
    for (const Case& k : {Case{false, 0, false, false}, Case{true, 0, false, true}, Case{true, 0, true, false},
                          Case{true, 1, false, false}, Case{true, std::nullopt, false, false}}) {
        Capture cap(Level::debug);
        Harness h;
        auto opts = quick_options();
        // The seen mark for this notice is the largest 64-bit value, so the list must hold
        // unsigned 64-bit numbers; a signed or narrower type would not keep it.
        if (k.seen) opts.settings.seen_notifications = {18446744073709551615ull};
        auto& c = h.add("a", opts);
        c.record().packaged = k.packaged;
        c.record().old_login_item = k.status;
        c.start();
        ASSERT_TRUE(eventually([&] { return c.record().in_order({"start_notices_fetch"}); }));
        // The query depends on packaging alone. In the third case the notice was already seen, yet
        // the platform is still asked and just the warning is left out.
        EXPECT_EQ(c.record().in_order({"query_old_login_item"}), k.packaged);
        EXPECT_EQ(cap.contains(startup_target, "a non-Store Quillomare is still registered to start at login"),
                  k.warned);
    }
}

TEST(CoreStartup, MoveIntervalFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        int ms;
    };
    // The whole text must be a number that is not negative. "12ms" gives the default 4 and not 12,
    // and "-3" gives 4 as well, while "0" is a valid value and is kept as 0.
    for (const Case& k : {Case{std::nullopt, 4}, Case{"25", 25}, Case{"0", 0}, Case{"abc", 4}, Case{"", 4},
                          Case{"-3", 4}, Case{"12ms", 4}}) {
        quillomare::core::FixedEnvironment env;
        // An unset variable and one set to an empty string are separate cases, which is why the
        // value is optional; both end at the default.
        if (k.value) env.set("QUILLOMARE_MOVE_INTERVAL_MS", *k.value);
        EXPECT_EQ(core_ns::startup::move_interval(env).count(), k.ms) << k.value.value_or("(unset)");
    }
}

TEST(CoreStartup, HotKeysAreArmedAndTheirChordsReachTheCaptureHandler) {
    struct Case {
        bool switch_hotkeys;
        bool fails;
        std::string call;
        std::string log;
    };
    // The failing case expects the same call as the working one, since the attempt is made and
    // then refused. With the setting off, the platform is told so explicitly, and the empty log
    // text means that no line is checked.
    for (const Case& k : {Case{true, false, "capture.set_hotkeys on", "switch/lock chords armed in the platform tap"},
                          Case{true, true, "capture.set_hotkeys on",
                               "switch hotkeys not armed (will keep retrying): platform api error: no hook thread"},
                          Case{false, false, "capture.set_hotkeys off", ""}}) {
        Capture cap(Level::debug);
        Trace trace;
        Harness h;
        auto opts = quick_options();
        opts.settings.switch_hotkeys = k.switch_hotkeys;
        opts.handlers.capture = [&](CoreState&, platform::input::CaptureEvent ev) -> asio::awaitable<void> {
            // Other capture events pass through unrecorded, so the counts below speak of chords
            // alone.
            if (auto* chord = std::get_if<platform::input::capture_event::Chord>(&ev))
                trace.add("chord " + platform::input::to_string(chord->action));
            co_return;
        };
        auto& c = h.add("a", opts);
        c.record().capture_answers.hotkeys_fail = k.fails;
        c.start();
        ASSERT_TRUE(c.wait_started());
        EXPECT_TRUE(c.platform_calls().contains(k.call));
        if (!k.log.empty()) {
            EXPECT_TRUE(cap.contains("quillomare_app::core::hotkeys", k.log)) << k.log;
        }
        // The chord is raised at the platform's end, not put in the core's queue, so it reaches
        // the handler only if the hotkeys were really armed and connected.
        c.record().capture->emit(platform::input::capture_event::Chord{platform::input::hotkey_action::SwitchTo{2}});
        if (k.switch_hotkeys && !k.fails) {
            EXPECT_TRUE(eventually([&] { return trace.count("chord SwitchTo(2)") == 1; }));
        } else {
            EXPECT_EQ(trace.count("chord"), 0u);
        }
    }
}

// ------------------------------------------------------------------ the loop

// With the event queue kept full by a producer that refills it at once, commands, the
// input tick and the motion flush still get their turns.
TEST(CoreLoop, EverySourceIsServedWhileTheEventQueueIsKeptFull) {
    Trace trace;  // outlives the cores that write to it
    Harness h;
    auto opts = quick_options();
    opts.seed = 7;
    opts.handlers.event = [&](CoreState&, CoreEvent) -> asio::awaitable<void> {
        trace.add("event");
        co_return;
    };
    opts.handlers.command = [&](CoreState&, core_ns::command::Command) -> asio::awaitable<void> {
        trace.add("command");
        co_return;
    };
    opts.handlers.capture = [&](CoreState& s, platform::input::CaptureEvent) -> asio::awaitable<void> {
        // Handlers are replaced, so nothing here adds up real motion; one captured event is enough
        // to leave a sum that is not zero.
        s.input.motion.sum_x = 1.0;  // motion pending arms the flush timer
        co_return;
    };
    opts.handlers.flush_timer = [&](CoreState& s) -> asio::awaitable<void> {
        trace.add("flush");
        // The sum is not cleared, so motion stays pending and the timer has to be set ahead by
        // hand. Left at its old time it would be due on every turn, and the flush would no longer
        // depend on the clock.
        s.input.motion.next_flush = s.clock->now() + s.input.motion.interval;  // stays pending
        co_return;
    };
    opts.handlers.input_tick = [&](CoreState&) -> asio::awaitable<void> {
        trace.add("tick");
        co_return;
    };
    auto& c = h.add("a", opts);

    std::atomic<bool> flood{true};
    // The thread has its own copy of the sender. send_blocking waits while the queue is full, so
    // each place the loop frees is filled again straight away, which is the load this test needs.
    std::thread producer([&, tx = c.events]() mutable {
        while (flood) tx.send_blocking(CoreEvent{net::Rtt{uuid_of(1), 1.0}});
    });
    // A refused offer is the proof that the queue is full. It is awaited before start(), so the
    // core meets the flood from its first turn.
    ASSERT_TRUE(eventually([&] { return c.events.offer(CoreEvent{net::Rtt{}}) == false; })) << "queue full";
    c.start();
    c.capture.try_send(platform::input::CaptureEvent{platform::input::capture_event::CaptureLost{}});

    // Counts just the commands the queue accepted, because a refused send is not a loss. The
    // number is compared with the handled ones at the end.
    int sent = 0;
    bool served = eventually(
        [&] {
            if (c.commands.send(cmd::ResyncUi{})) ++sent;
            // The harness clock moves only when told to. Each poll steps it by 10 ms, which brings
            // the tick and the flush due again and again while the flood goes on.
            c.advance(10ms);
            return trace.count("command") >= 20 && trace.count("tick") >= 20 && trace.count("flush") >= 20;
        },
        20s);
    // The order of the end matters. The producer may be waiting inside send_blocking, and it
    // returns when the core takes an event or closes its queue, so Quit goes out before the join.
    flood = false;
    c.commands.send(cmd::Quit{});
    producer.join();
    ASSERT_TRUE(c.wait_stopped());
    EXPECT_TRUE(served) << "commands " << trace.count("command") << ", ticks " << trace.count("tick")
                        << ", flushes " << trace.count("flush");
    // The flood was served all along, as often as the sources waited for at least (how many
    // more depends on how fast the producer thread runs).
    EXPECT_GE(trace.count("event"), 20u);
    // The comparison is exact because Quit was sent last and the core has stopped, so every
    // earlier command has been handled. Quit itself is not passed to the command handler and is
    // not in the sum.
    EXPECT_EQ(trace.count("command"), static_cast<std::size_t>(sent)) << "no accepted command was lost";
}

TEST(CoreLoop, RunsOfMotionFromOnePeerAreSummedAndTheRestKeepsItsOrder) {
    Trace trace;  // outlives the cores that write to it
    Harness h;
    auto opts = quick_options();
    // Packets from peers come to this handler and other events to the next one. Both write to the
    // same trace, which makes their relative order visible.
    opts.handlers.inbound = [&](CoreState&, Uuid peer, quillomare::core::Packet p) -> asio::awaitable<void> {
        auto* mm = p.get_if<quillomare::core::packet::MouseMove>();
        trace.add(fmt::format("move {} seq={} {} {}", peer.bytes[15], mm->seq, mm->dx, mm->dy));
        co_return;
    };
    opts.handlers.event = [&](CoreState&, CoreEvent e) -> asio::awaitable<void> {
        trace.add(std::string(e.name()));
        co_return;
    };
    auto& c = h.add("a", opts);
    const Uuid a = uuid_of(1), b = uuid_of(2);
    // Seven events become five lines. The first three moves from a join into dx 1+3+5=9 and dy
    // 2+4+6=12 under the first number, 10. The move from b ends that run, so 13 stands alone, and
    // the ping keeps 13 and 14 apart. All are queued before start(), so the run is complete when
    // the loop first looks.
    for (auto ev : {mouse_move(a, 10, 1, 2), mouse_move(a, 11, 3, 4), mouse_move(a, 12, 5, 6), mouse_move(b, 20, 1, 1),
                    mouse_move(a, 13, 2, 2), CoreEvent{net::PeerPing{a, 5}}, mouse_move(a, 14, 1, 0)})
        c.events.offer(std::move(ev));
    c.start();
    ASSERT_TRUE(eventually([&] { return trace.get().size() >= 5; }));
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"move 1 seq=10 9 12", "move 2 seq=20 1 1", "move 1 seq=13 2 2",
                                                     "PeerPing", "move 1 seq=14 1 0"}));
}

TEST(CoreLoop, VideoConnectionDeadlineEndsOnlyASessionStillWaitingAfterSixSeconds) {
    for (bool arrives : {false, true}) {
        Trace trace;
        Harness h;
        auto opts = quick_options();
        // Stands in for the real session handling. ExtendStart opens a session dated by the core's
        // clock, and ExtendStop is borrowed as the signal that the video connection has come; it
        // does not stop anything here.
        opts.handlers.command = [&](CoreState& s, core_ns::command::Command command) -> asio::awaitable<void> {
            if (auto* start = command.get_if<cmd::ExtendStart>())
                s.extend.emplace(start->peer, core_ns::ExtendRole::Host, s.clock->now(), s.clock->now());
            if (command.is<cmd::ExtendStop>() && s.extend) s.extend->video_started = true;
            trace.add("command");
            co_return;
        };
        // Records how the session was ended and then clears it, so that the deadline finds nothing
        // left to end and the trace keeps a single end line.
        opts.handlers.end_extend_session = [&](CoreState& s, std::string reason, bool send_stop,
                                               bool resumable) -> asio::awaitable<void> {
            trace.add(fmt::format("end {} stop={} resume={}", reason, send_stop, resumable));
            s.extend.reset();
            co_return;
        };
        auto& c = h.add("a", opts);
        c.start();
        c.commands.send(cmd::ExtendStart{uuid_of(3)});
        // The session takes its start time from the clock when the handler runs. Moving the clock
        // before that would date the session later and shift the deadline.
        ASSERT_TRUE(eventually([&] { return trace.count("command") == 1; }));
        c.advance(5s);
        if (arrives) {  // the video connection came, before the clock reaches the deadline
            c.commands.send(cmd::ExtendStop{uuid_of(3)});
            ASSERT_TRUE(eventually([&] { return trace.count("command") == 2; }));
        }
        // Now at 5 s + 999 ms = 5.999 s, one millisecond short of the limit; the next step of 1 ms
        // lands on 6 s exactly, so the test fixes the boundary itself.
        c.advance(999ms);
        // That something does not happen cannot be polled for, so the loop gets a little real time
        // in which a premature end would show up.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(trace.count("end"), 0u) << "before 6 s";
        c.advance(1ms);
        if (!arrives) {
            ASSERT_TRUE(eventually([&] { return trace.count("end") == 1; }));
            EXPECT_EQ(trace.get().back(), "end timed out waiting for the video connection stop=true resume=false");
            bool hinted = false;
            for (auto& m : c.ui().messages())
                if (auto* hint = m.get_if<ui::Hint>())
                    hinted |= hint->text == "the extend session timed out waiting for its video connection";
            EXPECT_TRUE(hinted);
        } else {
            // Goes far past the deadline, to 16 s after the start, to show that a session with its
            // video is released from the limit and not merely given more time.
            c.advance(10s);
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(trace.count("end"), 0u);
        }
    }
}

// An idle core sleeps through any amount of time without an input tick; work the tick
// serves (here keys held at a peer, put there by a captured event) starts it on the loop's
// next turn, and once that work is done it sleeps again.
TEST(CoreLoop, TheInputTickRunsOnlyWhileThereIsWorkForIt) {
    std::atomic<int> ticks{0};
    Harness h;
    auto opts = quick_options();
    opts.handlers.housekeeping = [](CoreState&) -> asio::awaitable<void> { co_return; };
    opts.handlers.capture = [](CoreState& s, platform::input::CaptureEvent) -> asio::awaitable<void> {
        s.input.control.held_keys = {4};
        co_return;
    };
    opts.handlers.input_tick = [&](CoreState& s) -> asio::awaitable<void> {
        // The third tick removes the work that keeps the tick going. Any count above 3 later on
        // means that the loop kept ticking with nothing to serve.
        if (++ticks == 3) s.input.control.held_keys.clear();
        co_return;
    };
    auto& c = h.add("a", opts);
    c.start();
    ASSERT_TRUE(c.wait_started());
    // The clock moves, and the loop has looked at it since and found nothing due: two
    // waits begun after the move, the second from a turn that started after it.
    auto sleeps_through = [&](std::chrono::nanoseconds d) {
        c.advance(d);
        for (int round = 0; round < 2; ++round) {
            // The counter is read before the poke. Read afterwards, it might already include the
            // wait that the poke led to, and the check would then look for one that does not come.
            const auto w = c.counters().waits.load();
            c.poke();
            if (!eventually([&] { return c.counters().waits.load() > w; })) return false;
        }
        return true;
    };
    // Three jumps of ten minutes each, so a tick that was merely put off for a long time would
    // still show up.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sleeps_through(10min));
    EXPECT_EQ(ticks.load(), 0) << "an idle core ticked";

    c.capture.try_send(platform::input::CaptureEvent{platform::input::capture_event::CaptureLost{}});
    ASSERT_TRUE(eventually([&] { return ticks.load() >= 1; })) << "held keys did not start the tick";
    // The clock is moved inside the poll because ticks come due by the clock: one step may be used
    // up before the loop has set its next deadline, so it is repeated until the third tick.
    ASSERT_TRUE(eventually([&] {
        c.advance(10ms);
        return ticks.load() >= 3;
    }));
    // The same idle check as at the beginning, now after the tick has been running, which shows
    // that it is switched off again and not just slow to start.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sleeps_through(10min));
    EXPECT_EQ(ticks.load(), 3) << "the tick went on after its work was done";
}

TEST(CoreLoop, WebBridgeUploadsBecomeTransferRowsAndTextReachesTheClipboard) {
    Harness h;
    auto& c = h.add("a", quick_options());
    using B = core_ns::BridgeEvent;
    c.bridge.try_send(B{B::UploadProgress{"ghost.bin", 1, 2}});  // never announced: ignored
    c.bridge.try_send(B{B::UploadStarted{"a.txt", 2048}});
    c.bridge.try_send(B{B::UploadProgress{"a.txt", 1024, 2048}});
    // The reported name and the saved file differ. The transfer row is found by the name announced
    // at the start, a.txt, while the notification below shows the name on disk, a (1).txt.
    c.bridge.try_send(B{B::FileReceived{"a.txt", "/drop/a (1).txt", 2048}});
    c.bridge.try_send(B{B::UploadStarted{"empty", 0}});
    c.bridge.try_send(B{B::UploadFailed{"empty", "disk full"}});
    c.bridge.try_send(B{B::FileReceived{"never.txt", "/x", 1}});  // no record: nothing
    c.bridge.try_send(B{B::TextReceived{"hello"}});
    c.bridge.try_send(B{B::PinLockout{}});
    c.start();
    // The counter moves as a handler starts; the lockout's hint shows the last one is done,
    // and events are handled in order.
    auto lockout_shown = [&] {
        for (auto& m : c.ui().messages())
            if (m.get_if<ui::Hint>()) return true;
        return false;
    };
    // All nine events are counted, including the two without a transfer record, since the counter
    // tells what the loop took and not what had an effect.
    ASSERT_TRUE(eventually([&] { return c.counters().of(Source::Bridge) == 9 && lockout_shown(); }));

    std::vector<std::string> rows;
    std::vector<std::string> hints;
    for (auto& m : c.ui().messages()) {
        if (auto* t = m.get_if<ui::Transfers>()) {
            // The second upload's messages carry one row as well, so the finished first transfer
            // is no longer listed by then.
            ASSERT_EQ(t->rows.size(), 1u);
            const auto& r = t->rows[0];
            EXPECT_EQ(r.peer, core_ns::web_bridge_uuid());
            EXPECT_TRUE(r.incoming);
            rows.push_back(fmt::format("{} {} {}/{} {} {}", r.id, r.title, r.done, r.total,
                                       static_cast<int>(r.outcome.kind), r.outcome.text));
        }
        if (auto* hint = m.get_if<ui::Hint>()) hints.push_back(hint->text);
    }
    // The fields are id, title, done/total, outcome kind and outcome text. Kind 0 goes with a
    // running transfer, 1 with a received file and 2 with a failure. The empty file is shown as
    // 0/1 and not 0/0, and its failure title leaves out the size. Ids 1 and 2 also show that the
    // unannounced names used up none.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "1 Receiving \"a.txt\" (2 KB) from the web bridge 0/2048 0 ",
                        "1 Receiving \"a.txt\" (2 KB) from the web bridge 1024/2048 0 ",
                        "1 Received \"a.txt\" (2 KB) from the web bridge 2048/2048 1 ",
                        "2 Receiving \"empty\" (0 bytes) from the web bridge 0/1 0 ",
                        "2 Receiving \"empty\" from the web bridge 0/1 2 disk full",
                    }));
    EXPECT_EQ(hints, (std::vector<std::string>{"web bridge: too many wrong PIN attempts — locked for 60 seconds"}));
    auto notes = c.record().notes();
    // The received file and the received text each notify once. The failed upload, the lockout and
    // the file without a record add nothing here.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], (std::pair<std::string, std::string>{"Quillomare — file received", "a (1).txt → Quillomare folder"}));
    EXPECT_EQ(notes[1], (std::pair<std::string, std::string>{"Quillomare — text received", "copied to the clipboard"}));
    // The core does not set the clipboard itself but queues a command for it, so the test takes
    // that command from the queue in place of the clipboard's own task.
    auto clip = c.clipboard_commands.try_receive();
    ASSERT_TRUE(clip);
    auto* set = std::get_if<core_ns::ClipboardCommand::SetText>(&clip->command);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->text, "hello");
    // The text travels with its hash. The fixed value makes a change in how the hash is computed
    // fail here.
    EXPECT_EQ(set->hash, 0xe037876b880b8ed9ull);
}

TEST(CoreLoop, TheIdleFlagFollowsControlAndDiscoveryReportsReachTheirHandler) {
    Trace trace;  // outlives the cores that write to it
    Harness h;
    auto opts = quick_options();
    opts.handlers.command = [&](CoreState& s, core_ns::command::Command command) -> asio::awaitable<void> {
        if (auto* c = command.get_if<cmd::Connect>()) s.input.control.controlling = c->peer;
        if (command.is<cmd::Disconnect>()) s.input.control.controlling.reset();
        if (command.is<cmd::StartDiscovery>()) {
            // A discovery task reports through the sink the core hands it.
            auto sink = core_ns::discovery_sink(s);
            net::discovery::DiscoveryEvent heard;
            heard.name = "Laptop";
            // The report runs as its own coroutine on the core's executor, so the command handler
            // finishes without waiting for the discovery handler, which needs a later turn of the
            // same loop.
            asio::co_spawn(s.executor, sink(std::move(heard)), asio::detached);
        }
        trace.add(std::string(command.name()));
        co_return;
    };
    opts.handlers.discovery = [&](CoreState&, net::discovery::DiscoveryEvent e) -> asio::awaitable<void> {
        trace.add("heard " + e.name);
        co_return;
    };
    auto& c = h.add("a", opts);
    c.start();
    ASSERT_TRUE(eventually([&] { return c.idle(); }));
    c.commands.send(cmd::Connect{uuid_of(4)});
    // The trace line shows that the handler ran, while the flag is published separately, so both
    // are awaited together rather than checking the flag once.
    ASSERT_TRUE(eventually([&] { return trace.count("Connect") == 1 && !c.idle(); }));
    c.commands.send(cmd::Disconnect{uuid_of(4)});
    ASSERT_TRUE(eventually([&] { return trace.count("Disconnect") == 1 && c.idle(); }));
    c.commands.send(cmd::StartDiscovery{});
    EXPECT_TRUE(eventually([&] { return trace.count("heard Laptop") == 1; }));
}

// A computer is heard several times in one breath (its broadcast on each destination, its
// reply to ours). On a core that keeps real-time deadlines a repeat within the second does
// not wake it, yet reaches the handler at its next wake-up (the housekeeping tick at the
// latest), in order; a report that differs wakes it as before.
TEST(CoreLoop, ADiscoveryRepeatWaitsForTheNextWakeUpAndIsNeverLost) {
    Trace trace;
    Harness h;
    auto opts = quick_options();
    // The rule about repeats applies to a core with real-time deadlines, so this test runs on the
    // real clock and has to wait in real time instead of calling advance().
    opts.manual_clock = false;
    auto sink = std::make_shared<std::optional<net::discovery::EventSink>>();
    auto reports = std::make_shared<std::vector<net::discovery::DiscoveryEvent>>();
    net::discovery::DiscoveryEvent laptop;
    laptop.name = "Laptop";
    laptop.uuid = uuid_of(5);
    // Differs from the first report just in the way it came, which still makes it a repeat of the
    // same computer.
    net::discovery::DiscoveryEvent reply = laptop;
    reply.via = net::discovery::DiscoveryVia::Unicast;
    // Has the same id but another name, so it counts as new information and not as a repeat.
    net::discovery::DiscoveryEvent desk = laptop;
    desk.name = "Desk";
    *reports = {laptop, reply, desk};
    opts.handlers.command = [&](CoreState& s, core_ns::command::Command command) -> asio::awaitable<void> {
        if (!command.is<cmd::StartDiscovery>() || reports->empty()) co_return;
        // The sink is created by the first command and then kept, because a repeat can be
        // recognised only by something that has seen the report before it.
        if (!*sink) *sink = core_ns::discovery_sink(s);  // one sink, as one discovery run has
        // Each command hands out one report and removes it, so the test decides when the next one
        // arrives by sending the next command.
        auto next = reports->front();
        reports->erase(reports->begin());
        asio::co_spawn(s.executor, (**sink)(std::move(next)), asio::detached);
    };
    opts.handlers.discovery = [&](CoreState&, net::discovery::DiscoveryEvent e) -> asio::awaitable<void> {
        trace.add("heard " + e.name + " via " + std::string(net::discovery::to_string(e.via)));
        co_return;
    };
    auto& c = h.add("a", opts);
    c.start();
    ASSERT_TRUE(c.wait_started());
    // Each line is awaited before the next report is sent. The limit of 15 s leaves room for the
    // repeat, which may have to wait for the housekeeping tick.
    for (const char* line : {"heard Laptop via Broadcast", "heard Laptop via Unicast", "heard Desk via Broadcast"}) {
        c.commands.send(cmd::StartDiscovery{});
        ASSERT_TRUE(eventually([&] { return trace.count(line) == 1; }, 15s)) << line;
    }
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"heard Laptop via Broadcast", "heard Laptop via Unicast",
                                                     "heard Desk via Broadcast"}));
}

// ------------------------------------------------------------------ the UI queue

TEST(CoreUi, AStalledUiSuspendsTheCoreWithoutLosingAMessage) {
    Harness h;
    auto opts = quick_options();
    // Only the bridge's messages count here; the housekeeping tick sends its own.
    opts.handlers.housekeeping = [](CoreState&) -> asio::awaitable<void> { co_return; };
    auto& c = h.add("a", opts);
    c.start();
    ASSERT_TRUE(eventually([&] { return c.record().in_order({"start_notices_fetch"}); }));
    for (int i = 0; i < 70; ++i) c.bridge.try_send(core_ns::BridgeEvent{core_ns::BridgeEvent::PinLockout{}});
    // Each lockout sends one hint and the UI queue holds 64, so 70 events fill it with 6 to spare.
    // Nobody reads from it until the drain below.
    ASSERT_TRUE(eventually([&] { return c.ui().queued() == 64; }));
    std::this_thread::sleep_for(20ms);
    // The counter moves when a handler starts, so it reads 65: 64 handlers are done and one is
    // suspended on its send. The other five events have not been taken.
    EXPECT_EQ(c.counters().of(Source::Bridge), 65u) << "the 65th waits for room";
    // The drain is repeated because the remaining 6 messages arrive after the first drain has made
    // room. The total of 70 shows that the suspended message was delivered, not thrown away.
    ASSERT_TRUE(eventually([&] {
        c.ui().drain();
        return c.ui().messages().size() == 70;
    }));
}

TEST(CoreUi, AfterTheUiIsGoneMessagesAreDroppedAndTheCoreGoesOn) {
    Harness h;
    auto& c = h.add("a", quick_options());
    c.ui().close();
    // The number is above the 64 places of the UI queue on purpose. If the core waited for room in
    // a closed queue, the counter would stop at 65 and not reach 100.
    for (int i = 0; i < 100; ++i) c.bridge.try_send(core_ns::BridgeEvent{core_ns::BridgeEvent::PinLockout{}});
    c.start();
    ASSERT_TRUE(eventually([&] { return c.counters().of(Source::Bridge) == 100; }));
    c.commands.send(cmd::Quit{});
    EXPECT_TRUE(c.wait_stopped());
}

// ------------------------------------------------------------------ commands and events

TEST(CoreCommands, AFullQueueDropsUiCommandsButNeverQuit) {
    Capture cap(Level::debug);
    Trace trace;  // outlives the cores that write to it
    Harness h;
    auto opts = quick_options();
    opts.handlers.command = [&](CoreState&, core_ns::command::Command command) -> asio::awaitable<void> {
        trace.add(std::string(command.name()));
        co_return;
    };
    auto& c = h.add("a", opts);
    // The core has not been started, so nothing is taken out and exactly 64 commands fill the
    // queue.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(c.commands.send(cmd::ResyncUi{}));
    EXPECT_FALSE(c.commands.send(cmd::TidyLayout{})) << "the 65th is dropped";

    // A dropped diagnostics request closes its reply channel: the requester sees no answer.
    auto [reply, answer] = core_ns::command::make_reply(h.io().get_executor());
    EXPECT_FALSE(c.commands.send(cmd::DiagReport{true, std::move(reply)}));
    // Carries the result from the coroutine on the harness's context to the test thread, which
    // blocks in get() until the coroutine has set it.
    std::promise<std::optional<std::string>> got;
    asio::co_spawn(
        h.io(), [&, answer = std::move(answer)]() mutable -> asio::awaitable<void> { got.set_value(co_await answer.receive()); },
        asio::detached);
    EXPECT_EQ(got.get_future().get(), std::nullopt);

    // A rebuilt window's request for the whole state is never lost to a full queue either.
    EXPECT_TRUE(c.commands.send(cmd::ResyncUi{}));
    EXPECT_TRUE(c.commands.send(cmd::Quit{}));
    c.start();
    ASSERT_TRUE(c.wait_stopped());
    // The 64 queued commands and the extra resync make 65. Quit is accepted over the limit too but
    // ends the loop without reaching the handler, so it is not in the trace.
    EXPECT_EQ(trace.get().size(), 65u);
    EXPECT_EQ(trace.count("TidyLayout"), 0u);
}

TEST(CoreCommands, DebugFormOfCommands) {
    const Uuid peer = *quillomare::core::parse_uuid("6b1334b2-2dd8-525a-8dea-19408a89874b");
    struct Case {
        core_ns::command::Command command;
        std::string text;
    };
    std::vector<Case> cases;
    cases.push_back({cmd::StartDiscovery{}, "StartDiscovery"});
    cases.push_back({cmd::Connect{peer}, "Connect(6b1334b2-2dd8-525a-8dea-19408a89874b)"});
    // Text is quoted, with inner quotes and the line break escaped, so a command holding outside
    // text still takes one line in a log.
    cases.push_back({cmd::ConnectAddress{"10.0.0.2:41420 \"x\"\n"}, "ConnectAddress(\"10.0.0.2:41420 \\\"x\\\"\\n\")"});
    cases.push_back({cmd::TrustDevice{peer, true}, "TrustDevice(6b1334b2-2dd8-525a-8dea-19408a89874b, true)"});
    // A floating-point value keeps its decimal point even when it is whole, so 1920 is written
    // 1920.0.
    cases.push_back({cmd::PlaceDevice{peer, 1920, -0.5}, "PlaceDevice(6b1334b2-2dd8-525a-8dea-19408a89874b, 1920.0, -0.5)"});
    cases.push_back({cmd::CancelTransfer{peer, 7}, "CancelTransfer(6b1334b2-2dd8-525a-8dea-19408a89874b, 7)"});
    // A reply channel has no printable content and is shown by its type alone, whether or not it
    // is connected; here it is empty.
    cases.push_back({cmd::DiagReport{false, {}}, "DiagReport { include_peers: false, reply: Sender }"});
    cases.push_back({cmd::Rig{"drag", "1", {}}, "Rig { verb: \"drag\", arg: \"1\", reply: Sender }"});
    cases.push_back({cmd::DismissNotice{18446744073709551615ull}, "DismissNotice(18446744073709551615)"});
    cases.push_back({cmd::SetExtendCapable{true}, "SetExtendCapable(true)"});
    cases.push_back({cmd::Quit{}, "Quit"});
    for (const auto& k : cases) EXPECT_EQ(core_ns::command::debug_text(k.command), k.text);
}

TEST(CoreCommands, DebugFormOfASettingsUpdateCarriesEveryKey) {
    // The environment is empty, so the defaults do not depend on the machine running the test.
    auto config = std::make_unique<quillomare::core::Config>(quillomare::core::default_config(quillomare::core::FixedEnvironment{}));
    config->device_name = "Desk";
    config->diag_port = 8080;
    config->seen_notifications = {3, 4};
    // Indexing creates the entry with default settings and then changes its edge, so the printed
    // align and pointer_gain below are the defaults for a device.
    config->devices["6b1334b2-2dd8-525a-8dea-19408a89874b"].edge = quillomare::core::EdgePreference::Left;
    const auto text = core_ns::command::debug_text(cmd::UpdateConfig{std::move(config)});
    // The text is checked by its beginning, some parts from the middle and its end. An optional
    // number prints as Some(8080), and a nested structure prints with its own name and fields.
    EXPECT_TRUE(text.starts_with("UpdateConfig(Config { device_name: \"Desk\", theme: System, auto_discover: true,"))
        << text;
    for (auto part : {"devices: {\"6b1334b2-2dd8-525a-8dea-19408a89874b\": DeviceSettings { edge: Left, align: 0.0, "
                      "pointer_gain: 1.5,",
                      "layout: Layout { revision: 0, edited_by: 00000000-0000-0000-0000-000000000000, places: {} }",
                      "diag_port: Some(8080), seen_notifications: [3, 4],", "extend_stats_overlay: true })"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST(CoreEvents, AFullQueueDropsOfferedEventsWhileAwaitedOnesWait) {
    Trace trace;  // outlives the cores that write to it
    Harness h;
    auto opts = quick_options();
    opts.handlers.event = [&](CoreState&, CoreEvent e) -> asio::awaitable<void> {
        trace.add(std::string(e.name()));
        co_return;
    };
    auto& c = h.add("a", opts);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(c.events.offer(CoreEvent{net::Rtt{uuid_of(1), 1.0}}));
    // Offering gives up at once when there is no room. The 64 events above have filled the queue
    // of a core that is not running yet, so this one and the next are lost.
    EXPECT_FALSE(c.events.offer(CoreEvent{core_ns::events::TransferProgress{uuid_of(1), 1, 2, 3}}));
    EXPECT_FALSE(c.events.offer(CoreEvent{core_ns::events::CursorPos{uuid_of(1), 1, 2}}));

    std::atomic<bool> delivered{false};
    // Awaiting the send suspends the coroutine until there is room. It runs on the harness's
    // context with its own copy of the sender, so the test thread stays free to see that it has
    // not finished.
    asio::co_spawn(
        h.io(),
        [&, tx = c.events]() mutable -> asio::awaitable<void> {
            delivered = co_await tx.send(CoreEvent{net::SessionClosed{uuid_of(1), 4, false}});
        },
        asio::detached);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(delivered.load()) << "waits for room while the core is busy";
    c.start();
    // Both conditions are needed: the send reports success once the event is in the queue, and the
    // trace shows that it was handled after the 64 ahead of it.
    ASSERT_TRUE(eventually([&] { return delivered.load() && trace.count("SessionClosed") == 1; }));
    EXPECT_EQ(trace.count("TransferProgress") + trace.count("CursorPos"), 0u);
}

// ------------------------------------------------------------------ the stop

TEST(CoreStop, QuitEndsTheSpanStopsInOrderAndClosesEveryQueue) {
    // The core can be stopped in two ways, by a Quit command or by the loss of its last command
    // sender, and both must go through the same steps.
    for (bool by_quit : {true, false}) {
        Capture cap(Level::debug);
        Trace trace;
        Harness h;
        auto opts = quick_options();
        opts.handlers.command = [&](CoreState& s, core_ns::command::Command command) -> asio::awaitable<void> {
            trace.add(std::string(command.name()));
            if (auto* connect = command.get_if<cmd::Connect>()) s.input.control.controlling = connect->peer;
            co_return;
        };
        opts.handlers.end_controlling_span = [&](CoreState& s) -> asio::awaitable<void> {
            trace.add("end_controlling_span");
            // Clears the controlled peer as the span ends. Connect set it, and it is what gives
            // the stop a span to end in this test.
            s.input.control.controlling.reset();
            co_return;
        };
        auto& c = h.add("a", opts);
        c.commands.send(cmd::ResyncUi{});
        c.commands.send(cmd::Connect{uuid_of(9)});  // this computer now controls a peer
        if (by_quit) {
            c.commands.send(cmd::Quit{});
            c.commands.send(cmd::TidyLayout{});  // behind Quit: never handled
        }
        c.start();
        ASSERT_TRUE(eventually([&] { return cap.contains(startup_target, "application core started"); }));
        auto port = logged_port(cap);
        if (!by_quit) {
            // Checks that the probe can see the listener while it exists; without this, the later
            // check that it is gone would prove little.
            EXPECT_TRUE(port && this_process_listens_on(*port)) << "the running core's listener is seen";
            // Overwriting the sender with an empty one releases it. The core then has no one left
            // to give it commands and treats that like a Quit.
            c.commands = {};  // every command sender gone
        }
        ASSERT_TRUE(c.wait_stopped());

        // The same trace is expected both ways. Commands queued before the end are still handled
        // in order, the span ends after them, and neither Quit nor the command behind it appears.
        EXPECT_EQ(trace.get(), (std::vector<std::string>{"ResyncUi", "Connect", "end_controlling_span"}));
        EXPECT_TRUE(c.record().in_order({"set_keep_awake 0"}));
        auto events = cap.events();
        // Searches from the back for the last line logged by the core itself, since other parts
        // may still log after it.
        auto last_core = std::find_if(events.rbegin(), events.rend(),
                                      [](const auto& e) { return e.target.starts_with("quillomare_app::core"); });
        ASSERT_NE(last_core, events.rend());
        EXPECT_EQ(last_core->message, "application core stopped");

        // The listener is gone, the UI queue has ended, and every sender sees a closed queue.
        // (Another test process may take the freed port at once, so ask about ours.) The
        // listener's task is aborted by the stop and closes its socket as it ends, which can
        // come just after the core reports it has stopped.
        ASSERT_TRUE(port);
        EXPECT_TRUE(eventually([&] { return !this_process_listens_on(*port); })) << "still listening after the stop";
        // The drain is part of the poll because messages sent before the stop may still be waiting
        // ahead of the end of the queue.
        EXPECT_TRUE(eventually([&] {
            c.ui().drain();
            return c.ui().closed();
        }));
        EXPECT_FALSE(c.events.offer(CoreEvent{net::Rtt{}}));
        // On an open but full queue this call would block, so a stopped core has to close the
        // queue or a producer thread could hang at shutdown.
        EXPECT_FALSE(c.events.send_blocking(CoreEvent{net::Rtt{}})) << "returns at once";
        // This sender answers with a status and not a yes or no, so anything other than Sent
        // counts as refused.
        EXPECT_FALSE(c.capture.try_send(platform::input::CaptureEvent{}) == core_ns::queue::SendStatus::Sent);
    }
}

}  // namespace
}  // namespace quillomare::testing::core_loop_test
