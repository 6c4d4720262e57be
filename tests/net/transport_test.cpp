/*
 * Tests the framing layer, where a frame is one version byte, a four-byte length and the payload.
 * Apart from one test on TCP, the sockets are a local pair joined by Fixture: bytes go in at one
 * end, and the test checks what the readers and writers make of them. Both ends share one thread,
 * so a blocking write must fit the socket buffer and a blocking read needs its data, or the end of
 * the stream, already there. Spawned coroutines hold the test's locals by reference, so tests wait
 * for a flag, a count or a future before they finish.
 */
#include "net/transport.h"

#include <gtest/gtest.h>

#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <future>
#include <string>
#include <variant>

#include "coro.h"

namespace quillomare::net::transport::transport_test {
namespace {

using Socket = asio::local::stream_protocol::socket;
using Bytes = std::vector<std::uint8_t>;

// Lets put_header lay out the length, then replaces the version byte, so a test can claim any
// version. The length need not match the bytes that follow, which is how the oversized and cut-off
// cases are made.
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

// The values run 1, 8, 15 and so on, modulo 256. As 7 and 256 share no factor, a value comes back
// only after 256 bytes, so a payload shifted by a few bytes or with a piece missing does not
// compare equal.
Bytes filled(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// A stream that delivers `bytes`, then ends.
struct Fixture {
    // Declared before the sockets because members are built in order and destroyed in reverse:
    // both sockets need a live context at either end of their lives.
    asio::io_context io;
    Socket reader{io};
    Socket writer{io};
    Fixture() { asio::local::connect_pair(reader, writer); }

    // The write blocks and nothing reads meanwhile, so the bytes must fit the socket buffer. The
    // shutdown then lets the reader take all of them before it meets the end of the stream.
    void feed_and_end(const Bytes& bytes) {
        if (!bytes.empty()) asio::write(writer, asio::buffer(bytes));
        writer.shutdown(Socket::shutdown_send);
    }
    // Returns what a reader left in the socket, up to 64 bytes. Call it after feed_and_end: the
    // read stops at 64 bytes or at the end of the stream, and would block if the writer were still
    // open. The end arrives as an error code, ignored here because the count says enough.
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
        // The caller's buffer ends up exactly as long as the payload, with no room for the header
        // in it.
        EXPECT_EQ(buffer.size(), payload->size());
    } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().to_string(), std::get<std::string>(c.expect));
    }
}

// Expected wherever the stream stops short of a whole frame, and also when it ends before the
// first byte. A peer that closes between two frames is therefore reported in the same way as one
// that closes inside a frame.
const std::string eof = "io error: early eof";

// SessionLimitPlusOne and HugeLength send a header and no payload, so getting the size error
// rather than the early end shows that the length is checked before any payload is awaited. The
// raw 0x15 is version 21, the one the readers accept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFrame,
    ::testing::Values(
        ReadCase{"EmptyPayload", {0x15, 0, 0, 0, 0}, 1024, Bytes{}},
        ReadCase{"HandshakeLimitExactly", cat(header(21, 1024), filled(1024)), 1024, filled(1024)},
        ReadCase{"HandshakeLimitPlusOne", cat(header(21, 1025), filled(1025)), 1024,
                 "frame too large: 1025 bytes (max 1024)"},
        ReadCase{"SessionLimitExactly", cat(header(21, 65535), filled(65535)), 65535, filled(65535)},
        ReadCase{"SessionLimitPlusOne", header(21, 65536), 65535, "frame too large: 65536 bytes (max 65535)"},
        ReadCase{"HugeLength", header(21, 0xffffffff), 65535, "frame too large: 4294967295 bytes (max 65535)"},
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
    // Both bytes after the header are still in the socket, so StreamReader took five bytes and
    // read nothing ahead. RawPeer in the session tests depends on this, as it makes a new
    // StreamReader for each packet.
    EXPECT_EQ(f.rest(), (Bytes{0xAA, 0xBB}));
}

