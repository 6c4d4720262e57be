// Body steps between a loopback socket and a file, each way a step can go: a pipe spliced
// into the file, a pipe into a file that refuses splice (read back and written), a buffer.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include "app/temp_dir.h"
#include "drop_fixture.h"
#include "net/bridge/stream.h"
#include "support/files.h"

namespace quillomare::net::bridge::stream_test {
namespace {

using namespace std::chrono_literals;

// One row of the table that both tests loop over; the flags are added to those the test itself
// passes to open.
struct Way {
    const char* what;
    BodyStep::Via via;
    int file_flags;  // O_APPEND files take no splice
};

// Via::Pipe appears twice because the path a put takes depends on the target file as well as on
// the chosen way.
constexpr Way ways[] = {
    {"pipe spliced into the file", BodyStep::Via::Pipe, 0},
    {"pipe into a file that refuses splice", BodyStep::Via::Pipe, O_APPEND},
    {"buffer", BodyStep::Via::Buffer, 0},
};

// A server-side connection with its client end.
struct Pair {
    // Port 0 lets the system pick a free port. The blocking connect can finish before accept is
    // called, because the listening socket queues the connection.
    Pair() : acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}), client(io) {
        client.connect(acceptor.local_endpoint());
        conn.emplace(Connection{acceptor.accept(), limits});
    }
    // Runs the coroutine to its end on the calling thread; get() rethrows what it threw. Call it
    // once per Pair: io.run() leaves the context stopped and nothing here restarts it.
    template <class Body>
    void run(Body body) {
        auto done = asio::co_spawn(io, std::move(body), asio::use_future);
        io.run();
        done.get();
    }
    // Declared first because the acceptor and the client are built on it, and so destroyed last.
    asio::io_context io;
    BridgeLimits limits;
    asio::ip::tcp::acceptor acceptor;
    asio::ip::tcp::socket client;
    // Optional because the connection exists only after the constructor body has accepted it.
    std::optional<Connection> conn;
};

TEST(BridgeBodyStep, EveryWayStoresTheBodyInOrderAtMostSixtyFourKiBAStep) {
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        Pair pair;
        quillomare::testing::TempDir dir;
        const auto path = dir.path() / "body.bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | way.file_flags, 0600);
        ASSERT_GE(fd, 0);
        // Larger than one step: at 65536 bytes a step, 300000 bytes take at least five.
        const auto body = testing::patterned(0, 300'000);
        // The blocking write needs its own thread, since it can fill the socket buffers and then
        // wait until the coroutine on the main thread reads.
        std::thread client([&] {
            asio::write(pair.client, asio::buffer(body));
            pair.client.shutdown(asio::socket_base::shutdown_send);
        });
        std::vector<std::size_t> steps;
        pair.run([&]() -> asio::awaitable<void> {
            BodyStep step(way.via);
            EXPECT_EQ(step.via(), way.via);
            // Each round takes bytes from the socket and puts them at offset `at`, which then
            // grows by the same count. The sender's shutdown ends the loop: take then gives n == 0
            // without an error.
            for (std::uint64_t at = 0;;) {
                auto got = co_await step.take(*pair.conn, 1 << 20, 5s);  // asks for more than a step
                EXPECT_FALSE(got.net) << got.net->to_string();
                if (got.net || got.n == 0) break;
                steps.push_back(got.n);
                EXPECT_EQ(step.held(), got.n);
                EXPECT_FALSE(step.put(fd, at));
                EXPECT_EQ(step.held(), 0u);
                at += got.n;
            }
        });
        client.join();
        ::close(fd);
        EXPECT_EQ(quillomare::testing::slurp(path), body);
        for (const auto n : steps) EXPECT_LE(n, body_piece);
    }
}

TEST(BridgeBodyStep, AFileThatCannotBeWrittenGivesItsErrorAndAQuietClientTimesOut) {
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        Pair pair;
        quillomare::testing::TempDir dir;
        const auto path = dir.path() / "read-only.bin";
        ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        // The file now exists and is empty. A descriptor opened with O_RDONLY makes a write fail
        // with EBADF, whichever way the step takes.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | way.file_flags);
        ASSERT_GE(fd, 0);
        asio::write(pair.client, asio::buffer(std::string_view("abc")));
        pair.run([&]() -> asio::awaitable<void> {
            BodyStep step(way.via);
            const auto got = co_await step.take(*pair.conn, body_piece, 5s);
            EXPECT_EQ(got.n, 3u);
            EXPECT_EQ(step.put(fd, 0), std::error_code(EBADF, std::generic_category()));

            // The client has sent its three bytes but keeps its end open, so this take sees
            // neither data nor end of stream and runs into the 50 ms limit.
            const auto quiet = co_await step.take(*pair.conn, body_piece, 50ms);
            EXPECT_TRUE(quiet.net && quiet.net->kind() == NetError::Kind::Io &&
                        quiet.net->io_error().text == "timed out");
        });
        ::close(fd);
        EXPECT_EQ(quillomare::testing::slurp(path), "");
    }
}

}  // namespace
}  // namespace quillomare::net::bridge::stream_test
