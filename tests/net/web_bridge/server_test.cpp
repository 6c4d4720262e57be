// The bridge over raw loopback sockets: limits, parse refusals, Host and Origin, routing,
// the reply form, the drain, admission and the lockout.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "net/web_bridge/respond.h"
#include "net/web_bridge/server.h"
#include "drop_fixture.h"
#include "raw_http.h"
#include "support/sockets.h"

namespace quillomare::net::web_bridge::server_test {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::exchange;
using testing::RawClient;
using testing::RunningBridge;

struct BridgeTest : ::testing::Test {
    explicit BridgeTest(BridgeLimits limits = testing::quick_limits()) : bridge(limits) {}
    void SetUp() override { ASSERT_TRUE(bridge.ok()) << bridge.error(); }

    // A request to `target` with the right Host and `extra` header lines (each ending CR LF).
    std::string request(std::string_view method, std::string_view target, std::string_view extra = "") const {
        return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + bridge.host() + "\r\n" +
               std::string(extra) + "\r\n";
    }
    std::string pin_line() const { return "X-Pin: " + bridge.pin + "\r\n"; }

    RunningBridge bridge;
};

TEST_F(BridgeTest, RefusalsCarryTheirStatusAndText) {
    const std::string host = "Host: " + bridge.host() + "\r\n";
    std::string many;
    for (int i = 0; i < 32; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
    struct Row {
        std::string request;
        const char* status_line;
        const char* error;
    };
    const Row rows[] = {
        {"get / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", "bad method"},
        {"GET / HTTP/2\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", "bad version"},
        {"GET x HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", "bad target"},
        {"GET  / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", "extra request-line parts"},
        {"GET /\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", "no version"},
        {"GET / HTTP/1.1\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", "extra request-line parts"},
        {"GET / HTTP/1.1\r\n" + host + many + "\r\n", "HTTP/1.1 400 Bad Request", "too many headers"},
        {"GET / HTTP/1.1\r\n" + host + "X-Pin : 1\r\n\r\n", "HTTP/1.1 400 Bad Request", "bad header name"},
        {"GET / HTTP/1.1\r\n" + host + "NoColon\r\n\r\n", "HTTP/1.1 400 Bad Request", "bad header line"},
        {"POST /api/upload HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "content-length bodies only"},
        {"GET / HTTP/1.1\r\n" + host + "X-A: \xc3\x28\r\n\r\n", "HTTP/1.1 400 Bad Request", "non-utf8 head"},
        // Two lengths that differ: the body's end is in doubt, whichever one is first.
        {request("POST", "/api/text", pin_line() + "Content-Length: 2\r\nContent-Length: 20\r\n") + "hi",
         "HTTP/1.1 400 Bad Request", "conflicting content-length"},
        {request("POST", "/api/text", pin_line() + "Content-Length: 20\r\ncontent-length: 2\r\n") + "hi",
         "HTTP/1.1 400 Bad Request", "conflicting content-length"},
        // Host and Origin, the page included.
        {"GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(bridge.port()) + "\r\n\r\n", "HTTP/1.1 403 Error",
         "host not allowed"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 403 Error", "host not allowed"},
        {"GET /api/space HTTP/1.1\r\n" + pin_line() + "\r\n", "HTTP/1.1 403 Error", "host not allowed"},
        {"GET / HTTP/1.1\r\nHost: " + bridge.host() + " x\r\n\r\n", "HTTP/1.1 403 Error", "host not allowed"},
        {request("GET", "/", "Origin: http://evil.test\r\n"), "HTTP/1.1 403 Error", "origin not allowed"},
        {request("GET", "/", "Origin: null\r\n"), "HTTP/1.1 403 Error", "origin not allowed"},
        {request("GET", "/api/space", pin_line() + "Origin: http://" + bridge.host() + "/\r\n"), "HTTP/1.1 403 Error",
         "origin not allowed"},
        // Routing.
        {request("HEAD", "/"), "HTTP/1.1 405 Method Not Allowed", "method not allowed"},
        {request("PUT", "/api/list", pin_line()), "HTTP/1.1 405 Method Not Allowed", "method not allowed"},
        {request("POST", "/api/list", pin_line()), "HTTP/1.1 405 Method Not Allowed", "method not allowed"},
        {request("POST", "/", pin_line()), "HTTP/1.1 405 Method Not Allowed", "method not allowed"},
        {request("GET", "/api/upload", pin_line()), "HTTP/1.1 404 Not Found", "not found"},
        {request("GET", "/api/list/", pin_line()), "HTTP/1.1 404 Not Found", "not found"},
        {request("GET", "/API/space", pin_line()), "HTTP/1.1 404 Not Found", "not found"},
        {request("GET", "/api/space"), "HTTP/1.1 401 Unauthorized", "wrong PIN"},
    };
    for (const auto& row : rows) {
        const auto reply = exchange(bridge.port(), row.request);
        EXPECT_EQ(reply.status_line, row.status_line) << row.request;
        EXPECT_EQ(error_of(reply), row.error) << row.request;
        EXPECT_TRUE(reply.complete) << row.request;
    }
}

TEST_F(BridgeTest, ServedRequestsAcceptWhatThePageSends) {
    std::string headers = pin_line();
    for (int i = 0; i < 30; ++i) headers += "X-H" + std::to_string(i) + ": v\r\n";  // 32 with Host and X-Pin
    const std::string rows[] = {
        request("GET", "/api/space", pin_line()),
        request("GET", "/api/space", headers),
        request("GET", "/api/space", "X-PIN: " + bridge.pin + "\r\n"),
        request("GET", "/api/space?x=1", pin_line() + "Origin: http://" + bridge.host() + "\r\n"),
        "GET /api/space HTTP/1.0\r\nhost: " + bridge.host() + "\r\n" + pin_line() + "\r\n",
    };
    for (const auto& row : rows) {
        const auto reply = exchange(bridge.port(), row);
        EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << row;
        EXPECT_EQ(reply.body, R"({"free":200,"total":300,"usable":100})") << row;
    }
}

TEST_F(BridgeTest, EveryReplyHasTheFixedHeadersInOrder) {
    for (int i = 0; i < 5; ++i) exchange(bridge.port(), request("GET", "/api/list", "X-Pin: 000000\r\n"));
    const auto reply = exchange(bridge.port(), "GET /api/list HTTP/1.0\r\nHost: " + bridge.host() + "\r\n\r\n");
    EXPECT_EQ(reply.status_line, "HTTP/1.1 429 Too Many Requests");
    const std::vector<std::string> expected{
        "Content-Type: application/json",
        "Content-Length: " + std::to_string(reply.body.size()),
        "Connection: close",
        "Cache-Control: no-store",
        "X-Content-Type-Options: nosniff",
        "Retry-After: 60",
        "X-Frame-Options: DENY",
        "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'",
    };
    EXPECT_EQ(reply.headers, expected);
    EXPECT_EQ(reply.body, R"({"error":"too many attempts","retry_after_s":60})");
}

TEST_F(BridgeTest, HeadOfExactlyTheLimitIsServedAndOneByteMoreIsNot) {
    auto head_of = [&](std::size_t size) {
        std::string base = request("GET", "/api/space", pin_line() + "X-Fill: ");
        base.resize(base.size() - 2);  // reopen the head: the filler line goes last
        const std::size_t fill = size - base.size() - 4;
        return base + std::string(fill, 'a') + "\r\n\r\n";
    };
    EXPECT_EQ(head_of(8192).size(), 8192u);
    EXPECT_EQ(exchange(bridge.port(), head_of(8192)).status_line, "HTTP/1.1 200 OK");
    const auto too_large = exchange(bridge.port(), head_of(8193));
    EXPECT_EQ(too_large.status_line, "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(error_of(too_large), "request head too large");

    // No blank line at all: refused once more than the limit has arrived.
    RawClient endless(bridge.port());
    endless.send("GET / HTTP/1.1\r\nX-Fill: " + std::string(9000, 'b'));
    const auto reply = testing::parse_reply(endless.read_all());
    EXPECT_EQ(reply.status_line, "HTTP/1.1 431 Request Header Fields Too Large");
}

// The head deadline of the program: a slow machine's sleeps must not turn a head that is
// still coming in into a 408.
struct PatientBridgeTest : BridgeTest {
    PatientBridgeTest() : BridgeTest(patient()) {}
    static BridgeLimits patient() {
        auto l = testing::quick_limits();
        l.head_deadline = BridgeLimits{}.head_deadline;
        return l;
    }
};

TEST_F(PatientBridgeTest, AHeadTricklingInIsServedOnlyOnceComplete) {
    // Byte by byte within the deadline, the blank line split across reads.
    RawClient slow(bridge.port());
    const auto req = request("GET", "/api/space", pin_line());
    for (char c : req) {
        ASSERT_TRUE(slow.send(std::string_view(&c, 1)));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(testing::parse_reply(slow.read_all()).status_line, "HTTP/1.1 200 OK");

    // Lines that already look whole are not acted on: the PIN is still to come.
    RawClient pieces(bridge.port());
    pieces.send("GET /api/space HTTP/1.1\r\nHost: " + bridge.host() + "\r\n");
    EXPECT_FALSE(pieces.readable_within(100ms));
    pieces.send(pin_line() + "\r");
    EXPECT_FALSE(pieces.readable_within(50ms));
    pieces.send("\n");
    EXPECT_EQ(testing::parse_reply(pieces.read_all()).status_line, "HTTP/1.1 200 OK");
    const auto* entry = bridge.shared().pin_failures.find(asio::ip::make_address("127.0.0.1"));
    EXPECT_TRUE(entry == nullptr || entry->failures == 0);  // no wrong PIN was counted
}

TEST_F(BridgeTest, AHeadStillIncompleteAtTheDeadlineGets408) {
    RawClient c(bridge.port());
    c.send("GET /api/space HTTP/1.1\r\nHost: ");
    const auto reply = testing::parse_reply(c.read_all());
    EXPECT_EQ(reply.status_line, "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(error_of(reply), "request head took too long");
}

// A byte now and then keeps no head alive: the deadline runs from the connection's start.
TEST_F(BridgeTest, AHeadTricklingInPastTheDeadlineGets408) {
    RawClient c(bridge.port());
    const auto started = std::chrono::steady_clock::now();
    const auto req = request("GET", "/api/space", pin_line());
    for (char ch : req) {  // 100 ms a byte: the whole head would take seconds
        c.send(std::string_view(&ch, 1));
        if (c.readable_within(100ms)) break;
    }
    const auto parsed = testing::parse_reply(c.read_all());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(parsed.status_line, "HTTP/1.1 408 Request Timeout");
    EXPECT_LT(took, bridge.shared().limits.head_deadline + 2s);  // the head alone would take 7 s
}

TEST_F(BridgeTest, AClientThatSaysNothingGetsNoReplyAndLeavesNoLogLine) {
    core::log::Capture capture;
    {
        RawClient c(bridge.port());
        ASSERT_TRUE(c.connected());
        std::this_thread::sleep_for(20ms);
    }
    RawClient half(bridge.port());
    half.send("GET / HTTP/1.1\r\n");
    ::shutdown(half.fd(), SHUT_WR);
    EXPECT_EQ(half.read_all(), "");
    ASSERT_TRUE(bridge.wait_idle());
    for (const auto& e : capture.events()) EXPECT_NE(e.target, log_target) << e.message;
}

TEST_F(BridgeTest, LockoutIsPerAddress) {
    const auto wrong = request("GET", "/api/space", "X-Pin: 000000\r\n");
    const auto right = request("GET", "/api/space", pin_line());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(exchange(bridge.port(), wrong).status_line, "HTTP/1.1 401 Unauthorized");
    const auto fifth = exchange(bridge.port(), wrong);
    EXPECT_EQ(fifth.status_line, "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(error_of(fifth), "wrong PIN");
    const auto sixth = exchange(bridge.port(), wrong);
    EXPECT_EQ(sixth.status_line, "HTTP/1.1 429 Too Many Requests");
    EXPECT_EQ(sixth.body, R"({"error":"too many attempts","retry_after_s":60})");
    EXPECT_EQ(exchange(bridge.port(), right).status_line, "HTTP/1.1 429 Too Many Requests");

    const std::string other_host = "127.0.0.1:" + std::to_string(bridge.port());
    EXPECT_EQ(exchange(bridge.port(), right, "127.0.0.2").status_line, "HTTP/1.1 200 OK");

    bridge.clock.advance(60s);
    EXPECT_EQ(exchange(bridge.port(), right).status_line, "HTTP/1.1 200 OK");
    const auto events = bridge.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<BridgeEvent::PinLockout>(events[0].event));
}

// What a foreign page's <img> tags make the user's browser send: no PIN at all. Refused, but
// not a guess, so the user's own right PIN still opens the bridge from the same address.
TEST_F(BridgeTest, RequestsWithoutAPinNeverLockTheAddressOut) {
    const std::string pinless[] = {
        request("GET", "/api/list"),
        request("GET", "/api/file/0?g=1"),
        request("GET", "/api/space", "X-Pin: \r\n"),
        request("GET", "/api/file/0?g=1&pin="),
        request("POST", "/api/text", "Content-Length: 2\r\n") + "hi",
    };
    for (int round = 0; round < 3; ++round)
        for (const auto& req : pinless) EXPECT_EQ(exchange(bridge.port(), req).status_line, "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(exchange(bridge.port(), request("GET", "/api/space", pin_line())).status_line, "HTTP/1.1 200 OK");
    EXPECT_TRUE(bridge.events().empty());

    // A wrong PIN still counts: five of them lock the address.
    for (int i = 0; i < 5; ++i) exchange(bridge.port(), request("GET", "/api/list", "X-Pin: 000000\r\n"));
    EXPECT_EQ(exchange(bridge.port(), request("GET", "/api/space", pin_line())).status_line,
              "HTTP/1.1 429 Too Many Requests");
}

// One address that holds its connections open gets a few of them; everyone else is served.
TEST_F(BridgeTest, OneAddressHoldsOnlyAFewConnections) {
    const auto per_address = bridge.shared().limits.connections_per_address;
    ASSERT_EQ(per_address, 6u);
    std::vector<RawClient> held;
    for (std::size_t i = 0; i < per_address; ++i) held.emplace_back(bridge.port(), "127.0.0.9");
    for (auto& c : held) ASSERT_TRUE(c.connected());
    for (int i = 0; i < 300 && bridge.shared().connection_permits.in_use() < per_address; ++i)
        std::this_thread::sleep_for(2ms);
    for (int i = 0; i < 10; ++i) {
        RawClient more(bridge.port(), "127.0.0.9");
        const auto reply = testing::parse_reply(more.read_all(1s));
        EXPECT_EQ(reply.status_line, "HTTP/1.1 503 Service Unavailable");
        EXPECT_EQ(reply.body, R"({"error":"busy"})");
        const auto other = exchange(bridge.port(), request("GET", "/api/space", pin_line()), "127.0.0.10");
        EXPECT_EQ(other.status_line, "HTTP/1.1 200 OK");
    }
    held.pop_back();  // one ends: that address may open one again
    for (int i = 0; i < 500 && bridge.shared().connection_permits.in_use() >= per_address; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(exchange(bridge.port(), request("GET", "/api/space", pin_line()), "127.0.0.9").status_line,
              "HTTP/1.1 200 OK");
}

// A client that has read its replies may open the next connections before it closes the old
// ones (or before the server has seen it close them): the address is not refused for them. The
// lingering connections still hold the server's permits, and an address lingers in a share of
// its own size, no more.
struct LingeringBridge : BridgeTest {
    static BridgeLimits long_drain() {
        auto l = testing::quick_limits();
        l.drain_read = 20s;
        l.drain_total = 20s;
        return l;
    }
    LingeringBridge() : BridgeTest(long_drain()) {}
};

TEST_F(LingeringBridge, RepliesThatAreDoneLeaveTheAddressFreeButHoldTheServer) {
    const auto per_address = bridge.shared().limits.connections_per_address;
    const auto& permits = bridge.shared().connection_permits;
    std::vector<RawClient> lingering;
    // Two shares' worth: the first six linger, the next six keep their places when done.
    for (std::size_t i = 0; i < 2 * per_address; ++i) {
        auto& c = lingering.emplace_back(bridge.port(), "127.0.0.9");
        ASSERT_TRUE(c.send(request("GET", "/api/space", pin_line())));
        const auto reply = testing::parse_reply(c.read_all(5s));
        ASSERT_EQ(reply.status_line, "HTTP/1.1 200 OK") << "reply " << i;
        ASSERT_TRUE(reply.complete);
    }
    EXPECT_EQ(permits.in_use(), 2 * per_address);
    RawClient more(bridge.port(), "127.0.0.9");
    EXPECT_EQ(testing::parse_reply(more.read_all(5s)).status_line, "HTTP/1.1 503 Service Unavailable");
    const auto other = exchange(bridge.port(), request("GET", "/api/space", pin_line()), "127.0.0.10");
    EXPECT_EQ(other.status_line, "HTTP/1.1 200 OK");
    EXPECT_GE(permits.in_use(), 2 * per_address);

    lingering.pop_back();  // one that kept its place goes: the address is served again
    for (int i = 0; i < 2'500 && permits.in_use() >= 2 * per_address; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(exchange(bridge.port(), request("GET", "/api/space", pin_line()), "127.0.0.9").status_line,
              "HTTP/1.1 200 OK");
    lingering.clear();
    for (int i = 0; i < 2'500 && permits.in_use() > 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(permits.in_use(), 0u);
}

TEST_F(BridgeTest, TheSeventeenthConnectionIsBusyAtOnce) {
    std::vector<RawClient> held;
    const char* sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};  // four each
    for (int i = 0; i < 16; ++i) held.emplace_back(bridge.port(), sources[i % 4]);
    for (auto& c : held) ASSERT_TRUE(c.connected());
    {
        RawClient extra(bridge.port(), "127.0.0.5");
        ASSERT_TRUE(extra.readable_within(1'000ms));  // well before any deadline of the held ones
        const auto reply = testing::parse_reply(extra.read_all(1s));
        EXPECT_EQ(reply.status_line, "HTTP/1.1 503 Service Unavailable");
        EXPECT_EQ(reply.body, R"({"error":"busy"})");
        EXPECT_TRUE(reply.complete);
    }
    // With a request already sent, the busy reply still arrives whole (no reset).
    {
        RawClient eager(bridge.port(), "127.0.0.5");
        eager.send(request("GET", "/api/space", pin_line()));
        EXPECT_EQ(testing::parse_reply(eager.read_all(1s)).status_line, "HTTP/1.1 503 Service Unavailable");
    }
    held.front().close();
    for (int i = 0; i < 300 && bridge.shared().connection_permits.in_use() == 16; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(exchange(bridge.port(), request("GET", "/api/space", pin_line())).status_line, "HTTP/1.1 200 OK");
}

TEST_F(BridgeTest, ARefusedBodyIsDrainedSoTheClientReadsTheReply) {
    // A wrong PIN on an upload whose 20 MiB body is still being sent.
    RawClient c(bridge.port());
    const std::size_t body_size = 20 * 1024 * 1024;
    ASSERT_TRUE(c.send(request("POST", "/api/upload",
                               "X-Pin: 000000\r\nContent-Length: " + std::to_string(body_size) + "\r\n")));
    std::atomic<std::size_t> sent{0};
    std::thread writer([&] {
        const std::string chunk(64 * 1024, 'x');
        while (sent < body_size) {
            const auto n = ::send(c.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    });
    const auto reply = testing::parse_reply(c.read_all());
    writer.join();
    EXPECT_EQ(reply.status_line, "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(error_of(reply), "wrong PIN");
    EXPECT_TRUE(reply.complete);
    EXPECT_LT(sent.load(), body_size);  // the server stopped reading and closed
}

TEST_F(BridgeTest, StoppingAbortsOpenConnectionsAndFreesThePort) {
    core::log::Capture capture;
    RawClient idle(bridge.port());
    ASSERT_TRUE(idle.connected());
    // Up to 5 s: under ThreadSanitizer and load the accept can take well over half a second.
    // The connection counts once its task is listed (the permit is taken a moment before).
    auto listed = [&] {
        auto& shared = bridge.shared();
        std::lock_guard lock(shared.connections_mutex);
        return !shared.connections.empty();
    };
    for (int i = 0; i < 2500 && !listed(); ++i) std::this_thread::sleep_for(2ms);
    const auto port = bridge.port();
    EXPECT_EQ(bridge.stop(), 1u);
    EXPECT_TRUE(capture.contains(log_target, "web bridge stopped aborted=1"));
    EXPECT_EQ(idle.read_all(1s), "");  // closed without a reply
    EXPECT_FALSE(quillomare::testing::this_process_listens_on(port));
}

// The drain itself, on a plain socket pair: it stops at its byte cap and at its time cap.
TEST(Drain, StopsAtItsByteCapAndItsTimeCap) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    // `first` is on its way before the drain starts: a client thread slow to start (a loaded
    // machine) must not look like a silent client to a 100 ms read cap.
    auto drain_with = [&](BridgeLimits limits, auto&& client_body, const std::string& first = "") {
        RawClient client(acceptor.local_endpoint().port());
        Connection conn{acceptor.accept(), limits};
        if (!first.empty()) {
            EXPECT_TRUE(client.send(first));
        }
        std::thread t([&] { client_body(client); });
        auto discarded = asio::co_spawn(io, respond::finish(conn), asio::use_future);
        io.restart();
        io.run();
        t.join();
        return discarded.get();
    };
    BridgeLimits bytes_cap = testing::quick_limits();
    bytes_cap.drain_bytes = 4'194'304;
    bytes_cap.drain_total = 5s;
    bytes_cap.drain_read = 2s;
    const auto discarded = drain_with(bytes_cap, [](RawClient& c) {
        const std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 320 && c.send(chunk); ++i) {
        }
    });
    EXPECT_EQ(discarded, 4'194'304u);

    BridgeLimits time_cap = testing::quick_limits();
    time_cap.drain_total = 150ms;
    time_cap.drain_read = 100ms;
    const auto trickle = drain_with(
        time_cap,
        [&](RawClient& c) {
            for (int i = 0; i < 40 && c.send("0123456789"); ++i) std::this_thread::sleep_for(10ms);
        },
        "0123456789");
    // Stopped by its time cap, before the whole trickle of 410 bytes (400 ms of it) came.
    EXPECT_LT(trickle, 410u);
    EXPECT_GT(trickle, 0u);
}

TEST(WebBridgeStart, ATakenPortGivesAnEphemeralOneWithItsLogLine) {
    asio::io_context io;
    asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto taken = holder.local_endpoint().port();
    core::log::Capture capture;
    RunningBridge bridge(testing::quick_limits(), taken);
    ASSERT_TRUE(bridge.ok()) << bridge.error();
    EXPECT_NE(bridge.port(), taken);
    EXPECT_EQ(bridge.bridge().url(), "http://127.0.0.1:" + std::to_string(bridge.port()) + "/");
    const auto lines = capture.find(log_target, "bridge port unavailable — using an ephemeral port");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("port=" + std::to_string(taken)), std::string::npos);
    EXPECT_NE(lines[0].message.find("error="), std::string::npos);
    EXPECT_TRUE(capture.contains(log_target, "web bridge listening url=" + bridge.bridge().url()));
    EXPECT_EQ(bridge.shared().host, "127.0.0.1:" + std::to_string(bridge.port()));
    EXPECT_EQ(bridge.shared().origin, "http://127.0.0.1:" + std::to_string(bridge.port()));
}

TEST(WebBridgeStart, AnAddressNotOfThisComputerIsABindError) {
    asio::io_context io;
    BridgeConfig config;
    config.ip = asio::ip::make_address("192.0.2.77");  // documentation range, never local
    config.port = 41418;
    auto started = asio::co_spawn(io, WebBridge::start(std::move(config)), asio::use_future);
    io.run();
    auto r = started.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "io error: binding 192.0.2.77:41418: Cannot assign requested address");
}

TEST(WebBridgeStart, TheStagingFolderIsWiped) {
    const auto drop = std::filesystem::temp_directory_path() / ("qm-bridge-drop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(drop / ".webtmp" / "inner");
    std::ofstream(drop / ".webtmp" / "x") << "partial";
    std::ofstream(drop / "kept.txt") << "landed";
    {
        RunningBridge bridge(testing::quick_limits(), 0, drop);
        ASSERT_TRUE(bridge.ok()) << bridge.error();
        EXPECT_FALSE(std::filesystem::exists(drop / ".webtmp"));
        EXPECT_TRUE(std::filesystem::exists(drop / "kept.txt"));
    }
    std::filesystem::remove_all(drop);
}

TEST(HostCheck, PortEightyAlsoAcceptsTheBareAddress) {
    BridgeConfig config;
    config.ip = asio::ip::make_address("10.1.2.3");
    BridgeShared on80(config, 80);
    EXPECT_TRUE(on80.host_allowed("10.1.2.3:80"));
    EXPECT_TRUE(on80.host_allowed("10.1.2.3"));
    EXPECT_TRUE(on80.origin_allowed("http://10.1.2.3"));
    EXPECT_FALSE(on80.host_allowed("10.1.2.3:8080"));
    BridgeShared other(config, 8080);
    EXPECT_FALSE(other.host_allowed("10.1.2.3"));
    EXPECT_FALSE(other.origin_allowed("http://10.1.2.3"));
    EXPECT_TRUE(other.host_allowed("10.1.2.3:8080"));
}

}  // namespace
}  // namespace quillomare::net::web_bridge::server_test
