#include <gtest/gtest.h>

#include "core/clock.h"
#include "net/discovery/udp.h"

namespace quillomare::net::discovery::reply_limiter_test {
namespace {

using namespace std::chrono_literals;

asio::ip::address ip(std::uint32_t n) { return asio::ip::address_v4(0x0A000000u + n); }

TEST(ReplyLimiter, OneReplyPerAddressPerWholeSecond) {
    core::ManualClock clock;
    ReplyLimiter limiter;
    EXPECT_TRUE(limiter.allow(ip(1), clock.now()));
    clock.advance(200ms);
    EXPECT_FALSE(limiter.allow(ip(1), clock.now()));  // a second broadcast 200 ms later
    EXPECT_TRUE(limiter.allow(ip(2), clock.now()));   // another address is its own
    clock.advance(799ms);
    EXPECT_FALSE(limiter.allow(ip(1), clock.now()));  // 999 ms: not yet a whole second
    clock.advance(1ms);
    EXPECT_TRUE(limiter.allow(ip(1), clock.now()));
}

TEST(ReplyLimiter, FiftyRepliesInAnyOneSecondWindow) {
    core::ManualClock clock;
    ReplyLimiter limiter;
    int allowed = 0;
    for (std::uint32_t i = 0; i < 60; ++i) {
        if (limiter.allow(ip(i), clock.now())) ++allowed;
        clock.advance(10ms);  // all 60 within 600 ms
    }
    EXPECT_EQ(allowed, 50);
    // Refused addresses were not recorded: in the next window they are answered at once.
    clock.advance(400ms);
    EXPECT_TRUE(limiter.allow(ip(55), clock.now()));
    EXPECT_FALSE(limiter.allow(ip(10), clock.now()));  // answered 0.9 s ago
}

TEST(ReplyLimiter, TableStaysBoundedUnderAFloodOfAddresses) {
    core::ManualClock clock;
    ReplyLimiter limiter;
    std::size_t largest = 0;
    for (std::uint32_t i = 0; i < 10000; ++i) {
        limiter.allow(ip(i), clock.now());
        largest = std::max(largest, limiter.table_size());
        clock.advance(5ms);  // 200 new addresses a second, for 50 s
    }
    // At most 50 entries a second are recorded and entries 10 s old go at 512: the table
    // never holds much more than 512, however long the flood lasts.
    EXPECT_GE(largest, ReplyLimiter::prune_at);
    EXPECT_LE(largest, ReplyLimiter::prune_at + 11 * ReplyLimiter::window_limit);
}

}  // namespace
}  // namespace quillomare::net::discovery::reply_limiter_test
