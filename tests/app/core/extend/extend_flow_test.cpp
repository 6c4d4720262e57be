// Extend sessions between two harness cores over real loopback sessions and a real video
// connection, with stub host and receiver tasks holding it: the start, the refusals, a stop
// from either side, a dropped session and its resume, giving up after the last resume, the
// receiver's wait for its video connection, connections nobody expects, and the chord.

#include "app/core/extend/extend_events.h"
#include "app/core/extend/extend_session.h"
#include "app/core/pairing/session_events.h"
#include "app/core/pairing/support.h"
#include "app/harness/computers.h"
#include "app/harness/extend_pair.h"
#include "app/harness/extend_stubs.h"
#include "app/harness/link.h"
#include "app/sessions/outgoing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

namespace quillomare::testing::extend_flow_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
namespace qc = quillomare::core;
namespace p = quillomare::core::packet;
namespace sm = quillomare::app::extend::setup_marks;
using core_ns::CoreState;
using core_ns::ExtendRole;
using core_ns::devices::DeviceState;
using quillomare::core::log::Capture;

constexpr std::string_view session_target = "quillomare_app::core::extend_session";

// The receiver's end text after the host ended: the host's reason, or the end of the video
// connection when that reached the receiver first.
bool stopped_or_closed(const std::string& detail, std::string_view reason) {
    return detail == reason || detail == "video connection closed";
}

std::vector<std::string> hints(TestCore& c) {
    std::vector<std::string> out;
    for (const auto& h : ui_of<ui::Hint>(c)) out.push_back(h.text);
    return out;
}
bool has_hint(TestCore& c, std::string_view text) {
    const auto all = hints(c);
    return std::ranges::find(all, text) != all.end();
}

std::vector<ui::ReceiverOpen> opens(TestCore& c) { return ui_of<ui::ReceiverOpen>(c); }

// ------------------------------------------------------------------ start

TEST(ExtendFlow, StartStreamsOnBothSides) {
    Capture logs;
    Pair x;
    x.stream();

    // Both tasks hold the one video connection, started with what the negotiation gave.
    ASSERT_EQ(x.host_video->started(), 1u);
    ASSERT_EQ(x.recv_video->started(), 1u);
    const auto host = x.host_video->started_at(0);
    ASSERT_TRUE(host.host && host.had_connection);
    EXPECT_EQ(host.host->peer, x.b.party.uuid);
    EXPECT_EQ(host.host->width_px, 1920u);  // b's sim screen, 1920 x 1080 at 60 Hz
    EXPECT_EQ(host.host->height_px, 1080u);
    EXPECT_EQ(host.host->fps_mhz, 60'000u);
    EXPECT_EQ(host.host->codec, 1);
    EXPECT_EQ(host.host->scale_milli, 1000u);
    EXPECT_EQ(host.host->serial, 4u);
    const auto recv = x.recv_video->started_at(0);
    ASSERT_TRUE(recv.receiver && recv.had_connection);
    EXPECT_EQ(recv.receiver->peer, x.a.party.uuid);
    EXPECT_FALSE(recv.receiver->host_wants_stats);  // the harness's greetings list no capability words

    const auto sa = seen(x.a), sb = seen(x.b);
    EXPECT_EQ(sa.role, ExtendRole::Host);
    EXPECT_EQ(sb.role, ExtendRole::Receiver);
    for (auto m : {sm::Mark::click, sm::Mark::start_sent, sm::Mark::accepted, sm::Mark::video_up})
        EXPECT_TRUE(sa.marks[static_cast<std::size_t>(m)]) << sm::mark_name(m);
    EXPECT_FALSE(sa.marks[static_cast<std::size_t>(sm::Mark::first_sent)]);
    EXPECT_TRUE(sb.marks[static_cast<std::size_t>(sm::Mark::video_up)]);

    // The windows hear of it once it streams, each with its role.
    ASSERT_TRUE(eventually([&] { return !opens(*x.a).empty() && !opens(*x.b).empty(); }));
    EXPECT_TRUE(opens(*x.a).back().active);
    EXPECT_FALSE(opens(*x.a).back().receiver);
    EXPECT_EQ(opens(*x.a).back().peer, x.b.party.uuid);
    EXPECT_TRUE(opens(*x.b).back().active);
    EXPECT_TRUE(opens(*x.b).back().receiver);
    EXPECT_EQ(opens(*x.b).back().peer_name, "alpha");
    ASSERT_TRUE(eventually([&] { return !ui_of<ui::ReceiverSetupStatus>(*x.b).empty(); }));
    EXPECT_EQ(ui_of<ui::ReceiverSetupStatus>(*x.b).back().text, "Connecting to alpha…");
    auto row = last_row(*x.a, x.b.party.uuid);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->extending);  // the row offers "Stop display" now

    // The catalog reached the host before the answer; the receiver remembers it has received.
    EXPECT_TRUE(logs.contains("quillomare_app::core::extend_inbound", "peer display catalog from=" + x.b.party.uuid.to_string() +
                                                                      " width_px=1920 height_px=1080 refresh_mhz=60000 scale_milli=1000"));
    EXPECT_TRUE(logs.contains(session_target, "extend stream negotiated uuid=" + x.b.party.uuid.to_string() +
                                                  " codec=1 width_px=1920 height_px=1080"));
    EXPECT_TRUE(x.b.read<bool>([](CoreState& s) { return s.settings.extend_receiver; }));

    // A second start while one runs says so and sends nothing.
    x.a->commands.send(cmd::ExtendStart{x.b.party.uuid});
    EXPECT_TRUE(eventually([&] { return has_hint(*x.a, "an extend session with 'beta' is already active — stop it first"); }));
    x.a.settle();
    EXPECT_EQ(x.host_video->started(), 1u);
}

