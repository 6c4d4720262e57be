#include "net/transport.h"

#include <gtest/gtest.h>

#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>

#include <string>
#include <variant>

#include "coro.h"

namespace quillomare::net::transport {
namespace {

using Socket = asio::local::stream_protocol::socket;
using Bytes = std::vector<std::uint8_t>;

Bytes header(std::uint8_t version, std::uint32_t len) {
    Bytes h(5);
    put_header(h.data(), len);
    h[0] = version;
    return h;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes filled(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// A stream that delivers `bytes`, then ends.
struct Fixture {
    asio::io_context io;
    Socket reader{io};
    Socket writer{io};
    Fixture() { asio::local::connect_pair(reader, writer); }

    void feed_and_end(const Bytes& bytes) {
        if (!bytes.empty()) asio::write(writer, asio::buffer(bytes));
        writer.shutdown(Socket::shutdown_send);
    }
    Bytes rest() {
        Bytes out(64);
        std::error_code ec;
        std::size_t n = asio::read(reader, asio::buffer(out), ec);
        out.resize(n);
        return out;
    }
};

struct ReadCase {
    std::string name;
    Bytes stream;
    std::uint32_t max_len;
    std::variant<Bytes, std::string> expect;  // the payload, or the error text
};

class ReadFrame : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFrame, GivesThePayloadOrTheExactError) {
    const auto& c = GetParam();
    Fixture f;
    f.feed_and_end(c.stream);
    StreamReader reader(f.reader);
    Bytes buffer;
    auto got = test::run(f.io, read_frame(reader, buffer, c.max_len));
    if (const auto* payload = std::get_if<Bytes>(&c.expect)) {
        ASSERT_TRUE(got) << got.error().to_string();
        EXPECT_EQ(Bytes(got->begin(), got->end()), *payload);
        EXPECT_EQ(buffer.size(), payload->size());
    } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().to_string(), std::get<std::string>(c.expect));
    }
}

const std::string eof = "io error: early eof";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFrame,
    ::testing::Values(
        ReadCase{"EmptyPayload", {0x15, 0, 0, 0, 0}, 1024, Bytes{}},
        ReadCase{"HandshakeLimitExactly", cat(header(21, 1024), filled(1024)), 1024, filled(1024)},
        ReadCase{"HandshakeLimitPlusOne", cat(header(21, 1025), filled(1025)), 1024,
                 "frame too large: 1025 bytes (max 1048576)"},
        ReadCase{"SessionLimitExactly", cat(header(21, 65535), filled(65535)), 65535, filled(65535)},
        ReadCase{"SessionLimitPlusOne", header(21, 65536), 65535, "frame too large: 65536 bytes (max 1048576)"},
        ReadCase{"HugeLength", header(21, 0xffffffff), 65535, "frame too large: 4294967295 bytes (max 1048576)"},
        ReadCase{"OlderVersion", {20, 0, 0, 0, 0}, 1024,
                 "protocol version mismatch (peer speaks v20) — update Quillomare on both machines"},
        ReadCase{"NothingAtAll", {}, 1024, eof},
        ReadCase{"EndsInsideTheLength", {0x15, 3, 0, 0}, 1024, eof},
        ReadCase{"EndsInsideThePayload", cat(header(21, 10), filled(9)), 1024, eof}),
    [](const auto& info) { return info.param.name; });

TEST(ReadFrameStream, ARefusedFrameLeavesItsPayloadUnread) {
    Fixture f;
    f.feed_and_end(cat(header(21, 1025), {0xAA, 0xBB}));
    StreamReader reader(f.reader);
    Bytes buffer;
    auto got = test::run(f.io, read_frame(reader, buffer, 1024));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), NetError::Kind::FrameTooLarge);
    EXPECT_EQ(got.error().length(), 1025u);
    EXPECT_EQ(f.rest(), (Bytes{0xAA, 0xBB}));
}

