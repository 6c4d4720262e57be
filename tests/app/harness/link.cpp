/*
 * Turns two parties into a working pair of sessions and hands each end to a core or to the test. A
 * loopback socket pair goes through both halves of the handshake on `io` while the calling thread
 * blocks on the results, so another thread must be running `io`. The finished sessions reach cores
 * as events on their queues, not by a direct call. What follows in a core is watched from outside,
 * by polling its UI messages and the session's inbound queue until a time limit.
 */
#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/harness/link.h"

#include "app/core/base/command.h"
#include "app/core/base/events.h"
#include "core/version.h"
#include "net/handshake.h"
#include "net/noise.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <stdexcept>
#include <thread>

namespace quillomare::testing {

namespace qc = quillomare::core;
using namespace std::chrono_literals;

Party party_of(TestCore& core, std::string name) {
    // Swallows the notices, so that a reset or failed identity file shows up in the compared keys
    // and not as a message to the user.
    struct Quiet final : app::config_store::Notifier {
        void notify(std::string_view, std::string_view) const override {}
    } quiet;
    Party p;
    // Reads the same folder as the core, so the party has the core's own key pair and the uuid
    // derived below is the one its peers see.
    p.identity = app::config_store::load_or_create_identity(core.folder(), quiet);
    p.name = std::move(name);
    p.uuid = net::identity::device_uuid(p.identity.public_key);
    return p;
}

Party fake_party(std::string name) {
    Party p;
    p.identity = *net::identity::generate_keypair();
    p.name = std::move(name);
    // The uuid comes from the public key and is not chosen freely: two fake parties with the same
    // name still differ in uuid, and that is what prompts and device rows are matched by.
    p.uuid = net::identity::device_uuid(p.identity.public_key);
    return p;
}

SessionEnds open_session(asio::io_context& io, const Party& dialler, const Party& acceptor, SessionHomes homes) {
    // Port 0 lets the system pick a free port, which is read back for the connect; tests running
    // side by side do not collide.
    asio::ip::tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket client(io);
    // Connecting before accepting works on one thread because the listener already has a backlog:
    // the system completes the connection and the accept then picks it up.
    client.connect(listener.local_endpoint());
    asio::ip::tcp::socket server = listener.accept();
    return secure_session(io, std::move(client), std::move(server), dialler, acceptor, std::move(homes));
}

SessionEnds secure_session(asio::io_context& io, asio::ip::tcp::socket client, asio::ip::tcp::socket server,
                           const Party& dialler, const Party& acceptor, SessionHomes homes) {
    // Without Nagle's algorithm small packets leave at once, so waits in the tests are not
    // stretched by delayed writes.
    client.set_option(asio::ip::tcp::no_delay(true));
    server.set_option(asio::ip::tcp::no_delay(true));

    auto db = net::noise::new_builder(dialler.identity.private_key);
    auto ab = net::noise::new_builder(acceptor.identity.private_key);
    if (!db || !ab) throw std::runtime_error("noise builder");
    // Each side on a strand: a handshake races its steps against a timer, and asio's
    // cancellation between the two must not run on two threads at once.
    auto init = asio::co_spawn(asio::make_strand(io), net::handshake::run_initiator(client, *db), asio::use_future);
    // The responder must be started before either result is waited for: each half needs the
    // other's messages, and waiting on the initiator alone would not get past its first reply.
    auto resp = asio::co_spawn(asio::make_strand(io), net::handshake::run_responder(server, *ab), asio::use_future);
    // Both results are collected before either is checked. The coroutines work on the sockets in
    // this frame, so the throw below and the moves into the sessions must come after both have
    // ended.
    auto it = init.get();
    auto rt = resp.get();
    if (!it || !rt) throw std::runtime_error("handshake failed");
    SessionEnds ends;
    ends.dialler = std::make_shared<net::session::Session>(
        net::session::start(std::move(client), std::move(*it), nullptr, std::move(homes.dialler)));
    ends.acceptor = std::make_shared<net::session::Session>(
        net::session::start(std::move(server), std::move(*rt), nullptr, std::move(homes.acceptor)));
    return ends;
}

// Parties differ here in name, uuid and intent; the rest is the same for each of them.
net::PeerIntro intro_of(const Party& from, qc::DialIntent intent) {
    net::PeerIntro intro;
    intro.device_name = from.name;
    intro.version = "0.1.0";
    intro.features = {"proto:21-21", "build:155"};
    intro.uuid = from.uuid;
    intro.intent = intent;
    intro.os = qc::OsKind::Linux;
    return intro;
}

// No greeting crosses the session: the intro is made up here and goes straight into the event,
// together with the address the core is to believe.
void deliver_session(TestCore& core, const Party& from, SessionPtr session, bool initiated_by_us,
                     qc::DialIntent intent, const std::string& from_ip) {
    core_ns::events::SessionUp up;
    up.intro = intro_of(from, intent);
    up.session = std::move(session);
    up.initiated_by_us = initiated_by_us;
    up.addr = asio::ip::make_address(from_ip);
    core_ns::events::CoreEvent ev{std::move(up)};
    // The offer does not wait for room. Throwing here names the cause, where a lost event would
    // show up later as an unexplained timeout.
    if (!core.events.offer(std::move(ev))) throw std::runtime_error("core event queue full");
}

void link_cores(asio::io_context& io, TestCore& dialler, const Party& dp, TestCore& acceptor, const Party& ap,
                qc::DialIntent intent, const std::string& dialler_ip, const std::string& acceptor_ip) {
    link_cores_over(open_session(io, dp, ap, {dialler.session_home(), acceptor.session_home()}), dialler, dp, acceptor,
                    ap, intent, dialler_ip, acceptor_ip);
}

void link_cores_over(SessionEnds ends, TestCore& dialler, const Party& dp, TestCore& acceptor, const Party& ap,
                     qc::DialIntent intent, const std::string& dialler_ip, const std::string& acceptor_ip) {
    // A Welcome carries no intent: the dialling side always records a manual session.
    deliver_session(dialler, ap, std::move(ends.dialler), true, qc::DialIntent::Manual, acceptor_ip);
    // Each core gets the other party's intro and the other side's address: `dp` and `dialler_ip`
    // here, `ap` and `acceptor_ip` above.
    deliver_session(acceptor, dp, std::move(ends.acceptor), false, intent, dialler_ip);
}

bool trust_each_other(TestCore& a, const Party& ap, TestCore& b, const Party& bp) {
    using core_ns::devices::DeviceState;
    namespace cmd = core_ns::command::cmd;
    // Neither prompt is answered until both have been shown; if one stays away, the result is
    // false and no answer has been sent.
    if (!eventually([&] { return prompts_for(a, bp.uuid) > 0 && prompts_for(b, ap.uuid) > 0; })) return false;
    a.commands.send(cmd::TrustDevice{bp.uuid, true});
    b.commands.send(cmd::TrustDevice{ap.uuid, true});
    return eventually(
        [&] { return row_is(a, bp.uuid, DeviceState::Connected) && row_is(b, ap.uuid, DeviceState::Connected); });
}

// Polls once a millisecond. The queue is tried before the clock is looked at, so a limit of 0
// still returns a packet that is already waiting.
std::optional<qc::Packet> next_packet(net::session::Session& session, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    qc::Packet p;
    for (;;) {
        switch (session.inbound.try_receive(p)) {
            case net::queue::ReceiveResult::Item: return p;
            case net::queue::ReceiveResult::Closed: return std::nullopt;
            case net::queue::ReceiveResult::Empty: break;
        }
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
}

}  // namespace quillomare::testing