TEST(ExtendFlow, StartWithoutAControlSessionSaysSo) {
    Harness h;
    auto a = computer(h, "alpha");
    a->commands.send(cmd::ExtendStart{fake_party("nobody").uuid});
    EXPECT_TRUE(eventually([&] { return has_hint(*a, "connect to the device before extending onto it"); }));
    EXPECT_FALSE(seen(a).exists);
}

// ------------------------------------------------------------------ refusals

TEST(ExtendFlow, AReceiverThatCannotPresentRefuses) {
    Capture logs;
    Pair x(/*b_capable=*/false);
    x.a->commands.send(cmd::ExtendStart{x.b.party.uuid});
    ASSERT_TRUE(eventually(
        [&] { return has_hint(*x.a, "'beta' refused the extend session: this build cannot present an extend session"); }));
    ASSERT_TRUE(eventually([&] { return !opens(*x.a).empty(); }));
    EXPECT_FALSE(opens(*x.a).back().active);
    EXPECT_EQ(opens(*x.a).back().detail, "this build cannot present an extend session");
    EXPECT_FALSE(seen(x.a).exists);
    EXPECT_FALSE(seen(x.b).exists);
    EXPECT_TRUE(logs.contains(session_target, "extend refused from=" + x.a.party.uuid.to_string()));
    // A refused session has no summary and sends no ExtendStop.
    EXPECT_TRUE(logs.find("quillomare_app::extend::setup_marks", "extend setup summary").empty());
    EXPECT_EQ(x.host_video->started(), 0u);
}

TEST(ExtendFlow, AReceiverThatPresentsRefusesEveryOtherHost) {
    Pair x;
    x.stream();
    // A third computer asks b too, twice.
    auto c = paired_fake(x.h, x.b, "gamma");
    c.send(qc::Packet{p::ExtendStart{}});
    c.send(qc::Packet{p::ExtendStart{}});
    for (int i = 0; i < 2; ++i) {
        auto st = wait_for_packet<p::ExtendState>(*c.wire);
        ASSERT_TRUE(st) << i;
        EXPECT_FALSE(st->active);
        EXPECT_EQ(st->reason, "an extend session is already active on the receiver");
    }
    // The running session is undisturbed.
    EXPECT_EQ(x.recv_video->running(), 1);
    EXPECT_EQ(seen(x.b).role, ExtendRole::Receiver);
    EXPECT_TRUE(seen(x.a).video);
}

// ------------------------------------------------------------------ stops

