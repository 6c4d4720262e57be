/*
 * Dials a peer, greets it and reports the result to the event sink. dial_and_greet does the shared
 * part: connect, queue a Hello, wait for the Welcome. run_session and dial_video then check who
 * answered, and a failed check replaces the result with a Failure, so it leaves by the same path
 * as a network error. On success the session moves into a shared_ptr carried by the event.
 */
#include "app/sessions/outgoing.h"

#include "app/sessions/dial_failure.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace quillomare::app::sessions {
namespace {

// A failure is either a network error or a text of its own (a different device answered).
struct Failure {
    // Decides which member counts: when set, `text` is ignored.
    std::optional<net::NetError> error;
    std::string text;
};

// A network error gets its wording, and the address where advice exists, from
// dial_failure_message. The other text is returned unchanged because different_device_text was
// already given the address.
std::string failure_text(const Failure& f, const asio::ip::tcp::endpoint& addr) {
    return f.error ? dial_failure_message(*f.error, addr) : f.text;
}

// identity, local and timings are references used after suspension points, so the caller must keep
// them alive until this finishes. Both callers do so by awaiting it while the objects belong to
// their own coroutine frames.
asio::awaitable<std::expected<std::pair<net::session::Session, net::PeerIntro>, Failure>> dial_and_greet(
    asio::ip::tcp::endpoint addr, std::optional<std::size_t> bound, const net::identity::Identity& identity,
    const net::LocalIntro& local, qc::StreamRole role, qc::DialIntent intent, const DialTimings& timings,
    asio::any_io_executor home) {
    auto session = co_await net::session::dial(bound, addr, identity, timings.dial, std::move(home));
    if (!session) co_return std::unexpected(Failure{session.error(), {}});
    qc::Packet hello = intro_packet(local, IntroKind::Hello, role, intent);
    // The Hello must be queued before the wait below: the accepting side sends its Welcome only in
    // answer to a valid Hello, so waiting first would run into the intro timeout.
    if (auto sent = co_await send_intro(*session, std::move(hello)); !sent)
        co_return std::unexpected(Failure{sent.error(), {}});
    auto intro = co_await intro_exchange(*session, IntroKind::Welcome, timings.intro);
    if (!intro) co_return std::unexpected(Failure{intro.error(), {}});
    co_return std::pair{std::move(*session), std::move(*intro)};
}

}  // namespace

asio::awaitable<void> run_session(qc::Uuid peer, asio::ip::tcp::endpoint addr,
                                  std::shared_ptr<const net::identity::Identity> identity, net::LocalIntro local,
                                  qc::DialIntent intent, std::shared_ptr<net::SessionEventSink> events,
                                  DialTimings timings) {
    auto greeted =
        co_await dial_and_greet(addr, std::nullopt, *identity, local, qc::StreamRole::Control, intent, timings, events->home());
    // read_intro has already matched this UUID to the peer's key, so here the proven identity is
    // compared with the one dialled. The text is built before the assignment discards the session
    // and intro it reads from.
    if (greeted && greeted->second.uuid != peer)
        greeted = std::unexpected(Failure{std::nullopt, different_device_text(addr, greeted->second.uuid)});
    if (!greeted) {
        net::SessionEvent event = net::DialFailed{failure_text(greeted.error(), addr), peer};
        co_await events->send(std::move(event));
        co_return;
    }
    net::SessionEvent event =
        net::SessionUp{std::move(greeted->second),
                       std::make_shared<net::session::Session>(std::move(greeted->first)), true, addr.address()};
    co_await events->send(std::move(event));
}

void spawn_session(const asio::any_io_executor& executor, qc::Uuid peer, asio::ip::tcp::endpoint addr,
                   std::shared_ptr<const net::identity::Identity> identity, net::LocalIntro local,
                   qc::DialIntent intent, std::shared_ptr<net::SessionEventSink> events, DialTimings timings) {
    // The arguments end up in run_session's by-value parameters, so the detached coroutine owns
    // its copies and shared pointers and does not depend on the caller's variables after this
    // returns.
    asio::co_spawn(executor,
                   run_session(peer, addr, std::move(identity), std::move(local), intent, std::move(events), timings),
                   asio::detached);
}

asio::awaitable<void> dial_video(asio::ip::tcp::endpoint addr, qc::Uuid peer, net::identity::Key trusted_key,
                                 std::shared_ptr<const net::identity::Identity> identity, net::LocalIntro local,
                                 std::shared_ptr<net::SessionEventSink> events, DialTimings timings) {
    auto greeted = co_await dial_and_greet(addr, net::session::video_send_buffer_bytes, *identity, local,
                                           qc::StreamRole::Video, qc::DialIntent::Manual, timings, events->home());
    // Checked before the identity, so a peer that answers with another role is reported as a noise
    // error even when its UUID differs too.
    if (greeted && greeted->second.role != qc::StreamRole::Video)
        greeted = std::unexpected(Failure{net::NetError::noise("peer did not accept the video role"), {}});
    // The picture goes only to the key we trust for this device, not to whoever claims its UUID.
    if (greeted && (greeted->second.uuid != peer || greeted->first.peer_static_key != trusted_key))
        greeted = std::unexpected(Failure{std::nullopt, different_device_text(addr, greeted->second.uuid)});
    if (!greeted) {
        net::SessionEvent event = net::VideoDialFailed{failure_text(greeted.error(), addr), peer};
        co_await events->send(std::move(event));
        co_return;
    }
    net::SessionEvent event = net::VideoConnected{std::make_shared<net::session::Session>(std::move(greeted->first)), peer, true};
    co_await events->send(std::move(event));
}

}  // namespace quillomare::app::sessions
