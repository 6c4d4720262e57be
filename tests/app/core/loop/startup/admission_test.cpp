#include "app/core/loop/startup/admission.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillomare::app::core::startup {
namespace {

using namespace std::chrono_literals;

asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }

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
    HandshakePermits permits(8);
    std::vector<HandshakePermits::Permit> held;
    for (int i = 0; i < 8; ++i) {
        auto p = permits.try_acquire();
        ASSERT_TRUE(p) << i;
        held.push_back(std::move(*p));
    }
    EXPECT_FALSE(permits.try_acquire());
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

}  // namespace
}  // namespace quillomare::app::core::startup