TEST(ExtendFlow, StopFromTheHost) {
    Capture logs;
    Pair x;
    x.stream();
    x.a->commands.send(cmd::ExtendStop{x.b.party.uuid});
    ASSERT_TRUE(eventually([&] { return !seen(x.a).exists && !seen(x.b).exists; }));
    ASSERT_TRUE(eventually([&] { return x.host_video->running() == 0 && x.recv_video->running() == 0; }));
    EXPECT_EQ(x.host_video->aborted(), 1);
    ASSERT_TRUE(eventually([&] { return !opens(*x.b).empty() && !opens(*x.b).back().active; }));
    // The host's reason, unless the video connection's end reached it first.
    EXPECT_TRUE(stopped_or_closed(opens(*x.b).back().detail, "stopped")) << opens(*x.b).back().detail;
    EXPECT_FALSE(opens(*x.a).back().active);
    EXPECT_FALSE(seen(x.a).pending);
    // The user's own stop brings no notice.
    for (const auto& t : hints(*x.a)) EXPECT_EQ(t.find("Extend to"), std::string::npos) << t;
    EXPECT_TRUE(logs.contains(session_target, "extend session ended peer=" + x.b.party.uuid.to_string() +
                                                  " receiver=false reason=stopped"));
    const auto receiver_end = "extend session ended peer=" + x.a.party.uuid.to_string() + " receiver=true reason=";
    EXPECT_TRUE(logs.contains(session_target, receiver_end + "stopped") ||
                logs.contains(session_target, receiver_end + "video connection closed"));
    EXPECT_TRUE(logs.contains("quillomare_app::extend::setup_marks", "role=host outcome=stopped reached=video_up"));
}

TEST(ExtendFlow, StopFromTheReceiver) {
    Pair x;
    x.stream();
    x.b->commands.send(cmd::ExtendStop{x.a.party.uuid});
    // Whichever reaches the host first, the stop or the video connection's end, the host ends
    // with the receiver's reason and resumes nothing.
    ASSERT_TRUE(eventually([&] {
        const auto s = seen(x.a);
        return !s.exists && !s.pending && !seen(x.b).exists && !opens(*x.a).empty() &&
               opens(*x.a).back().detail == "stopped";
    }));
    EXPECT_FALSE(opens(*x.a).back().active);
    x.tick_a();
    EXPECT_FALSE(seen(x.a).exists);
    EXPECT_EQ(x.host_video->started(), 1u);
    ASSERT_TRUE(eventually([&] { return x.host_video->running() == 0 && x.recv_video->running() == 0; }));
    for (const auto& t : hints(*x.a)) EXPECT_EQ(t.find("Extend to"), std::string::npos) << t;
    // The device row offers Extend again.
    ASSERT_TRUE(eventually([&] {
        auto row = last_row(*x.a, x.b.party.uuid);
        return row && !row->extending;
    }));
}

TEST(ExtendFlow, DisconnectEndsTheSessionAndAPendingResume) {
    Pair x;
    x.stream();
    x.host_video->hang_up(0);  // a resumable end: a resume is pending
    ASSERT_TRUE(eventually([&] { return seen(x.a).pending; }));
    x.a->commands.send(cmd::Disconnect{x.b.party.uuid});
    ASSERT_TRUE(eventually([&] { return !seen(x.a).pending && !seen(x.a).exists; }));
}

// ------------------------------------------------------------------ drop and resume

TEST(ExtendFlow, ADroppedSessionResumesWhenThePeerIsBack) {
    Capture logs;
    Pair x;
    x.stream();
    // a's control session to b goes without b's Goodbye.
    x.drop_control();
    ASSERT_TRUE(eventually([&] { return !seen(x.a).exists && seen(x.a).pending; }));
    EXPECT_EQ(seen(x.a).pending_attempts, 1);
    EXPECT_TRUE(eventually(
        [&] { return has_hint(*x.a, "Extend to beta ended: the connection dropped — auto-resuming when the device is back"); }));
    EXPECT_TRUE(eventually([&] { return !seen(x.b).exists; }));
    ASSERT_TRUE(eventually([&] { return x.host_video->running() == 0 && x.recv_video->running() == 0; }));

    // Not back yet: the tick keeps it pending.
    x.tick_a();
    EXPECT_TRUE(seen(x.a).pending);
    EXPECT_EQ(x.host_video->started(), 1u);

    // Back: the next tick resumes, and the new session carries the count.
    x.connect();
    x.tick_a();
    ASSERT_TRUE(eventually([&] { return x.host_video->started() == 2u && seen(x.a).video; }));
    EXPECT_EQ(seen(x.a).resume_attempts, 1);
    EXPECT_FALSE(seen(x.a).pending);
    EXPECT_TRUE(logs.contains(session_target, "auto-resuming the extend session peer=" + x.b.party.uuid.to_string() + " attempt=1"));
}

