#pragma once
// Two paired harness computers for extend sessions over real loopback sessions: a hosts, b
// receives and listens on a loopback address of its own. Stub video tasks hold the video
// connection unless a test hands a side tasks of its own.

#include "app/core/extend/extend_session.h"
#include "app/core/pairing/session_events.h"
#include "app/core/pairing/support.h"
#include "app/extend/setup_marks.h"
#include "app/harness/computers.h"
#include "app/harness/extend_stubs.h"
#include "app/harness/link.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace quillomare::testing {

namespace extend_pair_detail {
namespace sm = quillomare::app::extend::setup_marks;
}

// A loopback address of this test process's own, so that the receiver's listener can take
// the session port there (the host dials the live session's address with port 41420). The
// whole pid is in it: test processes run side by side, and two that shared an address would
// dial each other's receiver. Two pairs alive at once in one process differ in the last bit.
inline std::string own_loopback() {
    static std::atomic<unsigned> next{0};
    const auto pid = static_cast<unsigned>(::getpid()) & 0x3fffffu;  // pid_max is at most 2^22
    const unsigned n = next.fetch_add(1) & 1u;
    return fmt::format("127.{}.{}.{}", 16 + (pid >> 15), (pid >> 7) & 0xffu, ((pid & 0x7fu) << 1) | n);
}

// What a test reads of a core's extend session.
struct Seen {
    bool exists = false;
    core_ns::ExtendRole role = core_ns::ExtendRole::Host;
    bool video = false;
    std::uint8_t phase = 0;
    std::uint8_t resume_attempts = 0;
    std::array<bool, extend_pair_detail::sm::mark_count> marks{};
    bool pending = false;
    std::uint8_t pending_attempts = 0;
};

inline Seen seen(const Computer& c) {
    return c.read<Seen>([](core_ns::CoreState& s) {
        Seen out;
        out.pending = s.extend_control.pending && s.extend_control.pending->resume_at;
        if (out.pending) out.pending_attempts = s.extend_control.pending->attempts;
        if (!s.extend) return out;
        out.exists = true;
        out.role = s.extend->role;
        out.video = s.extend->has_video_task();
        out.phase = s.extend->phase;
        out.resume_attempts = s.extend->resume_attempts;
        for (std::size_t i = 0; i < extend_pair_detail::sm::mark_count; ++i) out.marks[i] = s.extend->marks.is_set(static_cast<extend_pair_detail::sm::Mark>(i));
        return out;
    });
}

// Two paired computers: a hosts, b receives. b listens on a loopback address of its own.
struct Pair {
    Harness h;
    std::shared_ptr<StubVideo> host_video = StubVideo::make();
    std::shared_ptr<StubVideo> recv_video = StubVideo::make();
    std::string b_ip = own_loopback();
    Computer a, b;

    explicit Pair(bool b_capable = true, std::function<void(CoreOptions&)> tune_b = {},
                  std::function<void(CoreOptions&)> tune_a = {}) {
        // The hand clocks move apart: the control sessions' silence allowance is out of the way.
        const auto patient = [](CoreOptions& o) { o.session_timing.window = o.session_timing.wall_jump = std::chrono::hours(1); };
        a = computer(h, "alpha", [&](CoreOptions& o) {
            patient(o);
            o.handlers.housekeeping = {};  // the real tick: resume, summary, stall
            o.video_tasks = host_video->tasks();
            if (tune_a) tune_a(o);
        });
        b = computer(h, "beta", [&](CoreOptions& o) {
            patient(o);
            o.handlers.housekeeping = {};
            o.video_tasks = recv_video->tasks();
            o.listen_address = asio::ip::make_address_v4(b_ip);
            o.first_port = 41420;
            o.port_end = 41421;
            if (tune_b) tune_b(o);
        });
        // Streams run for as long as a test takes; nothing here reads the UI as it goes.
        a->ui().keep_drained();
        b->ui().keep_drained();
        if (b->listener_port() != 41420) {
            // Someone holds the session port on b's address: tell the host where b listens, as
            // discovery would. Before the session: once one is under way, the host keeps the
            // address it has for b whatever discovery reports.
            net::discovery::DiscoveryEvent ev;
            ev.uuid = b.party.uuid;
            ev.name = "beta";
            ev.os = "linux";
            ev.version = "0.1.0";
            ev.address = asio::ip::make_address(b_ip);
            ev.session_port = b->listener_port();
            a->discovery.send_blocking(std::move(ev));
            const auto port = b->listener_port();
            EXPECT_TRUE(eventually([&] {
                return a.read<bool>([&](core_ns::CoreState& s) {
                    const auto* row = s.devices.rows.find(b.party.uuid);
                    return row && row->address && row->address->port() == port;
                });
            })) << "the host never took b's port from discovery";
        }
        connect();
        if (b_capable) b->commands.send(core_ns::command::cmd::SetExtendCapable{true});
        a.settle();
        b.settle();
    }

    void connect() {
        link_cores(h.io(), *a, a.party, *b, b.party, quillomare::core::DialIntent::Manual, "127.0.0.1", b_ip);
        ASSERT_TRUE(trust_each_other(*a, a.party, *b, b.party));
    }

    // Each side tells the other its capability words, as a real intro carries them (the
    // harness's intros carry none): then the receiver reports its screen to the host and the
    // host asks for the receiver's statistics.
    void announce_capabilities() {
        for (const auto* c : {&a, &b}) {
            c->run([](core_ns::CoreState& s) -> asio::awaitable<void> {
                core_ns::support::announce_capabilities(s);
                co_return;
            });
        }
        const auto knows = [](const Computer& c, const quillomare::core::Uuid& peer) {
            return c.read<bool>([&](core_ns::CoreState& s) {
                return core_ns::support::peer_capabilities(s.pairing.peer_caps, peer, *s.env).has("ttff1");
            });
        };
        ASSERT_TRUE(eventually([&] { return knows(a, b.party.uuid) && knows(b, a.party.uuid); }));
    }

    // Starts from a and waits until both sides stream.
    void stream() {
        const auto before_a = host_video->started(), before_b = recv_video->started();
        a->commands.send(core_ns::command::cmd::ExtendStart{b.party.uuid});
        ASSERT_TRUE(eventually([&] { return host_video->started() > before_a && recv_video->started() > before_b; }));
        ASSERT_TRUE(eventually([&] { return seen(a).video && seen(b).video; }));
    }

    // a's control session to b ends the way a liveness time-out ends it: a's session task
    // reports it closed without the peer's Goodbye (b then sees a's Goodbye).
    void drop_control() {
        a.run([peer = b.party.uuid](core_ns::CoreState& s) -> asio::awaitable<void> {
            auto it = s.pairing.sessions.find(peer);
            if (it == s.pairing.sessions.end()) co_return;
            it->second.session->queue_a.reset();  // the writer ends and closes the connection
            co_await core_ns::session_events::on_session_closed(s, core_ns::events::SessionClosed{peer, it->second.gen, false});
        });
    }

    // Advances a's clock (by one tick) and waits for the housekeeping pass that follows.
    void tick_a(std::chrono::seconds by = std::chrono::seconds(3)) {
        a.settle();
        const auto before = a->counters().finished_of(core_ns::Source::Housekeeping);
        a->advance(by);
        ASSERT_TRUE(eventually([&] { return a->counters().finished_of(core_ns::Source::Housekeeping) > before; }));
    }
};


}  // namespace quillomare::testing
