// Bursts of body steps from a loopback socket into a file, each way a step can go: a pipe
// spliced into the file, a pipe into a file that refuses splice (read back and written), a
// buffer; and the wait for more of a body.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include "app/temp_dir.h"
#include "core/clock.h"
#include "drop_fixture.h"
#include "raw_http.h"
#include "net/web_bridge/stream.h"
#include "support/files.h"

namespace quillomare::net::web_bridge::stream_test {
namespace {

struct Way {
    const char* what;
    BodyStep::Via via;
    int file_flags;  // O_APPEND files take no splice
};

constexpr Way ways[] = {
    {"pipe spliced into the file", BodyStep::Via::Pipe, 0},
    {"pipe into a file that refuses splice", BodyStep::Via::Pipe, O_APPEND},
    {"buffer", BodyStep::Via::Buffer, 0},
};

// A server-side socket (non-blocking, as the bridge leaves it) with its client end.
struct Pair {
    Pair() : acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}), client(io), server(io) {
        client.connect(acceptor.local_endpoint());
        server = acceptor.accept();
        server.non_blocking(true);
    }
    int fd() { return server.native_handle(); }
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    asio::ip::tcp::socket client;
    asio::ip::tcp::socket server;
};

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
}

TEST(BridgeBodyBurst, EveryWayStoresTheBodyInOrderAtMostAStepAtATime) {
    constexpr std::uint64_t base = 1000;  // where the body starts in the file
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        Pair pair;
        quillomare::testing::TempDir dir;
        const auto path = dir.path() / "body.bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | way.file_flags, 0600);
        ASSERT_GE(fd, 0);
        const auto lead = std::string(base, 'x');
        ASSERT_EQ(::write(fd, lead.data(), lead.size()), static_cast<ssize_t>(base));
        const auto body = testing::patterned(0, 700'000);
        std::thread client([&] {
            asio::write(pair.client, asio::buffer(body));
            pair.client.shutdown(asio::socket_base::shutdown_send);
        });

        BodyStep step(way.via);
        EXPECT_EQ(step.via(), way.via);
        // A pipe grows to take many segments a call; a buffer holds 64 KiB.
        if (way.via == BodyStep::Via::Pipe) {
            EXPECT_GE(step.capacity(), body_piece);
            EXPECT_LE(step.capacity(), pipe_step);
        } else {
            EXPECT_EQ(step.capacity(), body_piece);
        }
        std::vector<std::uint64_t> counts;  // as reported after each step
        const OnStored on_stored = [&](std::uint64_t stored, core::MonoTime) { counts.push_back(stored); };
        std::uint64_t stored = 0;
        BodyBurst burst;
        do {  // a body longer than asked for: the burst stops at what it was asked
            ASSERT_TRUE(readable(pair.fd()));
            burst = store_burst(step, pair.fd(), fd, base + stored, body.size() - stored, stored,
                                core::system_clock(), on_stored);
            ASSERT_FALSE(burst.net || burst.io || burst.closed) << burst.net.message() << burst.io.message();
            stored += burst.stored;
        } while (stored < body.size());
        client.join();
        ASSERT_TRUE(readable(pair.fd()));
        // The client closed: the next burst says so and stores nothing.
        const auto last = store_burst(step, pair.fd(), fd, base + stored, 1, stored, core::system_clock(), on_stored);
        EXPECT_TRUE(last.closed);
        EXPECT_EQ(last.stored, 0u);
        ::close(fd);

        EXPECT_EQ(quillomare::testing::slurp(path), lead + body);
        ASSERT_FALSE(counts.empty());
        EXPECT_EQ(counts.back(), body.size());
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const auto before = i == 0 ? 0 : counts[i - 1];
            EXPECT_GT(counts[i], before);
            EXPECT_LE(counts[i] - before, step.capacity());
        }
    }
}

TEST(BridgeBodyBurst, AFileThatCannotBeWrittenGivesItsErrorAndAQuietClientDrainsTheBurst) {
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        Pair pair;
        quillomare::testing::TempDir dir;
        const auto path = dir.path() / "read-only.bin";
        ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | way.file_flags);
        ASSERT_GE(fd, 0);
        BodyStep step(way.via);
        int reported = 0;
        const OnStored on_stored = [&](std::uint64_t, core::MonoTime) { ++reported; };

        const auto quiet = store_burst(step, pair.fd(), fd, 0, 100, 0, core::system_clock(), on_stored);
        EXPECT_TRUE(quiet.drained);
        EXPECT_EQ(quiet.stored, 0u);

        asio::write(pair.client, asio::buffer(std::string_view("abc")));
        ASSERT_TRUE(readable(pair.fd()));
        const auto failed = store_burst(step, pair.fd(), fd, 0, 100, 0, core::system_clock(), on_stored);
        EXPECT_EQ(failed.io, std::error_code(EBADF, std::generic_category()));
        EXPECT_EQ(failed.stored, 0u);
        EXPECT_EQ(reported, 0);
        ::close(fd);
        EXPECT_EQ(quillomare::testing::slurp(path), "");
    }
}

// The wait for more of a body: a step's worth wakes it, a trickle is taken once the gather
// is up, a close is news, silence is a time-out; after each the connection wakes again on
// one byte (the next request's head).
TEST(BridgeBodyWait, WakesForAStepOrWhatCameAfterTheGather) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::size_t sent;  // bytes the client sends before the wait
        bool close;        // and then closes its side
        bool timed_out;
    };
    const Case cases[] = {
        {"a step's worth", 200'000, false, false},
        {"a trickle", 10, false, false},
        {"a close", 0, true, false},
        {"silence", 0, false, true},
    };
    const auto limits = testing::quick_limits();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair;
        Connection conn{std::move(pair.server), limits};
        std::thread client([&] {  // more than the socket may hold before the wait
            if (c.sent > 0) asio::write(pair.client, asio::buffer(std::string(c.sent, 'b')));
            if (c.close) pair.client.shutdown(asio::socket_base::shutdown_send);
        });
        if (c.sent > 0 && c.sent < 1'000) client.join();  // here before the wait begins
        auto waited = asio::co_spawn(pair.io, wait_for_body(conn, 1'000'000, 200'000, 50ms, 300ms), asio::use_future);
        pair.io.run();
        if (client.joinable()) client.join();
        const auto outcome = waited.get();
        if (c.timed_out) {
            ASSERT_TRUE(outcome);
            EXPECT_TRUE(outcome->is_io(IoKind::TimedOut)) << outcome->to_string();
        } else {
            EXPECT_FALSE(outcome) << outcome->to_string();
        }
        asio::socket_base::receive_low_watermark mark;
        conn.socket.get_option(mark);
        EXPECT_EQ(mark.value(), 1);
    }
}

}  // namespace
}  // namespace quillomare::net::web_bridge::stream_test