// The peer's user may have stopped the session just as the video connection closed here, and
// that stop comes on the control session: the notice of a resumable end waits a moment for it.
TEST(ExtendFlow, AClosedVideoConnectionIsToldAMomentLater) {
    Pair x;
    x.stream();
    x.host_video->hang_up(0);
    ASSERT_TRUE(eventually([&] { return seen(x.a).pending; }));
    for (const auto& t : hints(*x.a)) EXPECT_EQ(t.find("Extend to"), std::string::npos) << t;
    x.tick_a();
    EXPECT_TRUE(eventually([&] {
        return has_hint(*x.a, "Extend to beta ended: video connection closed — auto-resuming when the device is back");
    }));
    std::size_t told = 0;
    for (const auto& t : hints(*x.a)) told += t.starts_with("Extend to");
    EXPECT_EQ(told, 1u);
}

TEST(ExtendFlow, AResumeExpiresWhenThePeerStaysAway) {
    Capture logs;
    Pair x;
    x.stream();
    x.drop_control();
    ASSERT_TRUE(eventually([&] { return seen(x.a).pending; }));
    // 600 s in ticks of 3 s; jumped in one step the first tick after sees it expired.
    x.tick_a(597s);
    EXPECT_TRUE(seen(x.a).pending);
    x.tick_a();
    EXPECT_FALSE(seen(x.a).pending);
    EXPECT_TRUE(logs.contains(session_target, "extend auto-resume expired — the peer did not come back in time"));
}

TEST(ExtendFlow, GivesUpAfterFiveResumesInARow) {
    Capture logs;
    Pair x;
    x.stream();
    // Each end is a closed video connection of a session younger than 60 s. The user's session
    // and five resumes: the sixth end gives up.
    for (std::uint8_t round = 1; round <= 6; ++round) {
        const auto n = x.host_video->started();
        x.host_video->hang_up(n - 1);
        ASSERT_TRUE(eventually([&] { return !seen(x.a).exists; })) << int(round);
        ASSERT_TRUE(eventually([&] { return !seen(x.b).exists; })) << int(round);
        if (round == 6) break;
        ASSERT_TRUE(eventually([&] { return seen(x.a).pending; })) << int(round);
        EXPECT_EQ(seen(x.a).pending_attempts, round);
        x.tick_a();
        ASSERT_TRUE(eventually([&] { return x.host_video->started() == n + 1 && seen(x.a).video; })) << int(round);
        EXPECT_EQ(seen(x.a).resume_attempts, round);
    }
    EXPECT_FALSE(seen(x.a).pending);
    EXPECT_TRUE(logs.contains(session_target, "extend auto-resume gave up after 5 consecutive attempts peer=" +
                                                  x.b.party.uuid.to_string()));
    EXPECT_TRUE(eventually([&] { return has_hint(*x.a, "Extend to beta ended: video connection closed"); }));
}

// ------------------------------------------------------------------ the receiver's wait

