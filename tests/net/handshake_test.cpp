/*
 * Runs the initiator and responder coroutines against each other, or against a scripted peer, over
 * a connected pair of TCP sockets. Both ends share one io_context on the test's thread: a test
 * spawns the peer's side detached, then drives the context until the side under test returns its
 * result. The successful runs compare hashes, learned keys and transport states, while the others
 * check the exact error for an oversized frame, a silent peer, a wrong version byte or a hang-up.
 * Spawned coroutines refer to local variables, so where a result comes from one, the test waits
 * for it before leaving the scope.
 */
#include "net/handshake.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "coro.h"
#include "net/transport.h"

namespace quillomare::net::handshake::handshake_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Result = std::expected<noise::NoiseTransport, NetError>;
using namespace std::chrono_literals;

// The private key is the seed byte repeated 32 times, so equal seeds give equal static keys and
// different runs can be compared.
noise::Builder builder(std::uint8_t seed) {
    std::array<std::uint8_t, 32> key{};
    key.fill(seed);
    return *noise::new_builder(key);
}

// The context is declared first because both sockets are built from it, and members are destroyed
// in reverse order, so it also outlives them.
struct Fixture {
    asio::io_context io;
    asio::ip::tcp::socket client{io};
    asio::ip::tcp::socket server{io};
    Fixture() { std::tie(client, server) = test::tcp_pair(io); }
};

// Runs both sides at once; returns {initiator, responder}.
std::pair<Result, Result> both(Fixture& f, const noise::Builder& a, const noise::Builder& b) {
    // Stays empty until the responder has finished. The coroutine writes to it by reference, so
    // this function must not return before it is set.
    std::optional<Result> responder;
    asio::co_spawn(f.io, [&]() -> asio::awaitable<void> { responder = co_await run_responder(f.server, b); },
                   asio::detached);
    Result initiator = test::run(f.io, run_initiator(f.client, a));
    // The initiator sends the last message and can finish first, so the context is driven further
    // until the responder has read it.
    test::run_until(f.io, [&] { return responder.has_value(); });
    return {std::move(initiator), std::move(*responder)};
}

TEST(Handshake, BothSidesFinishWithTheSameHashAndEachOthersKey) {
    noise::Builder a = builder(7), b = builder(9);
    noise::HandshakeHash first{};
    // The second round uses the same static keys on a new connection. Its hash must still differ
    // from the first, so the hash identifies a connection and not just a pair of devices.
    for (int round = 0; round < 2; ++round) {
        Fixture f;
        auto [i, r] = both(f, a, b);
        ASSERT_TRUE(i) << i.error().to_string();
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(i->handshake_hash, r->handshake_hash);
        EXPECT_EQ(i->remote_static, b.public_key());
        EXPECT_EQ(r->remote_static, a.public_key());
        if (round == 0) first = i->handshake_hash;
        else EXPECT_NE(i->handshake_hash, first);
        // The transport states face each other.
        Bytes out, plain;
        ASSERT_TRUE(noise::encrypt(i->state, Bytes{4, 5, 6}, out));
        ASSERT_TRUE(noise::decrypt(r->state, out, plain));
        EXPECT_EQ(plain, (Bytes{4, 5, 6}));
    }
}

