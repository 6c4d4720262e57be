#pragma once
// Real sessions between test parties over loopback: the Noise handshake, the session pumps,
// and the session-up event that a core's dial or accept task would hand it. A party is a
// harness core (identity from its settings folder) or a peer the test plays itself.

#include <gtest/gtest.h>

#include "app/harness/core_harness.h"
#include "net/identity.h"
#include "net/intro.h"
#include "net/session.h"

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quillomare::testing {

struct Party {
    net::identity::Identity identity;
    std::string name;
    quillomare::core::Uuid uuid{};
};

// The core's identity, once it has started (its identity.key exists then).
Party party_of(TestCore& core, std::string name);
// A computer of the test's own with a fresh key pair.
Party fake_party(std::string name);

using SessionPtr = std::shared_ptr<net::session::Session>;

struct SessionEnds {
    SessionPtr dialler;
    SessionPtr acceptor;
};

// Where each end's pumps run once the handshake is done; none: on `io`.
struct SessionHomes {
    asio::any_io_executor dialler;
    asio::any_io_executor acceptor;
};

// Connects the two parties and runs the handshake; both ends share one handshake hash.
SessionEnds open_session(asio::io_context& io, const Party& dialler, const Party& acceptor, SessionHomes homes = {});
// The same over two sockets already connected to each other (over any link).
SessionEnds secure_session(asio::io_context& io, asio::ip::tcp::socket client, asio::ip::tcp::socket server,
                           const Party& dialler, const Party& acceptor, SessionHomes homes = {});

// What `from` says about itself, as the greeting checks hand it on.
net::PeerIntro intro_of(const Party& from, quillomare::core::DialIntent intent);

// Hands `core` a session with `from`.
void deliver_session(TestCore& core, const Party& from, SessionPtr session, bool initiated_by_us,
                     quillomare::core::DialIntent intent, const std::string& from_ip);

// Dials `acceptor` from `dialler`, both cores: the dialler's core gets a manual session, the
// acceptor's a session with `intent`. `dialler_ip` is where the acceptor sees it come from.
// Each end runs at its core's session home.
void link_cores(asio::io_context& io, TestCore& dialler, const Party& dp, TestCore& acceptor, const Party& ap,
                quillomare::core::DialIntent intent = quillomare::core::DialIntent::Manual,
                const std::string& dialler_ip = "127.0.0.1", const std::string& acceptor_ip = "127.0.0.1");

// The same over sessions opened already.
void link_cores_over(SessionEnds ends, TestCore& dialler, const Party& dp, TestCore& acceptor, const Party& ap,
                     quillomare::core::DialIntent intent, const std::string& dialler_ip,
                     const std::string& acceptor_ip);

// After `link_cores`: both trust prompts are answered yes, as the user would; true once each
// core shows the other connected.
bool trust_each_other(TestCore& a, const Party& ap, TestCore& b, const Party& bp);

// The next packet the session received within `limit`; none when it closed or nothing came.
std::optional<quillomare::core::Packet> next_packet(net::session::Session& session,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(10));

// Reads until a packet of kind T arrives (true) or the session closes or time runs out.
template <class T>
std::optional<T> wait_for_packet(net::session::Session& session,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto p = next_packet(session, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          until - std::chrono::steady_clock::now()));
        if (!p) return std::nullopt;
        if (auto* t = p->get_if<T>()) return *t;
    }
    return std::nullopt;
}

// UI messages of one kind, in order.
template <class T>
std::vector<T> ui_of(TestCore& core) {
    std::vector<T> out;
    for (const auto& m : core.ui().messages())
        if (const auto* t = m.get_if<T>()) out.push_back(*t);
    return out;
}

// A started core: waits until its start-up has run its last step.
inline TestCore& started(Harness& h, std::string name, CoreOptions o) {
    auto& c = h.add(name, std::move(o));
    c.start();
    EXPECT_TRUE(eventually([&] { return c.record().in_order({"start_notices_fetch"}); }));
    return c;
}

// The newest device row the UI was sent for `peer`.
inline std::optional<core_ns::devices::DeviceView> last_row(TestCore& c, const quillomare::core::Uuid& peer) {
    auto lists = ui_of<core_ns::lifecycle::ui::Devices>(c);
    for (auto it = lists.rbegin(); it != lists.rend(); ++it)
        for (const auto& row : it->rows)
            if (row.device.uuid == peer) return row;
    return std::nullopt;
}

inline bool row_is(TestCore& c, const quillomare::core::Uuid& peer, core_ns::devices::DeviceState state) {
    auto row = last_row(c, peer);
    return row && row->device.state == state;
}

inline std::size_t prompts_for(TestCore& c, const quillomare::core::Uuid& peer) {
    std::size_t n = 0;
    for (const auto& pr : ui_of<core_ns::lifecycle::ui::PairingPrompt>(c)) n += pr.device.uuid == peer ? 1 : 0;
    return n;
}

}  // namespace quillomare::testing