TEST(ExtendFlow, TheReceiverWaitsSixSecondsForTheVideoConnection) {
    Harness h;
    auto b = computer(h, "beta", [](CoreOptions& o) { o.handlers.housekeeping = {}; });
    b->commands.send(cmd::SetExtendCapable{true});
    auto host = paired_fake(h, b, "desk");
    host.send(qc::Packet{p::ExtendStart{}});
    // The catalog comes before the answer.
    std::vector<qc::PacketKind> kinds;
    std::optional<p::ExtendState> answer;
    while (!answer) {
        auto packet = next_packet(*host.wire);
        ASSERT_TRUE(packet);
        kinds.push_back(packet->kind());
        if (auto* st = packet->get_if<p::ExtendState>()) answer = *st;
    }
    EXPECT_TRUE(answer->active);
    EXPECT_TRUE(answer->reason.empty());
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], qc::PacketKind::DisplayCatalog);
    ASSERT_TRUE(eventually([&] { return seen(b).exists; }));
    b->advance(5999ms);
    b.settle();
    EXPECT_TRUE(seen(b).exists);
    b->advance(1ms);
    ASSERT_TRUE(eventually([&] { return !seen(b).exists; }));
    EXPECT_TRUE(has_hint(*b, "the extend session timed out waiting for its video connection"));
    const auto stop = wait_for_packet<p::ExtendStop>(*host.wire);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->reason, "timed out waiting for the video connection");
}

// ------------------------------------------------------------------ connections nobody expects

struct Recorded final : net::SessionEventSink {
    std::mutex mutex;
    std::vector<net::SessionEvent> events;
    asio::awaitable<bool> send(net::SessionEvent e) override {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        co_return true;
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

TEST(ExtendFlow, UnexpectedVideoConnectionsAreDropped) {
    Capture logs;
    Pair x;
    x.stream();
    const auto unexpected = [&](const qc::Uuid& from) {
        return logs.find(session_target, "unexpected video connection — dropping uuid=" + from.to_string()).size();
    };

    // A second video connection from the host while one runs: both ends drop it.
    x.a.run([](CoreState& s) -> asio::awaitable<void> {
        co_await core_ns::extend_events::dial_video_for(s, s.extend->peer);
    });
    ASSERT_TRUE(eventually([&] { return unexpected(x.a.party.uuid) >= 1 && unexpected(x.b.party.uuid) >= 1; }));

    // One from the wrong direction: the receiver dials the host.
    const auto a_port = x.a->listener_port();
    x.b.run([&](CoreState& s) -> asio::awaitable<void> {
        auto key = *s.devices.trust.devices.at(x.a.party.uuid).key;
        asio::co_spawn(s.network,
                       app::sessions::dial_video(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), a_port),
                                                 x.a.party.uuid, key, s.identity, core_ns::support::local_intro(s),
                                                 core_ns::events::session_sink(s.queues.events_tx, s.session_home)),
                       asio::detached);
        co_return;
    });
    ASSERT_TRUE(eventually([&] { return unexpected(x.a.party.uuid) >= 2 && unexpected(x.b.party.uuid) >= 2; }));

    // A computer with a key of its own that names the host's UUID never gets past the greeting.
    auto intruder = fake_party("intruder");
    auto sink = std::make_shared<Recorded>();
    auto identity = std::make_shared<const net::identity::Identity>(intruder.identity);
    const auto b_key = x.b.read<net::identity::Key>([](CoreState& s) { return s.identity->public_key; });
    const auto b_port = x.b->listener_port();
    asio::co_spawn(x.h.io(),
                   app::sessions::dial_video(asio::ip::tcp::endpoint(asio::ip::make_address(x.b_ip), b_port),
                                             x.b.party.uuid, b_key, identity,
                                             net::LocalIntro{"alpha", x.a.party.uuid, {}}, sink),
                   asio::detached);
    ASSERT_TRUE(eventually([&] { return sink->size() == 1; }));
    {
        std::lock_guard lock(sink->mutex);
        EXPECT_TRUE(std::holds_alternative<net::VideoDialFailed>(sink->events[0]));
    }
    EXPECT_EQ(unexpected(x.a.party.uuid), 2u);  // refused at the greeting, before the core saw it

    // The running session is undisturbed throughout.
    x.a.settle();
    x.b.settle();
    EXPECT_TRUE(seen(x.a).video);
    EXPECT_TRUE(seen(x.b).video);
    EXPECT_EQ(x.host_video->running(), 1);
    EXPECT_EQ(x.recv_video->running(), 1);
    EXPECT_EQ(x.host_video->started(), 1u);
    EXPECT_EQ(x.recv_video->started(), 1u);
}

// ------------------------------------------------------------------ the chord

