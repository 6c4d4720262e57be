// The kernel filter that keeps a computer's own broadcast from waking its discovery socket.
#include <gtest/gtest.h>

#include <poll.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "net/discovery/records.h"
#include "net/discovery/udp.h"

namespace quillomare::net::discovery::echo_filter_test {
namespace {

using asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

Announcement own_record() {
    Announcement a;
    a.uuid.bytes = {0x51, 0x0c, 0x9e, 0x22, 0x40, 0x7d, 0x4b, 0x03, 0x91, 0x5a, 0x66, 0x18, 0xe0, 0x0b, 0x2f, 0x77};
    a.device_name = "Desk PC";
    a.os = "linux";
    a.app_version = "0.1.0";
    a.session_port = 41420;
    return a;
}

// The datagrams that reach `s` before `marker`, which the test sends last.
std::vector<Bytes> drain_until(udp::socket& s, const Bytes& marker) {
    std::vector<Bytes> got;
    Bytes buf(2048);
    for (;;) {
        ::pollfd p{s.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0) break;  // generous: the marker is always sent
        asio::error_code ec;
        const auto n = s.receive(asio::buffer(buf), 0, ec);
        if (ec) break;
        Bytes one(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (one == marker) break;
        got.push_back(std::move(one));
    }
    return got;
}

struct Echo : ::testing::Test {
    asio::io_context io;
    udp::socket receiver{io, udp::endpoint(asio::ip::address_v4::loopback(), 0)};
    udp::socket sender{io, udp::endpoint(asio::ip::address_v4::loopback(), 0)};

    void send(const Bytes& b) { sender.send_to(asio::buffer(b), receiver.local_endpoint()); }
};

// Only a datagram equal to the own broadcast is dropped; one byte more, one less or one
// changed anywhere (the first, the last, inside the uuid) reaches the socket, and so do
// datagrams shorter than the filter's first load.
TEST_F(Echo, OnlyTheOwnBroadcastItselfIsDropped) {
    const auto encoded = encode_broadcast(own_record());
    ASSERT_TRUE(encoded.has_value());
    const Bytes own = *encoded;
    ASSERT_NE(own.size() % 4, 0u) << "the record should end in a part word, to reach the short loads";
    ASSERT_TRUE(drop_own_echo(receiver.native_handle(), own));

    auto changed = [&](std::size_t at) {
        Bytes b = own;
        b[at] ^= 0x01;
        return b;
    };
    Bytes longer = own;
    longer.push_back(0);
    const Bytes shorter(own.begin(), own.end() - 1);
    const struct {
        const char* what;
        Bytes datagram;
        bool kept;
    } cases[] = {
        {"the own broadcast", own, false},
        {"first byte changed", changed(0), true},
        {"last byte changed", changed(own.size() - 1), true},
        {"a uuid byte changed", changed(own.size() / 3), true},
        {"one byte longer", longer, true},
        {"one byte shorter", shorter, true},
        {"three bytes", Bytes{1, 2, 3}, true},
        {"empty", Bytes{}, true},
        {"the own broadcast again", own, false},
    };
    std::vector<Bytes> expected;
    for (const auto& c : cases) {
        send(c.datagram);
        if (c.kept) expected.push_back(c.datagram);
    }
    const Bytes marker{0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    send(marker);
    const auto got = drain_until(receiver, marker);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "datagram " << i;
}

TEST_F(Echo, ARecordTooLongForTheFilterIsRefusedAndNothingIsDropped) {
    const Bytes huge(300, 0x42);
    EXPECT_FALSE(drop_own_echo(receiver.native_handle(), huge));
    EXPECT_FALSE(drop_own_echo(receiver.native_handle(), Bytes{}));
    send(huge);
    const Bytes marker{0xEE};
    send(marker);
    const auto got = drain_until(receiver, marker);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], huge);
}

}  // namespace
}  // namespace quillomare::net::discovery::echo_filter_test