TEST(Handshake, ResponderRefusesAFirstFrameOver1024Bytes) {
    Fixture f;
    asio::co_spawn(f.io, [&]() -> asio::awaitable<void> {
        // One byte over the limit. The same write_frame is used as in real traffic, so the frame
        // is well formed and its size is the one reason to refuse it.
        co_await transport::write_frame(f.client, Bytes(1025));
    }, asio::detached);
    Result r = test::run(f.io, run_responder(f.server, builder(1)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "frame too large: 1025 bytes (max 1024)");
}

TEST(Handshake, ResponderTimesOutOnASilentPeer) {
    Fixture f;
    // The client stays connected and sends nothing. The explicit 30 ms replaces the default limit,
    // which keeps the test short.
    Result r = test::run(f.io, run_responder(f.server, builder(1), 30ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), NetError::Kind::Timeout);
    EXPECT_EQ(r.error().to_string(), "timed out: noise handshake");
}

// A connection that never sends its first message gives its slot back after the short first
// limit, not after the whole handshake's.
TEST(Handshake, ResponderDropsAPeerThatSendsNothingAfterTheFirstMessageLimit) {
    Fixture f;
    const auto started = std::chrono::steady_clock::now();
    // The arguments are the limit for the whole handshake, then the one for the first message.
    // Both give the same error text, so the elapsed time tells them apart: 10 s lies between 50 ms
    // and 20 s.
    Result r = test::run(f.io, run_responder(f.server, builder(1), 20s, 50ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "timed out: noise handshake");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(Handshake, InitiatorTimesOutWhenNoAnswerComes) {
    Fixture f;
    Result r = test::run(f.io, run_initiator(f.client, builder(1), 30ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "timed out: noise handshake");
}

TEST(Handshake, AWrongFirstByteIsAVersionMismatch) {
    Fixture f;
    // The bytes are written before the responder starts. They are few enough for the socket
    // buffer, so this blocking write returns although nobody is reading yet.
    asio::write(f.client, asio::buffer(Bytes{20, 0, 0, 0, 0}));
    Result r = test::run(f.io, run_responder(f.server, builder(1)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), NetError::Kind::UnsupportedVersion);
    EXPECT_EQ(r.error().version(), 20);
}

TEST(Handshake, APeerThatHangsUpGivesEarlyEof) {
    Fixture f;
    asio::co_spawn(f.io, [&]() -> asio::awaitable<void> {
        Bytes frame;
        transport::StreamReader reader(f.server);
        // Message 1 is read before closing because closing a TCP socket with unread data can send
        // a reset, and the initiator would then see a different error from the early end of stream
        // expected here.
        co_await transport::read_frame(reader, frame, 1024);  // message 1, then hang up
        f.server.close();
    }, asio::detached);
    Result r = test::run(f.io, run_initiator(f.client, builder(1)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "io error: early eof");
}

// A peer may put a payload into message 1; up to 256 bytes are read and dropped.
TEST(Handshake, APayloadInMessageOneIsIgnored) {
    // One byte is the smallest payload and 256 the largest that is accepted.
    for (std::size_t len : {std::size_t{1}, std::size_t{256}}) {
        Fixture f;
        noise::Builder a = builder(3), b = builder(4);
        std::optional<Result> responder;
        asio::co_spawn(f.io, [&]() -> asio::awaitable<void> { responder = co_await run_responder(f.server, b); },
                       asio::detached);
        // The initiator's side is written out by hand, because this test has to choose the payload
        // of message 1.
        auto initiator = [&]() -> asio::awaitable<Result> {
            auto hs = noise::start_handshake(a, noise::Role::Initiator);
            // Message 1 is a 32-byte ephemeral key followed by the payload, still unencrypted at
            // that point, so the largest takes 32 + 256 = 288 of the 512 bytes.
            Bytes msg(512), scratch(256), frame;
            auto n = hs->write_message(Bytes(len, 0x77), msg);
            co_await transport::write_frame(f.client, std::span(msg.data(), *n));
            transport::StreamReader reader(f.client);
            auto m2 = co_await transport::read_frame(reader, frame, 1024);
            if (!m2) co_return std::unexpected(m2.error());
            if (auto ok = hs->read_message(*m2, scratch); !ok) co_return std::unexpected(ok.error());
            // Message 3 has an empty payload and delivers the initiator's static key, without
            // which the responder cannot finish.
            n = hs->write_message({}, msg);
            co_await transport::write_frame(f.client, std::span(msg.data(), *n));
            co_return noise::finish_handshake(std::move(*hs));
        };
        Result i = test::run(f.io, initiator());
        test::run_until(f.io, [&] { return responder.has_value(); });
        ASSERT_TRUE(i) << i.error().to_string();
        ASSERT_TRUE(*responder) << (*responder).error().to_string();
        EXPECT_EQ(i->handshake_hash, (*responder)->handshake_hash);
    }
}

}  // namespace
}  // namespace quillomare::net::handshake::handshake_test
