// The connect-by-address pipeline's own pieces: the text's split and checks, the name
// lookup with its time limit, the classification of real failed connections, and the
// status texts.
#include "app/core/devices/address_connect.h"
#include "app/core/devices/typed_connect.h"
#include "app/sessions/address.h"

#include "net/discovery/netns_support.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>

namespace quillomare::app::core::typed_address_test {
namespace {

using namespace std::chrono_literals;
using address_connect::parse_typed_address;
using address_connect::TypedAddress;
namespace td = sessions::address::typed_dial;
using sessions::address::TypedDialProblem;

TEST(TypedAddressText, SplitsHostAndPort) {
    const struct {
        const char* text;
        // In order: the text without surrounding blanks, the host without brackets, the port, and
        // whether the port was typed. Without a typed port the value is 41420 and the flag is
        // false. Several colons without brackets are read as one IPv6 host, so "fe80::1" is not
        // split into a host and port 1.
        TypedAddress want;
    } cases[] = {
        {"192.168.1.23", {"192.168.1.23", "192.168.1.23", 41420, false}},
        {"  192.168.1.23\t\n", {"192.168.1.23", "192.168.1.23", 41420, false}},
        {"192.168.1.23:41500", {"192.168.1.23:41500", "192.168.1.23", 41500, true}},
        {"desk:+7", {"desk:+7", "desk", 7, true}},
        {"desk:007", {"desk:007", "desk", 7, true}},
        {"desk:65535", {"desk:65535", "desk", 65535, true}},
        {"[fe80::1%3]:41421", {"[fe80::1%3]:41421", "fe80::1%3", 41421, true}},
        {"[fe80::1]", {"[fe80::1]", "fe80::1", 41420, false}},
        {"fe80::1", {"fe80::1", "fe80::1", 41420, false}},
        {"my-desk_2.local", {"my-desk_2.local", "my-desk_2.local", 41420, false}},
    };
    for (const auto& c : cases) {
        auto got = parse_typed_address(c.text);
        // Stops here on a failure, because the next line reads the parsed value and there would be
        // none.
        ASSERT_TRUE(got) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(TypedAddressText, FailuresNameWhatIsWrong) {
    // One character over the longest host accepted; the check at the end of the test covers the
    // other side of the limit.
    const std::string long_host(254, 'a');
    const struct {
        std::string text;
        // The full message is compared, since the user reads it as it stands. The port cases quote
        // just the part after the colon, so "host:70000" names "70000", and a number too large for
        // 64 bits is reported the same way instead of wrapping round to a valid port.
        std::string want;
    } cases[] = {
        {"", "Type the other computer's address — Quillomare shows it there, under \"This computer\"."},
        {" \t ", "Type the other computer's address — Quillomare shows it there, under \"This computer\"."},
        {"[fe80::1", "\"[fe80::1\" is missing its closing ]."},
        {"[fe80::1]x", "\"[fe80::1]x\" doesn't look like an address."},
        {"[fe80::1]41420", "\"[fe80::1]41420\" doesn't look like an address."},
        {"host:0", "\"0\" is not a port number."},
        {"host:70000", "\"70000\" is not a port number."},
        {"host:", "\"\" is not a port number."},
        {"host:+", "\"+\" is not a port number."},
        {"host:-5", "\"-5\" is not a port number."},
        {"host:++5", "\"++5\" is not a port number."},
        {"host:5a", "\"5a\" is not a port number."},
        {"host:99999999999999999999", "\"99999999999999999999\" is not a port number."},
        {"[::1]:0", "\"0\" is not a port number."},
        {"my host",
         "\"my host\" doesn't look like an address. Type it the way Quillomare shows it on the other computer, like "
         "192.168.1.23."},
        {"[]",
         "\"[]\" doesn't look like an address. Type it the way Quillomare shows it on the other computer, like "
         "192.168.1.23."},
        {":41420",
         "\":41420\" doesn't look like an address. Type it the way Quillomare shows it on the other computer, like "
         "192.168.1.23."},
        {"dësk",
         "\"dësk\" doesn't look like an address. Type it the way Quillomare shows it on the other computer, like "
         "192.168.1.23."},
        {"a;rm -rf",
         "\"a;rm -rf\" doesn't look like an address. Type it the way Quillomare shows it on the other computer, like "
         "192.168.1.23."},
        {long_host, "\"" + long_host +
                        "\" doesn't look like an address. Type it the way Quillomare shows it on the other computer, "
                        "like 192.168.1.23."},
    };
    for (const auto& c : cases) {
        auto got = parse_typed_address(c.text);
        // A success must stop the test here, as error() may not be read from a result that holds a
        // value.
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error(), c.want) << c.text;
    }
    // 253 characters is still a host.
    EXPECT_TRUE(parse_typed_address(std::string(253, 'a')));
}

// --- name lookup --------------------------------------------------------------------------

using Found = std::expected<std::vector<asio::ip::tcp::endpoint>, std::string>;

// Takes numeric addresses; make_address throws on anything else, which would fail the test.
asio::ip::tcp::endpoint ep(const char* ip, std::uint16_t port) { return {asio::ip::make_address(ip), port}; }

// Runs one lookup to its end on its own io_context and keeps what it reported. Each lookup gets a
// new LookupRun, so no result, count or leftover task carries over into the next.
struct LookupRun {
    asio::io_context io;
    std::optional<events::AddressResolved> got;
    std::size_t count = 0;

    // The text "typed text" differs from any host used here, so a lookup that reported the host in
    // place of the user's text would be noticed.
    void run(std::string host, address_connect::Resolver resolver, std::chrono::nanoseconds limit = 5s) {
        auto [tx, rx] = events::make_queue();
        asio::co_spawn(io,
                       address_connect::resolve_typed_address(std::move(host), 41420, "typed text", tx,
                                                              std::move(resolver), limit),
                       asio::detached);
        // Returns as soon as no work is left, so a resolver that answers at once does not cost 2
        // s. The default limit of 5 s lies beyond this window: if the lookup hangs, got stays
        // empty and the test fails on that instead of seeing a time-out text.
        io.run_for(2s);
        while (auto ev = rx.try_receive()) {
            // Counts events of every kind, so a count of 1 shows that the lookup reported once and
            // sent nothing else.
            ++count;
            if (auto* r = ev->get_if<events::AddressResolved>()) got = std::move(*r);
        }
    }
};

// The coroutine reads found from the closure, not from its own frame, so the returned Resolver
// must stay alive until the awaited answer has arrived.
address_connect::Resolver answers(Found found) {
    return [found](std::string, std::uint16_t) -> asio::awaitable<Found> { co_return found; };
}

TEST(TypedAddressLookup, PrefersTheFirstIpv4Address) {
    LookupRun r;
    // The IPv6 address comes first and a second IPv4 address last, so taking either the first or
    // the last entry would give a wrong result.
    r.run("desk", answers(std::vector{ep("fe80::5", 41420), ep("10.0.0.7", 41420), ep("10.0.0.8", 41420)}));
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.got->text, "typed text");
    // The result holds either an endpoint or an error text; std::get throws on the wrong one, so a
    // failed lookup cannot pass unnoticed.
    EXPECT_EQ(std::get<asio::ip::tcp::endpoint>(r.got->result), ep("10.0.0.7", 41420));
}

TEST(TypedAddressLookup, ResolverErrorsAndEmptyAnswers) {
    LookupRun a;
    a.run("desk", answers(std::unexpected(std::string("Host not found (authoritative)"))));
    ASSERT_TRUE(a.got);
    // The resolver's own words reach the event unchanged.
    EXPECT_EQ(std::get<std::string>(a.got->result), "Host not found (authoritative)");

    LookupRun b;
    b.run("desk", answers(std::vector<asio::ip::tcp::endpoint>{}));
    ASSERT_TRUE(b.got);
    // An answer that succeeded but holds no endpoint is turned into an error text, so whoever
    // receives the event has no empty list to deal with.
    EXPECT_EQ(std::get<std::string>(b.got->result), "no address");
}

TEST(TypedAddressLookup, ASilentResolverTimesOut) {
    LookupRun r;
    // Waits an hour before answering, so within this test it is the lookup's own limit that has to
    // end the wait.
    auto never = [](std::string, std::uint16_t) -> asio::awaitable<Found> {
        asio::steady_timer t(co_await asio::this_coro::executor, 1h);
        co_await t.async_wait(asio::use_awaitable);
        co_return Found{};
    };
    // Bounds the loop below: if no event ever came, the test would give up after 5 s and fail at
    // the ASSERT instead of hanging.
    const auto before = std::chrono::steady_clock::now();
    auto [tx, rx] = events::make_queue();
    // Uses the io_context directly instead of LookupRun::run. The resolver's timer still counts as
    // work, so run_for would sit out its full 2 s although the answer is due after 30 ms.
    asio::co_spawn(r.io, address_connect::resolve_typed_address("desk", 41420, "desk", tx, never, 30ms),
                   asio::detached);
    // The lookup reports long before the resolver would; the resolver's task stays behind.
    while (!rx.ready() && std::chrono::steady_clock::now() - before < 5s) r.io.run_one_for(100ms);
    auto ev = rx.try_receive();
    ASSERT_TRUE(ev);
    EXPECT_EQ(std::get<std::string>(ev->get_if<events::AddressResolved>()->result), "name lookup timed out");
}

TEST(TypedAddressLookup, SystemResolverTakesLiterals) {
    LookupRun v4;
    // Uses the system's real resolver. A numeric address needs no name server, so the test does
    // not depend on the network.
    v4.run("127.0.0.1", address_connect::system_resolver());
    ASSERT_TRUE(v4.got);
    EXPECT_EQ(std::get<asio::ip::tcp::endpoint>(v4.got->result), ep("127.0.0.1", 41420));

    LookupRun v6;
    v6.run("::1", address_connect::system_resolver());
    ASSERT_TRUE(v6.got);
    // With no IPv4 address in the answer the IPv6 one is used: the preference for IPv4 is not a
    // requirement.
    EXPECT_EQ(std::get<asio::ip::tcp::endpoint>(v6.got->result), ep("::1", 41420));
}

// --- classification ---------------------------------------------------------------------

net::NetError io_errno(int code) { return net::NetError::io(std::error_code(code, std::system_category())); }

TEST(TypedDialClassification, FromNetworkErrors) {
    // Several errors share one advice to the user. The two permission errors, EACCES and EPERM,
    // count as unreachable, since a prohibited route reports itself that way. A time-out is the
    // same problem whether the system reports it or one of the dial's own steps ran out, and a
    // version mismatch carries the peer's number along for the later text.
    const struct {
        net::NetError error;
        TypedDialProblem want;
    } cases[] = {
        {io_errno(EHOSTUNREACH), td::Unreachable{}},
        {io_errno(ENETUNREACH), td::Unreachable{}},
        {io_errno(EACCES), td::Unreachable{}},
        {io_errno(EPERM), td::Unreachable{}},
        {io_errno(ECONNREFUSED), td::Refused{}},
        {io_errno(ETIMEDOUT), td::TimedOut{}},
        {net::NetError::timeout(net::timeout_step::tcp_connect), td::TimedOut{}},
        {net::NetError::timeout(net::timeout_step::intro_exchange), td::TimedOut{}},
        {net::NetError::unsupported_version(21), td::VersionMismatch{21}},
        {net::NetError::unsupported_version(19), td::VersionMismatch{19}},
    };
    for (const auto& c : cases) EXPECT_EQ(sessions::address::classify(c.error), c.want) << c.error.to_string();

    // Anything else carries a text a user can read.
    auto reset = sessions::address::classify(io_errno(ECONNRESET));
    // Stops on another kind, because std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<td::Other>(reset));
    // Only checked for being there: the words come from the system and differ between platforms.
    EXPECT_FALSE(std::get<td::Other>(reset).text.empty());
    auto noise = sessions::address::classify(net::NetError::noise("bad message"));
    ASSERT_TRUE(std::holds_alternative<td::Other>(noise));
    // This text is put together by the program itself, a prefix plus the given message, so it can
    // be compared exactly.
    EXPECT_EQ(std::get<td::Other>(noise).text, "noise error: bad message");
}

// A real connect, classified as a dial's failure would be.
TypedDialProblem classify_connect(asio::io_context& io, const asio::ip::tcp::endpoint& to) {
    asio::ip::tcp::socket s(io);
    // The overload that takes an error code is used so that the expected failure is returned for
    // classification instead of thrown.
    asio::error_code ec;
    s.connect(to, ec);
    // Does not end the function. An unexpected success is reported with its endpoint, and the code
    // is still classified so that a value can be returned.
    EXPECT_TRUE(ec) << "connected to " << to;
    return sessions::address::classify(net::NetError::io(ec));
}

TEST(TypedDialClassification, RefusedOnLoopback) {
    asio::io_context io;
    asio::ip::tcp::endpoint closed;
    {
        // Port 0 lets the system pick a free port. The acceptor closes at the end of this block,
        // which leaves a port that nobody listens on; connecting while it was still open would
        // succeed. The endpoint is declared outside the block so that it survives.
        asio::ip::tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
        closed = a.local_endpoint();
    }
    EXPECT_EQ(classify_connect(io, closed), TypedDialProblem{td::Refused{}});
}

// In a namespace of our own with routes that answer at once: no packet leaves it.
TEST(TypedDialClassification, UnreachableHostsAndNetworksInANamespace) {
    using net::discovery::testing::run_command;
    // Creating namespaces needs rights and tools that a machine may lack; the test is then skipped
    // with the reason instead of failing.
    if (auto why = net::discovery::testing::namespaces_unavailable()) GTEST_SKIP() << *why;
    // Namespace names are shared by the whole system, so the process id keeps test runs going on
    // at the same time apart.
    const std::string ns = "qmtyped" + std::to_string(::getpid());
    ASSERT_EQ(run_command({"ip", "netns", "add", ns}).status, 0);
    // Deletes the namespace on every way out, including an ASSERT that returns early. It is set up
    // after the add has succeeded, so a failed add does not delete anything. computer is declared
    // later and so is destroyed first, before the namespace is removed.
    struct Cleanup {
        std::string ns;
        ~Cleanup() { net::discovery::testing::run_command({"ip", "netns", "delete", ns}); }
    } cleanup{ns};
    ASSERT_EQ(run_command({"ip", "-n", ns, "link", "set", "lo", "up"}).status, 0);
    ASSERT_EQ(run_command({"ip", "-n", ns, "route", "add", "unreachable", "10.77.0.0/16"}).status, 0);
    ASSERT_EQ(run_command({"ip", "-n", ns, "route", "add", "prohibit", "10.78.0.0/16"}).status, 0);

    net::discovery::testing::Computer computer(ns);
    // Without this check the connects below could run against the machine's real network.
    ASSERT_TRUE(computer.in_namespace());
    auto in_ns = [&](const char* ip) {
        // A socket belongs to the network namespace of the thread that opens it, so the io_context
        // and the connect are both made inside the call.
        return computer.call([&] {
            asio::io_context io;
            return classify_connect(io, ep(ip, 41420));
        });
    };
    EXPECT_EQ(in_ns("10.77.0.1"), TypedDialProblem{td::Unreachable{}});  // no route to host
    EXPECT_EQ(in_ns("10.78.0.1"), TypedDialProblem{td::Unreachable{}});  // prohibited: access denied
    EXPECT_EQ(in_ns("10.90.0.1"), TypedDialProblem{td::Unreachable{}});  // no route at all
}

// --- status texts -------------------------------------------------------------------------

TEST(TypedDialStatus, TextsByKind) {
    const std::optional<std::string> own = "192.168.1.9";
    const struct {
        TypedDialProblem outcome;
        // This computer's address, offered as a way to connect from the other side. With nullopt
        // that sentence is left out, as the two TimedOut cases without a VPN show.
        std::optional<std::string> own;
        // When set, the VPN advice replaces the whole text for TimedOut and Unreachable. The last
        // case shows Refused unaffected: the other computer did answer, so the traffic got there.
        bool vpn;
        // Complete texts, because the version cases differ in which computer to update: peer
        // number 22 asks for an update here, 20 for one there.
        std::string want;
    } cases[] = {
        {td::Refused{}, own, false,
         "desk answered, but Quillomare isn't listening there. Open Quillomare on that computer — and if it runs an "
         "older version, update it."},
        {td::TimedOut{}, own, false,
         "No answer from desk. Check the address and that Quillomare is open there; both computers must be on the "
         "same network, and guest Wi-Fi keeps devices apart. If that computer's firewall blocks Quillomare, type "
         "this computer's address, 192.168.1.9, on the other computer."},
        {td::TimedOut{}, std::nullopt, false,
         "No answer from desk. Check the address and that Quillomare is open there; both computers must be on the "
         "same network, and guest Wi-Fi keeps devices apart."},
        {td::Unreachable{}, own, false,
         "Nothing answers at desk on this network. Check the address shown in Quillomare on the other computer. Or "
         "type this computer's address, 192.168.1.9, on the other computer."},
        {td::TurnedAway{}, own, false,
         "desk turned the connection away — usually its firewall blocking Quillomare. Allow Quillomare through that "
         "computer's firewall. Or type this computer's address, 192.168.1.9, on the other computer."},
        {td::LocalNetworkDenied{}, own, false,
         "This Mac isn't allowed to reach your local network. In System Settings › Privacy & Security › Local "
         "Network, turn on Quillomare. Already on? Restart this Mac — macOS can keep blocking after an update. Or "
         "type this computer's address, 192.168.1.9, on the other computer."},
        {td::VersionMismatch{22}, own, false,
         "The other computer runs a newer Quillomare version — update Quillomare on this computer."},
        {td::VersionMismatch{20}, own, false,
         "The other computer runs an older Quillomare version — update Quillomare there."},
        {td::Other{"it broke"}, own, false, "Could not connect to desk: it broke"},
        // The VPN check speaks only for time-outs and unreachable hosts.
        {td::TimedOut{}, own, true,
         "Your VPN is carrying the traffic to desk, so it never reaches your local network. Turn the VPN off, or "
         "allow local network access in its settings, then try again."},
        {td::Unreachable{}, own, true,
         "Your VPN is carrying the traffic to desk, so it never reaches your local network. Turn the VPN off, or "
         "allow local network access in its settings, then try again."},
        {td::Refused{}, own, true,
         "desk answered, but Quillomare isn't listening there. Open Quillomare on that computer — and if it runs an "
         "older version, update it."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed_connect::failure_text(c.outcome, "desk", c.own, c.vpn, false), c.want) << c.want;
}

// The last argument of failure_text says that the typed address was IPv6. The advice to use IPv4
// then comes before the text for the outcome, except when the peer reported its version.
TEST(TypedDialStatus, Ipv6AddressesAskForTheIpv4One) {
    const std::string want =
        "\"fe80::1\" is an IPv6 address, and Quillomare accepts connections on IPv4 only. Type the IPv4 address that "
        "Quillomare shows on the other computer, under \"This computer\", like 192.168.1.23.";
    // Four different outcomes must give one and the same text, since refusal, silence and an
    // unreachable host all come back to using the wrong kind of address here.
    for (TypedDialProblem p : {TypedDialProblem{td::Refused{}}, TypedDialProblem{td::TimedOut{}},
                               TypedDialProblem{td::Unreachable{}}, TypedDialProblem{td::Other{"x"}}})
        EXPECT_EQ(typed_connect::failure_text(p, "fe80::1", std::nullopt, false, true), want);
    // A peer that answered with another version said so over IPv6: that advice stands.
    EXPECT_EQ(typed_connect::failure_text(td::VersionMismatch{22}, "fe80::1", std::nullopt, false, true),
              "The other computer runs a newer Quillomare version — update Quillomare on this computer.");
}

TEST(TypedDialStatus, OwnAddressAndTunnelChecks) {
    const net::discovery::InterfaceList ifs = {
        {"lo", asio::ip::make_address("127.0.0.1"), asio::ip::make_address("255.0.0.0")},
        {"eth0", asio::ip::make_address("192.168.1.9"), asio::ip::make_address("255.255.255.0")},
        {"wg0", asio::ip::make_address("10.8.0.2"), asio::ip::make_address("255.255.255.0")},
    };
    const struct {
        const char* ip;
        std::uint16_t port;
        bool own;
    } cases[] = {
        {"0.0.0.0", 41420, true},   {"::", 41420, true},          {"127.0.0.1", 41420, true},
        {"127.3.4.5", 41420, true}, {"::1", 41420, true},         {"192.168.1.9", 41420, true},
        {"192.168.1.9", 41421, false}, {"127.0.0.1", 41500, false}, {"192.168.1.10", 41420, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed_connect::is_own_address(ep(c.ip, c.port), 41420, ifs), c.own) << c.ip << ":" << c.port;

    // Stands in for the system's own check of adapter types, so the result depends on the list
    // above and not on the machine running the test.
    auto tunnel = [](std::string_view name) { return name == "wg0"; };
    EXPECT_TRUE(typed_connect::on_tunnel_adapter(asio::ip::make_address("10.8.0.2"), ifs, tunnel));
    EXPECT_FALSE(typed_connect::on_tunnel_adapter(asio::ip::make_address("192.168.1.9"), ifs, tunnel));
    // With no local address known the answer is no, so the VPN advice is not given on a guess.
    EXPECT_FALSE(typed_connect::on_tunnel_adapter(std::nullopt, ifs, tunnel));
    EXPECT_FALSE(typed_connect::on_tunnel_adapter(asio::ip::make_address("10.9.9.9"), ifs, tunnel));
}

}  // namespace
}  // namespace quillomare::app::core::typed_address_test