TEST(ExtendFlow, TheChordStartsAndStops) {
    Capture logs;
    Pair x;
    x.a.emit(platform::input::capture_event::Chord{platform::input::hotkey_action::ToggleExtend{}});
    ASSERT_TRUE(eventually([&] { return seen(x.a).video && seen(x.b).video; }));
    EXPECT_TRUE(logs.contains(session_target, "extend chord — starting an extend session target=" + x.b.party.uuid.to_string()));
    x.a.emit(platform::input::capture_event::Chord{platform::input::hotkey_action::ToggleExtend{}});
    ASSERT_TRUE(eventually([&] { return !seen(x.a).exists && !seen(x.b).exists; }));
    EXPECT_TRUE(logs.contains(session_target, "extend chord — stopping the session peer=" + x.b.party.uuid.to_string()));
}


// ------------------------------------------------------------------ what the tasks report

void report(TestCore& c, core_ns::events::CoreEvent e) { ASSERT_TRUE(c.events.send_blocking(std::move(e))); }

TEST(ExtendEvents, ReportsOfARunningSession) {
    Capture logs;
    Pair x;
    x.stream();
    namespace ev = core_ns::events;
    const auto peer = x.b.party.uuid;

    // The software-encoder notification, once for one text.
    report(*x.a, ev::HostEncoder{"libx264", peer, false});
    report(*x.a, ev::HostEncoder{"libx264", peer, false});
    report(*x.a, ev::HostEncoder{"", peer, std::nullopt});  // nothing to say
    report(*x.a, ev::HostEncoder{"vaapi", peer, true});
    ASSERT_TRUE(eventually([&] { return logs.find(session_target, "extend host encoder").size() == 2; }));
    const auto notes = x.a->record().notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Screen sharing is using software encoding");
    EXPECT_EQ(notes[0].second, "No hardware video encoder on this computer accepted the stream, so beta is getting a "
                               "smaller, slower picture than usual.");
    const auto diag_a = x.a.read<std::string>([](CoreState& s) { return core_ns::extend_session::diagnostics_text(s); });
    EXPECT_NE(diag_a.find("extend encoder: vaapi (hardware)\n"), std::string::npos) << diag_a;

    // The receiver's numbers: the log, the diagnostics line, the window's readout.
    report(*x.b, ev::ExtendStats{std::nullopt, 42u, x.a.party.uuid, 59.94, 12.345, 3});
    ASSERT_TRUE(eventually([&] { return !ui_of<ui::ReceiverStats>(*x.b).empty(); }));
    const auto stats = ui_of<ui::ReceiverStats>(*x.b).back();
    EXPECT_EQ(stats.lat_ms, 42u);
    EXPECT_EQ(stats.rep_per_s, std::nullopt);
    EXPECT_DOUBLE_EQ(stats.fps, 59.94);
    EXPECT_TRUE(x.b.read<bool>([](CoreState& s) {
        return s.extend && s.extend->stats_line == "fps=59.9 mbps=12.3 dropped=3 lat_ms=42 rep_per_s=-1.0";
    }));
    const auto diag = x.b.read<std::string>([](CoreState& s) { return core_ns::extend_session::diagnostics_text(s); });
    EXPECT_NE(diag.find("extend: role=receiver peer=alpha streaming=true up_secs=0\n"), std::string::npos) << diag;
    EXPECT_NE(diag.find("extend stats: fps=59.9 mbps=12.3"), std::string::npos) << diag;

    // The host's pointer reaches the receiver's window; an image over the wire cap does not.
    report(*x.a, ev::CursorPos{peer, 10.5, 20.25});
    report(*x.a, ev::CursorSprite{peer, std::vector<std::uint8_t>(57'345, 1), 0, 0, 128, 113});
    report(*x.a, ev::CursorSprite{peer, std::vector<std::uint8_t>(57'344, 1), 1, 2, 128, 112});
    ASSERT_TRUE(eventually([&] { return !ui_of<ui::ReceiverCursor>(*x.b).empty() && !ui_of<ui::ReceiverCursorImage>(*x.b).empty(); }));
    EXPECT_FLOAT_EQ(ui_of<ui::ReceiverCursor>(*x.b).back().y, 20.25f);
    const auto images = ui_of<ui::ReceiverCursorImage>(*x.b);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].height, 112u);
    EXPECT_TRUE(logs.contains("quillomare_app::core::extend_cursor", "cursor sprite over the wire cap — skipped width=128 height=113"));

    // Events about another peer change nothing.
    report(*x.a, ev::ExtendFailed{"not yours", fake_party("other").uuid});
    report(*x.a, ev::ExtendMark{"queued 0", "wire", peer});
    ASSERT_TRUE(eventually([&] {
        return x.a.read<bool>([](CoreState& s) {
            return s.extend && !s.extend->details.empty() && s.extend->details.back().second == "queued 0";
        });
    }));
    EXPECT_TRUE(seen(x.a).video);
}

TEST(ExtendEvents, FailureBeforeAndAfterTheFirstFrame) {
    namespace ev = core_ns::events;
    {
        Pair x;
        x.stream();
        const auto peer = x.b.party.uuid;
        report(*x.a, ev::ExtendSetupPhase{1, peer});
        const char* store = "installing the driver is switched off for the Microsoft Store version";
        report(*x.a, ev::ExtendFailed{store, peer});
        ASSERT_TRUE(eventually([&] { return !seen(x.a).exists && !seen(x.b).exists; }));
        EXPECT_TRUE(has_hint(*x.a, std::string("extend session failed: ") + store + " (while creating the display)"));
        EXPECT_FALSE(seen(x.a).pending);  // not resumable
        ASSERT_TRUE(eventually([&] { return !ui_of<ui::Notice>(*x.a).empty(); }));
        EXPECT_EQ(ui_of<ui::Notice>(*x.a).back().title, "Sharing this PC's screen needs the website version");
        // Once, however often the driver is refused.
        x.stream();
        report(*x.a, ev::ExtendFailed{store, peer});
        ASSERT_TRUE(eventually([&] { return !seen(x.a).exists; }));
        EXPECT_EQ(x.a.read<std::size_t>([](CoreState& s) { return s.service.notices.size(); }), 1u);
    }
    {
        Pair x;
        x.stream();
        const auto peer = x.b.party.uuid;
        report(*x.a, ev::ExtendSetupStep{x.a->clock().now(), peer, 7});  // the first frame went out
        report(*x.a, ev::ExtendFailed{"the encoder stopped", peer});
        ASSERT_TRUE(eventually([&] { return has_hint(*x.a, "extend session failed: the encoder stopped"); }));
        ASSERT_TRUE(eventually([&] { return !opens(*x.b).empty() && !opens(*x.b).back().active; }));
        EXPECT_TRUE(stopped_or_closed(opens(*x.b).back().detail, "the encoder stopped")) << opens(*x.b).back().detail;
    }
}

TEST(ExtendEvents, ASetupThatStallsEndsUnlessItWaitsForAPerson) {
    Pair x;
    x.stream();
    const auto peer = x.b.party.uuid;
    namespace ev = core_ns::events;
    report(*x.a, ev::ExtendSetupPhase{2, peer});  // waiting for permission: a person may take long
    ASSERT_TRUE(eventually([&] { return seen(x.a).phase == 2; }));
    for (int i = 0; i < 12; ++i) x.tick_a();
    EXPECT_TRUE(seen(x.a).video);
    report(*x.a, ev::ExtendSetupPhase{1, peer});
    ASSERT_TRUE(eventually([&] { return seen(x.a).phase == 1; }));
    for (int i = 0; i < 9; ++i) x.tick_a();  // 27 s
    EXPECT_TRUE(seen(x.a).exists);
    x.tick_a();  // 30 s
    ASSERT_TRUE(eventually([&] { return !seen(x.a).exists; }));
    EXPECT_TRUE(has_hint(*x.a, "the extend session timed out while creating the display"));
    ASSERT_TRUE(eventually([&] { return !opens(*x.a).empty() && !opens(*x.a).back().active; }));
    EXPECT_EQ(opens(*x.a).back().detail, "timed out while creating the display");
    EXPECT_FALSE(seen(x.a).pending);
    EXPECT_TRUE(eventually([&] { return !seen(x.b).exists; }));
}

}  // namespace
}  // namespace quillomare::testing::extend_flow_test