TEST(ReadFrameStream, AWrongVersionReadsNothingMore) {
    Fixture f;
    // Only four bytes arrive, one short of a header. A reader that collected the whole header
    // before looking at the version would report an early end instead of version 0x16.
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
        // Ends the stream after the refused write, so that the second read_frame finishes instead
        // of waiting for more.
        f.writer.shutdown(Socket::shutdown_send);
        co_return std::pair{ok.has_value(), refused ? std::string() : refused.error().to_string()};
    };
    // The reader runs alongside, since the socket buffer cannot hold a whole MiB.
    Bytes first, second;
    // Starts as an error, so a reader that never ran cannot look like a successful read.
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
    // The writer can finish while the last bytes are still in the socket buffer, so the reader
    // needs its own wait.
    test::run_until(f.io, [&] { return read_done; });
    EXPECT_TRUE(ok);
    EXPECT_EQ(refused, "frame too large: 1048577 bytes (max 1048576)");
    ASSERT_TRUE(r1) << r1.error().to_string();
    EXPECT_EQ(first, largest);
    // Nothing of the refused frame reached the stream: the next read meets its end.
    ASSERT_FALSE(r2);
    EXPECT_TRUE(r2.error().is_io(IoKind::UnexpectedEof));
}

// Frames of many sizes sent in small pieces while the session reader waits: reads straddle
// frames, the buffer is compacted, and an empty socket is waited for in asio.
TEST(FrameReader, FramesArrivingInPiecesReadBackInOrder) {
    Fixture f;
    // Feeder and reader take turns on one thread. A read that blocked on an empty socket would
    // stop the feeder from ever sending the next piece.
    f.reader.non_blocking(true);
    // 260 payload bytes and seven headers make a stream of 295 bytes, sent as 42 pieces of 7 and a
    // last one of 1. The second piece already holds the end of the first payload, the whole empty
    // frame and the first byte of the third header.
    const std::vector<Bytes> payloads = {filled(3), {}, filled(40), filled(1), filled(17), filled(100), filled(99)};
    Bytes stream;
    for (const auto& p : payloads) stream = cat(cat(stream, header(21, static_cast<std::uint32_t>(p.size()))), p);
    std::vector<Bytes> got;
    std::string end_text;
    bool read_done = false;
    asio::co_spawn(f.io, [&]() -> asio::awaitable<void> {
        // The smallest buffer that holds one frame of 100 bytes.
        FrameReader reader(f.reader, 100, 1);
        for (;;) {
            auto frame = co_await reader.next();
            if (!frame) {
                end_text = frame.error().to_string();
                break;
            }
            // Copied at once, because the reader reuses its buffer for the frames that follow.
            got.emplace_back(frame->begin(), frame->end());
        }
        read_done = true;
    }, asio::detached);
    auto feed = [&]() -> asio::awaitable<bool> {
        for (std::size_t at = 0; at < stream.size(); at += 7) {
            std::size_t n = std::min<std::size_t>(7, stream.size() - at);
            co_await asio::async_write(f.writer, asio::buffer(stream.data() + at, n), asio::use_awaitable);
            // Gives the reader a turn between pieces. Without the pause several pieces could pile
            // up in the socket and be read as one.
            asio::steady_timer pause(f.io, std::chrono::microseconds(200));
            co_await pause.async_wait(asio::use_awaitable);
        }
        f.writer.shutdown(Socket::shutdown_send);
        co_return true;
    };
    ASSERT_TRUE(test::run(f.io, feed()));
    test::run_until(f.io, [&] { return read_done; });
    EXPECT_EQ(got, payloads);
    EXPECT_EQ(end_text, "io error: early eof");
}

TEST(FrameReader, AgreesWithReadFrameOnItsCases) {
    // The session reader must agree with `read_frame` on every case of its table.
    for (const auto& c : std::vector<ReadCase>{
             {"OlderVersion", {20, 0, 0, 0, 0}, 1024, "protocol version mismatch (peer speaks v20) — update Quillomare on both machines"},
             {"SessionLimitExactly", cat(header(21, 65535), filled(65535)), 65535, filled(65535)},
             {"SessionLimitPlusOne", header(21, 65536), 65535, "frame too large: 65536 bytes (max 65535)"},
             {"EndsInsideTheLength", {0x15, 3, 0, 0}, 1024, eof},
             {"EndsInsideThePayload", cat(header(21, 10), filled(9)), 1024, eof}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.reader.non_blocking(true);
        FrameReader reader(f.reader, c.max_len);
        std::expected<Bytes, std::string> got = std::unexpected(std::string());
        bool done = false;
        asio::co_spawn(f.io, [&]() -> asio::awaitable<void> {
            auto frame = co_await reader.next();
            if (frame)
                got = Bytes(frame->begin(), frame->end());
            else
                got = std::unexpected(frame.error().to_string());
            done = true;
        }, asio::detached);
        // The reader, alone on the socket, must wait for these bytes rather than fail.
        f.io.poll();
        f.feed_and_end(c.stream);
        test::run_until(f.io, [&] { return done; });
        if (const auto* payload = std::get_if<Bytes>(&c.expect)) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *payload);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), std::get<std::string>(c.expect));
        }
    }
}

