/*
 * Builds, queues and checks the greeting packets that open a session. A dialler passes the packet
 * from intro_packet to send_intro, then waits in intro_exchange, which hands the first inbound
 * packet to read_intro along with the UUID derived from the session's peer_static_key. Failures
 * travel as values: the text from read_intro becomes a noise error, an ended queue becomes Closed
 * and an expired timer becomes a timeout.
 */
#include "app/sessions/intro.h"

#include "core/os_kind.h"
#include "core/peer_name.h"
#include "core/protocol/format.h"
#include "core/version.h"
#include "net/identity.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace quillomare::app::sessions {
namespace {

using asio::experimental::as_tuple;
using asio::use_awaitable;

// The packet's text goes into logs and a user-visible failure; a peer chooses what it holds.
constexpr std::size_t max_packet_text = 200;

// Serves Hello and Welcome alike because it reads only fields that both have. The intent is a
// separate parameter since a Welcome has no such field to read.
template <typename Greeting>
net::PeerIntro to_intro(const Greeting& g, qc::DialIntent intent) {
    return net::PeerIntro{
        .device_name = qc::clean_peer_name(g.device_name),
        .version = g.version,
        .features = g.features,
        .uuid = g.uuid,
        .role = g.role,
        .intent = intent,
        .os = qc::parse_os_kind(g.os),
    };
}

}  // namespace

qc::Packet intro_packet(const net::LocalIntro& local, IntroKind kind, qc::StreamRole role,
                          qc::DialIntent intent) {
    const std::string os(qc::os_kind_word(qc::current_os_kind()));
    if (kind == IntroKind::Hello)
        return qc::packet::Hello{local.device_name, os, std::string(qc::version_text), local.uuid, local.features,
                                   role, intent};
    return qc::packet::Welcome{local.device_name, os, std::string(qc::version_text), local.uuid, local.features,
                                 role};
}

std::expected<net::PeerIntro, std::string> read_intro(const qc::Packet& first, IntroKind expected,
                                                      const qc::Uuid& uuid_of_peer_key) {
    const auto* hello = std::get_if<qc::packet::Hello>(&first);
    const auto* welcome = std::get_if<qc::packet::Welcome>(&first);
    if (!hello && !welcome)
        return std::unexpected(
            fmt::format("expected intro packet, got {}", qc::clean_peer_text(qc::packet_text(first), max_packet_text)));
    // Exactly one of the two pointers is set by now, so one comparison covers both kinds:
    // expecting Welcome but holding a Hello gives false != true, a mismatch.
    if ((expected == IntroKind::Hello) != (hello != nullptr)) return std::unexpected(std::string("intro packet mismatch"));
    const qc::Uuid& claimed = hello ? hello->uuid : welcome->uuid;
    // The UUID in the packet is only a claim. Without this comparison a peer could greet under the
    // UUID of another device while proving its own key.
    if (claimed != uuid_of_peer_key) return std::unexpected(std::string("peer's claimed UUID does not match its key"));
    // PeerIntro needs an intent even for a Welcome, so Manual fills the gap.
    return hello ? to_intro(*hello, hello->intent) : to_intro(*welcome, qc::DialIntent::Manual);
}

asio::awaitable<std::expected<net::PeerIntro, net::NetError>> intro_exchange(net::session::Session& session,
                                                                             IntroKind expected,
                                                                             std::chrono::nanoseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(limit);
    // Whichever side finishes first cancels the other. as_tuple makes a cancelled wait end with an
    // error code as its value instead of an exception.
    auto outcome = co_await (session.inbound.receive() ||
                             timer.async_wait(as_tuple(use_awaitable)));
    if (outcome.index() == 1) co_return std::unexpected(net::NetError::timeout(net::timeout_step::intro_exchange));
    auto& received = std::get<0>(outcome);
    // No packet in the result means the inbound queue ended before the peer greeted.
    if (!received) co_return std::unexpected(net::NetError::closed());
    auto intro = read_intro(*received, expected, net::identity::device_uuid(session.peer_static_key));
    if (!intro) co_return std::unexpected(net::NetError::noise(std::move(intro.error())));
    co_return std::move(*intro);
}

asio::awaitable<std::expected<void, net::NetError>> send_intro(net::session::Session& session, qc::Packet packet) {
    const bool sent = co_await session.queue_a.send(std::move(packet));
    if (!sent) co_return std::unexpected(net::NetError::closed());
    co_return std::expected<void, net::NetError>{};
}

}  // namespace quillomare::app::sessions
