// The loopback diagnostics server against a stand-in core: the routes, the refusal of
// requests that a web page could make, the whole head read before deciding, and what a
// silent, slow or stopped core gets the client.

#include "exe/diag_server.h"

#include "core/log.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace quillomare::exe::diag_server::diag_server_test {
namespace {

using namespace std::chrono_literals;
namespace command = app::core::command;
namespace cmd = command::cmd;
using quillomare::core::log::Capture;

// What the stand-in core does with a report or a verb.
enum class Answer { Echo, Never, Drop };

// A core that answers DiagReport and Rig from its command queue on a thread of its own.
class StubCore {
public:
    // The thread starts last because serve() reads rx_ at once, so the queue has to be in place
    // first. The thread also captures this, so the object must stay where it is while the thread
    // runs.
    explicit StubCore(Answer answer) : answer_(answer) {
        auto [tx, rx] = command::make_queue();
        sender = tx;
        rx_ = std::move(rx);
        thread_ = std::thread([this] { serve(); });
    }
    // serve() tests stop_ once a pass, so the join waits at most for the pass under way, with its
    // 1 ms sleep or its one command. Commands still queued are left unread. Joining here also
    // keeps the thread from touching members that are being destroyed.
    ~StubCore() {
        stop_ = true;
        thread_.join();
    }
    // The core goes: its queue closes.
    void close() {
        std::lock_guard lock(mutex_);
        // The lock keeps this assignment from overlapping try_receive(). Afterwards rx_ tests
        // false, so serve() finds no command and keeps polling until the destructor stops it.
        rx_ = {};
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    command::Sender sender;

private:
    void serve() {
        while (!stop_) {
            // Declared inside the loop, so a command and whatever reply it still holds are
            // destroyed at the end of the pass. Answer::Drop relies on that.
            std::optional<command::Command> c;
            {
                std::lock_guard lock(mutex_);
                // The receive is non-blocking because the mutex is held around it; a waiting
                // receive would shut out close() and seen().
                if (rx_) c = rx_.try_receive();
            }
            if (!c) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            // Points into c, so it must be used or moved from before the pass ends.
            command::ReplySender* reply = nullptr;
            std::string text;
            if (auto* r = c->get_if<cmd::DiagReport>()) {
                text = r->include_peers ? "report with peers\n" : "report local\n";
                reply = &r->reply;
            } else if (auto* r = c->get_if<cmd::Rig>()) {
                text = "rig verb=" + r->verb + " arg=" + r->arg + "\n";
                reply = &r->reply;
            }
            {
                std::lock_guard lock(mutex_);
                // Recorded before the reply goes out, so a test that has its HTTP reply can read
                // seen() and find the command there without waiting. A command of another type is
                // recorded as an empty string and gets no answer.
                seen_.push_back(text);
            }
            if (!reply) continue;
            if (answer_ == Answer::Echo) reply->reply(text);
            // Keeping the sender alive makes this a core that is silent, as opposed to one that
            // throws the request away. Only the serve() thread touches held_, so it needs no lock.
            if (answer_ == Answer::Never) held_.push_back(std::move(*reply));
            // Drop: the command and its reply go here, unanswered.
        }
    }

    Answer answer_;
    command::Receiver rx_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
    std::vector<command::ReplySender> held_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The server on a runtime thread of its own.
class Server {
public:
    Server(StubCore& core, bool verbs, Limits limits = {}) {
        std::promise<std::uint16_t> bound;
        auto port = bound.get_future();
        Options o;
        o.verbs_allowed = verbs;
        o.limits = limits;
        // bound lives on this constructor's stack. Capturing it by reference works because
        // port.get() below waits for the value before the constructor goes on.
        o.bound = [&bound](std::uint16_t p) { bound.set_value(p); };
        // The listener is spawned before the thread starts because io_context::run() returns at
        // once when it has no work.
        asio::co_spawn(io_, listen(core.sender, std::move(o)), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
        EXPECT_EQ(port.wait_for(10s), std::future_status::ready);
        port_ = port.get();
    }
    ~Server() {
        // stop() makes run() return although the listener is still pending, and the join then ends
        // use of io_ before it is destroyed. In the tests a Server is declared after its StubCore,
        // so it goes first and the core outlives it.
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

    // Sends `pieces` one after another and reads until the server closes: the reply, or ""
    // for none.
    std::string exchange(const std::vector<std::string>& pieces, std::chrono::milliseconds gap = 0ms) const {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::address_v4::loopback(), port_});
        timeval tv{10, 0};
        ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (const auto& p : pieces) {
            asio::write(s, asio::buffer(p));
            // The pause follows each piece, the last included, so three pieces at 50 ms take at
            // least 150 ms. It gives the server time to read a piece before the next arrives.
            if (gap > 0ms) std::this_thread::sleep_for(gap);
        }
        std::string out;
        std::error_code ec;
        char buf[4096];
        for (;;) {
            const auto n = s.read_some(asio::buffer(buf), ec);
            // End of stream and any error both end the reply. A connection reset before any data
            // therefore also gives "", just like a plain close.
            if (ec || n == 0) break;
            out.append(buf, n);
        }
        return out;
    }
    // Each header passed in must carry its own CRLF, since the blank line that ends the head is
    // added straight after. Host names the bound port, because a Host with another port is
    // refused.
    std::string get(const std::string& path, const std::string& headers = "") const {
        return exchange({"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + headers +
                         "\r\n"});
    }

private:
    asio::io_context io_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

// The marker text keeps a missing reply apart from a reply whose body is empty. The 4 skips the
// blank line: "HTTP/1.1 200 OK\r\n\r\nhi" gives "hi".
std::string body_of(const std::string& reply) {
    const auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string("<no reply>") : reply.substr(at + 4);
}
// Without a CRLF, find() gives npos and the whole string comes back, so an empty reply has the
// status "".
std::string status_of(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Calls parse_head() and route() directly, with no socket and no core. A Reply from route() is an
// answer made without asking the core.
TEST(DiagServer, RoutesAndRefusals) {
    struct Case {
        const char* method;
        const char* path;
        std::string headers;  // beyond the right Host
        bool verbs;
        const char* status;
        const char* body;
    };
    const std::string p = "41500";
    // Some rows also fix the order of the checks: POST /rig/stop with an origin header gets the
    // cross-site 403, not the 405 for its method. The cross-site rows have verbs on, so the
    // refusal can't come from the verbs switch. The lower-case "origin" shows that header names
    // match in any case.
    const Case cases[] = {
        {"POST", "/dnd", "", true, "405 Method Not Allowed", "GET only\n"},
        {"GET", "/dnd/", "", true, "404 Not Found", "try /dnd (or /dnd?local=1)\n"},
        {"GET", "/dndx", "", true, "404 Not Found", "try /dnd (or /dnd?local=1)\n"},
        {"GET", "/", "", true, "404 Not Found", "try /dnd (or /dnd?local=1)\n"},
        {"GET", "/rig/devices", "", false, "403 Forbidden", "rig verbs are off — launch with QUILLOMARE_DIAG_VERBS=1\n"},
        // A browser's request to loopback names its site: refused whatever the route.
        {"GET", "/rig/trust?x", "Sec-Fetch-Site: same-site\r\n", true, "403 Forbidden", "cross-site requests are refused\n"},
        {"GET", "/dnd", "Sec-Fetch-Site: cross-site\r\n", true, "403 Forbidden", "cross-site requests are refused\n"},
        {"GET", "/dnd", "Origin: http://evil.example\r\n", true, "403 Forbidden", "cross-site requests are refused\n"},
        {"POST", "/rig/stop", "origin: null\r\n", true, "403 Forbidden", "cross-site requests are refused\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.headers);
        auto head = parse_head(std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n" +
                               c.headers + "\r\n");
        ASSERT_TRUE(head);
        Options o;
        // Must equal p above, or the Host check would refuse every case before the check under
        // test.
        o.port = 41500;
        o.verbs_allowed = c.verbs;
        auto r = route(*head, o);
        // An assertion that ends the test, because std::get would throw on any other alternative.
        ASSERT_TRUE(std::holds_alternative<Reply>(r));
        EXPECT_EQ(std::get<Reply>(r).status, c.status);
        EXPECT_EQ(std::get<Reply>(r).body, c.body);
    }
}

TEST(DiagServer, OnlyItsOwnLoopbackNameIsAnAcceptableHost) {
    struct Case {
        std::string host_line;
        bool accepted;
    };
    const Case cases[] = {{"Host: 127.0.0.1:41500\r\n", true},
                          {"Host: localhost:41500\r\n", true},
                          {"HOST:  LocalHost:41500 \r\n", true},
                          {"", true},  // no browser sends a request without one
                          {"Host: 127.0.0.1\r\n", false},
                          {"Host: 127.0.0.1:41501\r\n", false},
                          {"Host: rebound.evil.example:41500\r\n", false},
                          {"Host: 127.0.0.1:41500.evil.example\r\n", false},
                          {"Host: 10.0.0.5:41500\r\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host_line);
        auto head = parse_head("GET /dnd HTTP/1.1\r\n" + c.host_line + "\r\n");
        ASSERT_TRUE(head);
        Options o;
        o.port = 41500;
        auto r = route(*head, o);
        if (c.accepted) {
            // AskReport means the request passed every check and would go on to the core.
            EXPECT_TRUE(std::holds_alternative<AskReport>(r));
        } else {
            ASSERT_TRUE(std::holds_alternative<Reply>(r));
            EXPECT_EQ(std::get<Reply>(r).body, "host not allowed\n");
        }
    }
}

TEST(DiagServer, WhatTheCoreIsAskedAndTheReplyItsAnswerMakes) {
    StubCore core(Answer::Echo);
    Server server(core, /*verbs=*/true);
    struct Case {
        const char* path;
        const char* body;
    };
    // An unknown query such as ?foo still gives the full report; local=1 leaves the peers out. A
    // verb's argument is the text after the question mark, percent-decoded and with its case kept,
    // so living%20room arrives as "living room".
    const Case cases[] = {{"/dnd", "report with peers\n"},
                          {"/dnd?foo", "report with peers\n"},
                          {"/dnd?local=1", "report local\n"},
                          {"/rig/devices", "rig verb=devices arg=\n"},
                          {"/rig/connect?living%20room", "rig verb=connect arg=living room\n"},
                          {"/rig/connect?Living", "rig verb=connect arg=Living\n"},
                          {"/rig/extend?stop", "rig verb=extend arg=stop\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = server.get(c.path);
        const std::string body = c.body;
        // The whole reply is compared, so a change in header order or spelling fails here too. For
        // "report local\n" the length sent is 13, the newline included.
        EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }
}

TEST(DiagServer, VerbsAreOffWithoutTheVariableAndNothingReachesTheCore) {
    StubCore core(Answer::Echo);
    Server server(core, /*verbs=*/false);
    const auto reply = server.get("/rig/devices");
    EXPECT_EQ(status_of(reply), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(body_of(reply), "rig verbs are off — launch with QUILLOMARE_DIAG_VERBS=1\n");
    // The stub records a command before answering it, so an empty list shows that the refusal came
    // from the server alone.
    EXPECT_TRUE(core.seen().empty());
}

TEST(DiagServer, ARequestLineInPiecesIsRoutedWhole) {
    StubCore core(Answer::Echo);
    Server server(core, true);
    const auto host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
    // The first cut falls inside the argument: "liv" and "ing%20room" must be joined before
    // routing, and the blank line that ends the head comes only with the third piece.
    const auto reply = server.exchange({"GET /rig/connect?liv", "ing%20room HTTP/1.1\r\n", host}, 50ms);
    EXPECT_EQ(body_of(reply), "rig verb=connect arg=living room\n");
    // A cross-site header in a later piece still counts.
    const auto refused = server.exchange(
        {"GET /rig/trust?x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n",
         "Sec-Fetch-Site: same-site\r\n\r\n"},
        50ms);
    EXPECT_EQ(body_of(refused), "cross-site requests are refused\n");
    // The one command is the connect from the first exchange; the refused trust added none.
    EXPECT_EQ(core.seen().size(), 1u);
}

TEST(DiagServer, ASilentClientOrAnEndlessHeadIsClosedWithoutAReply) {
    StubCore core(Answer::Echo);
    Limits limits;
    limits.read_deadline = 300ms;
    Server server(core, true, limits);
    // Connects and sends nothing, so it is the 300 ms read deadline that ends the exchange.
    EXPECT_EQ(server.exchange({}), "");
    EXPECT_EQ(server.exchange({"GET /dnd HTTP/1.1\r\n"}), "");  // never finishes its head
    // This head does end properly, but at 3030 bytes it is too long, so it is its size that gets
    // it closed without a reply.
    EXPECT_EQ(server.exchange({"GET /dnd HTTP/1.1\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\n"}), "");
    EXPECT_TRUE(core.seen().empty());
}

TEST(DiagServer, ACoreThatDoesNotAnswerOrHasStopped) {
    Limits limits;
    limits.answer_deadline = 300ms;
    {
        StubCore core(Answer::Never);
        Server server(core, true, limits);
        for (const char* path : {"/dnd", "/rig/devices"}) {
            const auto reply = server.get(path);
            EXPECT_EQ(status_of(reply), "HTTP/1.1 504 Gateway Timeout") << path;
            EXPECT_EQ(body_of(reply), "the core did not answer\n");
        }
    }
    {
        StubCore core(Answer::Drop);
        Server server(core, true, limits);
        // Here the reply sender is destroyed unanswered instead of held, and the client still sees
        // the same 504.
        EXPECT_EQ(status_of(server.get("/dnd")), "HTTP/1.1 504 Gateway Timeout");
    }
    {
        StubCore core(Answer::Echo);
        Server server(core, true, limits);
        // Closed after the server is up, so the server holds a sender whose queue has gone.
        core.close();
        const auto report = server.get("/dnd");
        EXPECT_EQ(status_of(report), "HTTP/1.1 503 Service Unavailable");
        EXPECT_EQ(body_of(report), "core is shutting down\n");
        // With the queue closed, the two routes differ: a report gets 503, while a rig verb gets
        // the 504 of an unanswered one.
        EXPECT_EQ(status_of(server.get("/rig/devices")), "HTTP/1.1 504 Gateway Timeout");
    }
}

TEST(DiagServer, APortTakenIsTriedAgainThenGivenUp) {
    asio::io_context other;
    // Port 0 lets the system pick a free port. The acceptor stays open to the end of the test, so
    // every bind the listener tries on that port fails.
    asio::ip::tcp::acceptor taken(other, {asio::ip::address_v4::loopback(), 0});
    const auto port = taken.local_endpoint().port();
    // Set up before the listener runs, so that its first log line is caught.
    Capture cap;
    StubCore core(Answer::Echo);
    asio::io_context io;
    Options o;
    o.port = port;
    o.limits.bind_retry = 1ms;
    asio::co_spawn(io, listen(core.sender, o), asio::detached);
    // Runs the listener on the test's own thread. run_for() returns early once no work is left, so
    // the 10 s is a ceiling and not the usual time.
    io.run_for(10s);  // ends when the listener gives up
    const auto target = std::string(log_target);
    // Exactly one line although 21 tries are made: the failure is logged once and not at each
    // retry. The search text stops at the bracket, so whatever reason follows is not compared.
    EXPECT_EQ(cap.find(target, "diagnostics listener can't bind 127.0.0.1:" + std::to_string(port) + " yet (").size(), 1u);
    EXPECT_TRUE(cap.contains(target, "diagnostics listener gave up on 127.0.0.1:" + std::to_string(port) + " after 21 tries"));
}

}  // namespace
}  // namespace quillomare::exe::diag_server::diag_server_test
