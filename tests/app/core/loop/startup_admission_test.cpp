#include "app/core/loop/startup_admission.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>

#include <thread>
#include <vector>

namespace quillomare::app::core::startup::startup_admission_test {
namespace {

using namespace std::chrono_literals;

asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }
asio::ip::tcp::endpoint at(const std::string& text, std::uint16_t port = 40000) {
    return {asio::ip::make_address(text), port};
}

TEST(ListenerAdmission, LocalNetworkRanges) {
    const struct {
        const char* addr;
        bool lan;
    } cases[] = {
        {"10.0.0.1", true},          {"10.255.255.255", true},   {"11.0.0.1", false},
        {"127.0.0.1", true},         {"127.8.9.10", true},       {"172.15.0.1", false},
        {"172.16.0.1", true},        {"172.31.255.254", true},   {"172.32.0.1", false},
        {"192.168.1.20", true},      {"192.169.0.1", false},     {"169.254.1.1", true},
        {"169.253.1.1", false},      {"100.63.255.255", false},  {"100.64.0.1", true},
        {"100.127.255.255", true},   {"100.128.0.1", false},     {"8.8.8.8", false},
        {"0.0.0.0", false},          {"255.255.255.255", false}, {"::1", true},
        {"fe80::1", true},           {"febf::1", true},          {"fec0::1", false},
        {"fc00::1", true},           {"fdff::1", true},          {"fe00::1", false},
        {"2001:db8::1", false},      {"::", false},              {"::ffff:192.168.1.2", false},
        {"::ffff:127.0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_lan_address(ip(c.addr)), c.lan) << c.addr;
}

TEST(ListenerAdmission, TenHandshakesPerAddressPerMinute) {
    qc::ManualClock clock;
    HandshakeRateLimit limit;
    const auto a = ip("192.168.1.5");
    const auto first = clock.now();
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(limit.admit(a, clock.now())) << i;
        clock.advance(1s);
    }
    EXPECT_FALSE(limit.admit(a, clock.now()));
    // Another address has a window of its own.
    EXPECT_TRUE(limit.admit(ip("192.168.1.6"), clock.now()));
    // Exactly 60 s after the first is still inside the window.
    EXPECT_FALSE(limit.admit(a, first + 60s));
    // 61 s after the first a new window starts, with room for ten again.
    const auto later = first + 61s;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(limit.admit(a, later)) << i;
    EXPECT_FALSE(limit.admit(a, later));
}

TEST(ListenerAdmission, StaleAddressesAreForgottenOnTheNextAdmission) {
    qc::ManualClock clock;
    HandshakeRateLimit limit;
    for (int i = 1; i <= 50; ++i) ASSERT_TRUE(limit.admit(ip(("10.0.0." + std::to_string(i)).c_str()), clock.now()));
    EXPECT_EQ(limit.tracked(), 50u);
    clock.advance(61s);
    // A refusal changes nothing ...
    HandshakeRateLimit full(60s, 0);
    EXPECT_FALSE(full.admit(ip("10.0.0.1"), clock.now()));
    // ... an admission sweeps every entry whose window ran out, keeping its own.
    EXPECT_TRUE(limit.admit(ip("10.0.0.1"), clock.now()));
    EXPECT_EQ(limit.tracked(), 1u);
}

TEST(ListenerAdmission, PermitsAreCountedAndReturned) {
    asio::io_context io;
    HandshakePermits permits(io.get_executor(), 8);
    std::vector<HandshakePermits::Permit> held;
    for (int i = 0; i < 8; ++i) {
        auto p = permits.try_acquire(at(fmt::format("10.0.0.{}", i + 1)));
        ASSERT_TRUE(p) << i;
        EXPECT_FALSE(p->displaced);
        p->permit.heard();  // busy handshakes: none can be displaced
        held.push_back(std::move(p->permit));
    }
    auto refused = permits.try_acquire(at("10.0.0.99"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), HandshakePermits::Refusal::Full);
    // A moved-from permit gives nothing back; the moved-to one does.
    HandshakePermits::Permit moved = std::move(held.back());
    held.pop_back();
    EXPECT_EQ(permits.available(), 0u);
    { auto gone = std::move(moved); }
    EXPECT_EQ(permits.available(), 1u);
    // Released on other threads, every slot comes back.
    std::vector<std::thread> threads;
    for (auto& p : held) threads.emplace_back([q = std::move(p)]() mutable { auto r = std::move(q); });
    for (auto& t : threads) t.join();
    held.clear();
    EXPECT_EQ(permits.available(), 8u);
}

// Two at once per address; when all are taken, the oldest that has heard nothing makes
// room, and learns it.
TEST(ListenerAdmission, AnIdleHandshakeGivesItsSlotToANewcomer) {
    asio::io_context io;
    HandshakePermits permits(io.get_executor(), 3, 2);
    auto a1 = permits.try_acquire(at("10.0.0.1", 1));
    auto a2 = permits.try_acquire(at("10.0.0.1", 2));
    ASSERT_TRUE(a1 && a2);
    auto a3 = permits.try_acquire(at("10.0.0.1", 3));
    ASSERT_FALSE(a3);
    EXPECT_EQ(a3.error(), HandshakePermits::Refusal::PerAddress);
    auto b1 = permits.try_acquire(at("10.0.0.2", 1));
    ASSERT_TRUE(b1);
    a1->permit.heard();  // the oldest is busy: the next idle one goes
    bool given_away = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await a2->permit.given_away();
        given_away = true;
    }, asio::detached);
    io.poll();
    EXPECT_FALSE(given_away);
    auto c1 = permits.try_acquire(at("10.0.0.3", 1));
    ASSERT_TRUE(c1);
    ASSERT_TRUE(c1->displaced);
    EXPECT_EQ(*c1->displaced, at("10.0.0.1", 2));
    io.restart();
    io.poll();
    EXPECT_TRUE(given_away);
    // The displaced permit's end does not free a second slot.
    { auto gone = std::move(a2->permit); }
    EXPECT_EQ(permits.available(), 0u);
    b1->permit.heard();
    c1->permit.heard();
    auto d1 = permits.try_acquire(at("10.0.0.4", 1));
    ASSERT_FALSE(d1);
    EXPECT_EQ(d1.error(), HandshakePermits::Refusal::Full);
}

}  // namespace
}  // namespace quillomare::app::core::startup::startup_admission_test
