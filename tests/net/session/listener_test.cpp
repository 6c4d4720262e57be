/*
 * Checks how bind_listener chooses a port when part or all of its range is in use. Each test lets
 * the kernel pick a port, keeps it occupied, asks for a range that starts there, then compares the
 * bound port and the captured log lines with what it expects. The acceptor from occupy must
 * outlive the bind_listener call, since closing it frees the port.
 */
#include "net/session/listener.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace quillomare::net::session::listener_test {
namespace {

const auto loopback = asio::ip::address_v4::loopback();

asio::ip::tcp::acceptor occupy(asio::io_context& io, std::uint16_t port) {
    asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(loopback, port), /*reuse_addr=*/false);
    return a;
}

bool port_free(asio::io_context& io, std::uint16_t port) {
    asio::ip::tcp::acceptor a(io);
    std::error_code ec;
    a.open(asio::ip::tcp::v4(), ec);
    // This overwrites the result of open, but bind on a socket that never opened fails as well.
    // The probe closes on return, so the answer holds for that moment only.
    a.bind(asio::ip::tcp::endpoint(loopback, port), ec);
    return !ec;
}

TEST(SessionListener, TakesTheFirstFreePortOfTheRange) {
    asio::io_context io;
    auto busy = occupy(io, 0);
    const auto taken = busy.local_endpoint().port();
    // 65535 is ruled out first, since 65535 + 1 would narrow to 0, which bind takes as any free
    // port.
    if (taken == 65535 || !port_free(io, taken + 1)) GTEST_SKIP() << "neighbouring port in use";
    core::log::Capture capture;
    // The range's end is exclusive: with 40000 taken, {40000, 40002} covers 40000 and 40001.
    auto bound = bind_listener(io.get_executor(), {loopback, taken, static_cast<std::uint16_t>(taken + 2)});
    ASSERT_TRUE(bound) << bound.error().message();
    EXPECT_EQ(bound->port, taken + 1);
    EXPECT_EQ(bound->acceptor.local_endpoint().port(), taken + 1);
    EXPECT_TRUE(capture.contains("quillomare_net::session", "session port unavailable:"));
    EXPECT_FALSE(capture.contains("quillomare_net::session", "are all taken"));
}

TEST(SessionListener, AllPortsTakenGivesARandomPortAndAWarning) {
    asio::io_context io;
    auto a = occupy(io, 0);
    const auto taken = a.local_endpoint().port();
    core::log::Capture capture;
    auto bound = bind_listener(io.get_executor(), {loopback, taken, static_cast<std::uint16_t>(taken + 1)});
    ASSERT_TRUE(bound) << bound.error().message();
    EXPECT_NE(bound->port, taken);
    EXPECT_NE(bound->port, 0);
    const auto warn = capture.find("quillomare_net::session", "are all taken");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].level, core::log::Level::warn);
    EXPECT_EQ(warn[0].message, fmt::format("session ports {}–{} are all taken — listening on a random port; firewall "
                                           "rules naming the range will not cover it port={}",
                                           taken, taken, bound->port));
}

}  // namespace
}  // namespace quillomare::net::session::listener_test
