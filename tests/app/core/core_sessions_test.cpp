// Two cores of the harness over real loopback sessions: each one's listener accepts the
// other's dial and both see the session come up.

#include "app/harness/core_harness.h"
#include "app/harness/link.h"

#include "app/sessions/outgoing.h"
#include "net/identity.h"

#include <gtest/gtest.h>

namespace quillomare::testing::core_sessions_test {
namespace {

using namespace std::chrono_literals;
using core_ns::CoreState;
using core_ns::events::CoreEvent;

// What a core's session events were, as "SessionUp <peer name> by_us=<0|1> intent=<n>".
struct SessionLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    Harness* harness = nullptr;  // keeps the sessions up until the cores stop
    std::vector<std::weak_ptr<net::session::Session>> sessions;
    std::size_t count() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
};

CoreOptions recording(SessionLog& log, std::string name) {
    CoreOptions o;
    o.first_port = 0;
    o.port_end = 0;
    o.settings.device_name = std::move(name);
    o.handlers.event = [&log](CoreState&, CoreEvent e) -> asio::awaitable<void> {
        if (auto* up = e.get_if<core_ns::events::SessionUp>()) {
            std::lock_guard lock(log.mutex);
            log.lines.push_back(fmt::format("SessionUp {} {} by_us={} intent={}", up->intro.device_name,
                                            up->intro.uuid.to_string(), up->initiated_by_us,
                                            static_cast<int>(up->intro.intent)));
            log.harness->hold(up->session);
            log.sessions.push_back(up->session);
        }
        co_return;
    };
    return o;
}

TEST(CoreHarness, TwoCoresAcceptEachOthersDialAndBothSeeTheSessionUp) {
    SessionLog alpha_log, beta_log;  // outlive the cores
    Harness h;
    alpha_log.harness = beta_log.harness = &h;
    auto& alpha = h.add("alpha", recording(alpha_log, "Alpha"));
    auto& beta = h.add("beta", recording(beta_log, "Beta"));
    alpha.start();
    beta.start();
    ASSERT_TRUE(alpha.wait_started());
    ASSERT_TRUE(beta.wait_started());
    ASSERT_NE(alpha.listener_port(), 0);
    ASSERT_NE(beta.listener_port(), 0);

    // Beta dials Alpha, as its dial policy will: with its own key, name and event queue.
    auto beta_id = std::make_shared<const net::identity::Identity>(beta.identity());
    net::LocalIntro beta_intro{"Beta", beta.uuid(), {}};
    app::sessions::spawn_session(h.io().get_executor(), alpha.uuid(),
                                 {asio::ip::address_v4::loopback(), alpha.listener_port()}, beta_id, beta_intro,
                                 quillomare::core::DialIntent::Manual,
                                 core_ns::events::session_sink(beta.events));
    ASSERT_TRUE(eventually([&] { return alpha_log.count() == 1 && beta_log.count() == 1; }));
    EXPECT_EQ(alpha_log.lines[0], fmt::format("SessionUp Beta {} by_us=false intent=0", beta.uuid().to_string()));
    EXPECT_EQ(beta_log.lines[0], fmt::format("SessionUp Alpha {} by_us=true intent=0", alpha.uuid().to_string()));

    // And the other way round.
    auto alpha_id = std::make_shared<const net::identity::Identity>(alpha.identity());
    net::LocalIntro alpha_intro{"Alpha", alpha.uuid(), {}};
    app::sessions::spawn_session(h.io().get_executor(), beta.uuid(),
                                 {asio::ip::address_v4::loopback(), beta.listener_port()}, alpha_id, alpha_intro,
                                 quillomare::core::DialIntent::Auto,
                                 core_ns::events::session_sink(alpha.events));
    ASSERT_TRUE(eventually([&] { return alpha_log.count() == 2 && beta_log.count() == 2; }));
    EXPECT_EQ(beta_log.lines[1], fmt::format("SessionUp Alpha {} by_us=false intent=1", alpha.uuid().to_string()));
    EXPECT_EQ(alpha_log.lines[1], fmt::format("SessionUp Beta {} by_us=true intent=0", beta.uuid().to_string()));
}

// Cores on runtimes of their own, laid out as the program's: the dial and the accept run on
// the network threads, and the session that comes up is served by the core threads alone.
// With both network threads held, packets still go both ways.
TEST(CoreHarness, OnRuntimesOfTheirOwnSessionsNeedNoNetworkThreadOnceUp) {
    SessionLog alpha_log, beta_log;
    Harness h;
    alpha_log.harness = beta_log.harness = &h;
    auto own = [](CoreOptions o) {
        o.own_runtime = true;
        return o;
    };
    auto& alpha = h.add("alpha", own(recording(alpha_log, "Alpha")));
    auto& beta = h.add("beta", own(recording(beta_log, "Beta")));
    alpha.start();
    beta.start();
    ASSERT_TRUE(alpha.wait_started() && beta.wait_started());
    ASSERT_NE(alpha.listener_port(), 0);

    auto beta_id = std::make_shared<const net::identity::Identity>(beta.identity());
    app::sessions::spawn_session(beta.network(), alpha.uuid(), {asio::ip::address_v4::loopback(), alpha.listener_port()},
                                 beta_id, net::LocalIntro{"Beta", beta.uuid(), {}}, quillomare::core::DialIntent::Manual,
                                 core_ns::events::session_sink(beta.events, beta.session_home()));
    ASSERT_TRUE(eventually([&] { return alpha_log.count() == 1 && beta_log.count() == 1; }));
    auto at_alpha = alpha_log.sessions[0].lock();
    auto at_beta = beta_log.sessions[0].lock();
    ASSERT_TRUE(at_alpha && at_beta);

    std::atomic<bool> release{false};
    std::atomic<int> held{0};
    for (auto* core : {&alpha, &beta})
        asio::post(core->network(), [&] {
            ++held;
            const auto limit = std::chrono::steady_clock::now() + 20s;
            while (!release && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
        });
    ASSERT_TRUE(eventually([&] { return held == 2; }));
    namespace pk = quillomare::core::packet;
    at_alpha->queue_a.try_send(quillomare::core::Packet(pk::Ping{.seq = 1, .sent_at_ms = 1}));
    at_beta->queue_a.try_send(quillomare::core::Packet(pk::Ping{.seq = 2, .sent_at_ms = 2}));
    auto to_beta = wait_for_packet<pk::Ping>(*at_beta, 5s);
    auto to_alpha = wait_for_packet<pk::Ping>(*at_alpha, 5s);
    release = true;
    ASSERT_TRUE(to_beta && to_alpha) << "a session waited for its network thread";
    EXPECT_EQ(to_beta->seq, 1u);
    EXPECT_EQ(to_alpha->seq, 2u);
}

// A core that drops the SessionUp (here: the pairing gate refuses an unknown device's
// automatic dial) releases the session with it, and the dialling side sees the connection end.
TEST(CoreHarness, ASessionTheCoreDropsIsClosed) {
    SessionLog beta_log;
    Harness h;
    beta_log.harness = &h;
    auto alpha_opts = CoreOptions{};
    alpha_opts.first_port = alpha_opts.port_end = 0;
    auto& alpha = h.add("alpha", alpha_opts);  // the real event handling
    auto& beta = h.add("beta", recording(beta_log, "Beta"));
    alpha.start();
    beta.start();
    ASSERT_TRUE(alpha.wait_started() && beta.wait_started());

    auto beta_id = std::make_shared<const net::identity::Identity>(beta.identity());
    app::sessions::spawn_session(h.io().get_executor(), alpha.uuid(),
                                 {asio::ip::address_v4::loopback(), alpha.listener_port()}, beta_id,
                                 net::LocalIntro{"Beta", beta.uuid(), {}}, quillomare::core::DialIntent::Recover,
                                 core_ns::events::session_sink(beta.events));
    ASSERT_TRUE(eventually([&] { return beta_log.count() == 1; }));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(beta_log.mutex);
        auto session = beta_log.sessions[0].lock();
        quillomare::core::Packet p;
        return session && session->inbound.try_receive(p) == net::queue::ReceiveResult::Closed;
    })) << "the connection stayed up";
}

}  // namespace
}  // namespace quillomare::testing::core_sessions_test