TEST(ReadFrameStream, AWrongVersionReadsNothingMore) {
    Fixture f;
    f.feed_and_end({0x16, 1, 2, 3});
    StreamReader reader(f.reader);
    Bytes buffer;
    auto got = test::run(f.io, read_frame(reader, buffer, 1024));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), NetError::Kind::UnsupportedVersion);
    EXPECT_EQ(got.error().version(), 0x16);
    EXPECT_EQ(f.rest(), (Bytes{1, 2, 3}));
}

TEST(ReadFrameStream, EarlyEofIsTheUnexpectedEofKind) {
    Fixture f;
    f.feed_and_end({0x15, 0, 0});
    StreamReader reader(f.reader);
    Bytes buffer;
    auto got = test::run(f.io, read_frame(reader, buffer, 1024));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is_io(IoKind::UnexpectedEof));
}

TEST(WriteFrame, WritesTheLargestFrameAndRefusesOneByteMore) {
    Fixture f;
    const Bytes largest = filled(max_write_len);
    const Bytes too_big(max_write_len + 1);
    auto written = [&]() -> asio::awaitable<std::pair<bool, std::string>> {
        auto ok = co_await write_frame(f.writer, largest);
        auto refused = co_await write_frame(f.writer, too_big);
        f.writer.shutdown(Socket::shutdown_send);
        co_return std::pair{ok.has_value(), refused ? std::string() : refused.error().to_string()};
    };
    // The reader runs alongside, since the socket buffer cannot hold a whole MiB.
    Bytes first, second;
    std::expected<Payload, NetError> r1 = std::unexpected(NetError::closed());
    std::expected<Payload, NetError> r2 = std::unexpected(NetError::closed());
    bool read_done = false;
    asio::co_spawn(f.io, [&]() -> asio::awaitable<void> {
        StreamReader reader(f.reader);
        r1 = co_await read_frame(reader, first, max_write_len);
        r2 = co_await read_frame(reader, second, max_write_len);
        read_done = true;
    }, asio::detached);
    auto [ok, refused] = test::run(f.io, written());
    test::run_until(f.io, [&] { return read_done; });
    EXPECT_TRUE(ok);
    EXPECT_EQ(refused, "frame too large: 1048577 bytes (max 1048576)");
    ASSERT_TRUE(r1) << r1.error().to_string();
    EXPECT_EQ(first, largest);
    // Nothing of the refused frame reached the stream: the next read meets its end.
    ASSERT_FALSE(r2);
    EXPECT_TRUE(r2.error().is_io(IoKind::UnexpectedEof));
}

TEST(WriteFrame, FramesBackToBackReadBackInOrderThroughTheBufferedReader) {
    Fixture f;
    // Payloads smaller and larger than the reader's buffer, so reads straddle refills and
    // also bypass the buffer.
    const std::vector<Bytes> payloads = {filled(3), {}, filled(40), filled(1), filled(17), filled(100)};
    auto write_all = [&]() -> asio::awaitable<bool> {
        Bytes frame_buffer;
        for (const auto& p : payloads)
            if (!co_await write_frame(f.writer, p, frame_buffer)) co_return false;
        f.writer.shutdown(Socket::shutdown_send);
        co_return true;
    };
    ASSERT_TRUE(test::run(f.io, write_all()));
    BufferedReader reader(f.reader, 16);
    Bytes buffer;
    for (const auto& p : payloads) {
        auto got = test::run(f.io, read_frame(reader, buffer, 1024));
        ASSERT_TRUE(got) << got.error().to_string();
        EXPECT_EQ(Bytes(got->begin(), got->end()), p);
    }
    auto end = test::run(f.io, read_frame(reader, buffer, 1024));
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().to_string(), "io error: early eof");
}

TEST(WriteFrame, APeerThatHasGoneGivesAnIoError) {
    Fixture f;
    f.reader.close();
    auto got = test::run(f.io, write_frame(f.writer, Bytes(10)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), NetError::Kind::Io);
    EXPECT_TRUE(got.error().is_io(IoKind::BrokenPipe) || got.error().is_io(IoKind::ConnectionReset))
        << got.error().to_string();
}

}  // namespace
}  // namespace quillomare::net::transport