// On TCP the reader waits inside a frame for the rest of it (the kernel then wakes it once,
// not once per few segments of a slow link), and for any byte of the next header: a mark
// left at the last frame's size would hold back a small frame after it.
TEST(FrameReader, WaitsForTheRestOfAFrameAndForAnyByteOfAHeader) {
    asio::io_context io;
    auto [reader_end, writer_end] = test::tcp_pair(io);
    reader_end.non_blocking(true);
    // Asks the kernel for the socket's current low-water mark, the number of bytes that must be
    // waiting before it reports the socket as readable.
    auto low_water = [&] {
        asio::socket_base::receive_low_watermark mark;
        reader_end.get_option(mark);
        return mark.value();
    };
    const Bytes big = filled(40'000), small = filled(3);
    std::vector<Bytes> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        FrameReader reader(reader_end, 65'535);
        for (int i = 0; i < 2; ++i) {
            auto frame = co_await reader.next();
            if (!frame) co_return;
            got.emplace_back(frame->begin(), frame->end());
        }
    }, asio::detached);
    const Bytes first = cat(header(21, 40'000), big);
    // Of the 40,000 payload bytes 1,000 are sent, so the reader should set its mark to the 39,000
    // still to come.
    asio::write(writer_end, asio::buffer(first.data(), 1'005));  // the header and 1,000 bytes
    // One limit shared by all three waits: if the mark or a frame never comes, the wait gives up
    // and the check after it fails, rather than the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    test::run_until(io, [&] { return low_water() == 39'000 || std::chrono::steady_clock::now() > deadline; });
    EXPECT_EQ(low_water(), 39'000);
    EXPECT_TRUE(got.empty());
    asio::write(writer_end, asio::buffer(first.data() + 1'005, first.size() - 1'005));
    test::run_until(io, [&] { return got.size() == 1 || std::chrono::steady_clock::now() > deadline; });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], big);
    EXPECT_EQ(low_water(), 1);
    // This frame is 8 bytes in all. Under a mark of 39,000 the kernel would not wake the reader
    // for it.
    asio::write(writer_end, asio::buffer(cat(header(21, 3), small)));
    test::run_until(io, [&] { return got.size() == 2 || std::chrono::steady_clock::now() > deadline; });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], small);
}

TEST(WriteDirect, AWriteLargerThanTheSocketBufferWaitsForTheReader) {
    Fixture f;
    f.writer.non_blocking(true);
    const Bytes big = filled(4 * 1024 * 1024);
    Bytes received;
    bool read_done = false;
    auto written = [&]() -> asio::awaitable<bool> {
        auto w = co_await write_direct(f.writer, big);
        f.writer.shutdown(Socket::shutdown_send);
        co_return w.has_value();
    };
    auto ok = asio::co_spawn(f.io, written(), asio::use_future);
    // The writer fills the socket and must wait; only then does the reader start.
    f.io.poll();
    // A future that is not ready proves the write is suspended with part of its 4 MiB unsent, so
    // the test really covers the wait for room.
    ASSERT_NE(ok.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    asio::co_spawn(f.io, [&]() -> asio::awaitable<void> {
        Bytes chunk(65536);
        for (;;) {
            auto [ec, n] = co_await f.reader.async_read_some(asio::buffer(chunk), asio::experimental::as_tuple(asio::use_awaitable));
            // The bytes are stored before the error is looked at. At the end of the stream n is 0
            // and nothing is added.
            received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
            if (ec) break;
        }
        read_done = true;
    }, asio::detached);
    test::run_until(f.io, [&] { return read_done; });
    EXPECT_TRUE(ok.get());
    EXPECT_EQ(received, big);
}

TEST(WriteFrame, APeerThatHasGoneGivesAnIoError) {
    Fixture f;
    f.reader.close();
    // The temporary payload lives until the whole expression ends, which is after test::run has
    // finished the coroutine that reads it.
    auto got = test::run(f.io, write_frame(f.writer, Bytes(10)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), NetError::Kind::Io);
    // Either kind is accepted, since the system decides which one a write to a closed peer
    // reports.
    EXPECT_TRUE(got.error().is_io(IoKind::BrokenPipe) || got.error().is_io(IoKind::ConnectionReset))
        << got.error().to_string();
}

}  // namespace
}  // namespace quillomare::net::transport::transport_test
