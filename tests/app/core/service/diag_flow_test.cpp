// The diagnostics report across computers and the rig verbs, on harness cores linked by
// real loopback sessions: peers' sections gathered, a silent peer written off by the input
// tick after 2 s, a hostile section cleaned, and the verbs that pair and connect.

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/core/service/diagnostics_report.h"
#include "app/harness/computers.h"
#include "app/harness/link.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>

namespace quillomare::testing::diag_flow_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace qc = quillomare::core;
namespace p = quillomare::core::packet;
using core_ns::devices::DeviceState;
using Answer = std::future<std::optional<std::string>>;

// Turns the coroutine-side reply into a future, so the test thread can wait for it with a timeout
// while the io context runs. The receiver is moved into the lambda, which co_spawn keeps alive
// until the coroutine ends. An empty optional means the sending end closed without an answer.
Answer listen(Harness& h, core_ns::command::ReplyReceiver rx) {
    return asio::co_spawn(
        h.io(),
        [rx = std::move(rx)]() mutable -> asio::awaitable<std::optional<std::string>> { co_return co_await rx.receive(); },
        asio::use_future);
}

// Returns as soon as the command is queued, so a test can play the peers or move the clock while
// the report is still pending. Read the future with got().
Answer ask_report(Harness& h, TestCore& core, bool include_peers) {
    auto [tx, rx] = core_ns::command::make_reply(h.io().get_executor());
    auto answer = listen(h, std::move(rx));
    EXPECT_TRUE(core.commands.send(cmd::DiagReport{include_peers, std::move(tx)}));
    return answer;
}

// Sends one verb and blocks for its answer. A timeout or a closed channel comes back as a
// bracketed text, so comparing with the expected answer also shows which of the two happened.
std::string rig(Harness& h, TestCore& core, std::string verb, std::string arg = {}) {
    auto [tx, rx] = core_ns::command::make_reply(h.io().get_executor());
    auto answer = listen(h, std::move(rx));
    EXPECT_TRUE(eventually([&] { return core.commands.send(cmd::Rig{verb, arg, std::move(tx)}); }));
    if (answer.wait_for(10s) != std::future_status::ready) return "<no answer in time>";
    return answer.get().value_or("<channel closed>");
}

// Good for one successful read per answer: get() consumes the future. After a timeout the future
// is left as it was.
std::string got(Answer& a) {
    if (a.wait_for(10s) != std::future_status::ready) return "<no answer in time>";
    return a.get().value_or("<channel closed>");
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The packets of kind T that reach the fake peer until there are `n` of them (diagnostics
// packets travel behind the read's marker on the session's second queue, so one read may
// end before they arrive).
template <class T>
std::vector<T> packets(const FakePeer& f, const Computer& from, std::size_t n) {
    // Each round adds to the same vector, so packets from an earlier round are not lost and the
    // result can hold more than n. On a timeout the expectation fails but the test goes on with
    // whatever arrived, so callers check the size before they index.
    std::vector<T> out;
    EXPECT_TRUE(eventually([&] {
        for (auto& t : only<T>(f.take(from))) out.push_back(std::move(t));
        return out.size() >= n;
    }));
    return out;
}

// The id a fake peer has to echo in its DiagReply for the core to accept it. Without a request the
// expectation has already failed, and 0 merely avoids front() on an empty vector.
std::uint64_t request_id(const FakePeer& f, const Computer& from) {
    auto requests = packets<p::DiagRequest>(f, from, 1);
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? 0 : requests.front().id;
}

// A peer whose session waits for the user's answer (only the first such peer is prompted;
// one address holds one pending pairing at a time).
FakePeer pending_fake(Harness& h, const Computer& a, std::string name, const char* address) {
    FakePeer f{fake_party(std::move(name)), nullptr};
    auto ends = open_session(h.io(), f.party, a.party);
    f.wire = ends.dialler;
    h.hold(ends.dialler);
    deliver_session(*a, f.party, ends.acceptor, false, qc::DialIntent::Manual, address);
    // The session is handled on the core's side, so wait until the pairing is recorded there.
    // Otherwise a rig verb sent right after could find nothing pending.
    EXPECT_TRUE(eventually([&] {
        return a.read<bool>([id = f.party.uuid](core_ns::CoreState& s) { return s.pairing.pending.contains(id); });
    }));
    return f;
}

TEST(DiagReport, WithoutPeersTheLocalSectionComesAtOnce) {
    Harness h;
    auto a = computer(h, "Alpha");
    // With no session open there is nobody to wait for, so asking for peers gives the same report
    // as not asking, and no clock has to be moved.
    for (bool peers : {true, false}) {
        auto answer = ask_report(h, *a, peers);
        const auto text = got(answer);
        EXPECT_TRUE(text.starts_with("== local ==\nAlpha (linux) v0.1.0\n")) << text;
        EXPECT_TRUE(contains(text, "\nsessions: []\n")) << text;
        EXPECT_TRUE(contains(text, "\n-- recent log --\n")) << text;
    }
}

TEST(DiagReport, TwoComputersAnswerWithBothSections) {
    Harness h;
    auto a = computer(h, "Alpha");
    auto b = computer(h, "Beta");
    pair(h, a, b);
    auto answer = ask_report(h, *a, true);
    const auto text = got(answer);
    EXPECT_TRUE(text.starts_with("== local ==\nAlpha (linux) v0.1.0\n")) << text;
    EXPECT_TRUE(contains(text, "\n== peer Beta (" + b.party.uuid.to_string() + ") ==\nBeta (linux) v0.1.0\n")) << text;
    // Each computer lists the other as its session.
    EXPECT_TRUE(contains(text, "sessions: [Beta (" + b.party.uuid.to_string() + ") features=[")) << text;
    // Alpha would not list itself as a session, so this line can only come from the section Beta
    // wrote.
    EXPECT_TRUE(contains(text, "sessions: [Alpha (" + a.party.uuid.to_string() + ") features=[")) << text;

    // The session to Beta is still open. Only the flag is different, so a missing peer section
    // shows that the flag decides.
    auto local = ask_report(h, *a, false);
    const auto local_text = got(local);
    EXPECT_FALSE(contains(local_text, "== peer")) << local_text;
}

// Mixes a peer that answers with one that never does: the report must wait for the second, then
// come out with Beta's section intact and a line naming the peer that was given up.
TEST(DiagReport, ASilentThirdPeerIsWrittenOffByTheInputTickAfterTwoSeconds) {
    Harness h;
    auto a = computer(h, "Alpha");
    auto b = computer(h, "Beta");
    pair(h, a, b);
    auto quiet = paired_fake(h, a, "Quiet");
    auto answer = ask_report(h, *a, true);
    // Beta answers; the report waits for the silent one until Alpha's clock has moved 2 s.
    ASSERT_TRUE(eventually([&] {
        return a.read<bool>([](core_ns::CoreState& s) {
            return s.service.pending_diag_report && s.service.pending_diag_report->awaited.size() == 1;
        });
    }));
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    // 1900 ms is still short of the 2 s limit. The 300 ms wait below is real time, which gives the
    // core a chance to finish too early if it were going to.
    a->advance(1900ms);
    a->poke();
    EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);
    // 1900 + 100 = 2000 ms, so the limit itself must be enough; a check that needed more than 2 s
    // would leave the answer pending.
    a->advance(100ms);
    const auto text = got(answer);
    EXPECT_TRUE(text.starts_with("== local ==\nAlpha (linux)")) << text;
    EXPECT_TRUE(contains(text, "\n== peer Beta (" + b.party.uuid.to_string() + ") ==\nBeta (linux)")) << text;
    // A peer that sent no section is named by its uuid alone, and its line comes last, without a
    // trailing newline.
    EXPECT_TRUE(text.ends_with("\n== peer " + quiet.party.uuid.to_string() + " — no DiagReply within 2s ==")) << text;
    // The pending entry has to go along with the answer, or the core would still count a finished
    // report as waiting.
    EXPECT_FALSE(a.read<bool>([](core_ns::CoreState& s) { return s.service.pending_diag_report.has_value(); }));
}

TEST(DiagReport, APeersSectionIsCleanedOfTerminalControls) {
    Harness h;
    auto a = computer(h, "Alpha");
    auto evil = paired_fake(h, a, "Evil");
    auto answer = ask_report(h, *a, true);
    const auto id = request_id(evil, a);
    // The text carries a window-title sequence ended by BEL, a clear-screen sequence, a
    // right-to-left override (U+202E) and a carriage return, mixed with two plain lines that must
    // survive.
    evil.send(qc::Packet{p::DiagReply{id, "Evil (linux)\x1b]0;owned\x07\x1b[2J\nline two\xE2\x80\xAE\r\n"}});
    const auto text = got(answer);
    const auto at = text.find("== peer Evil (" + evil.party.uuid.to_string() + ") ==\n");
    // Has to be an ASSERT: substr() with npos would throw.
    ASSERT_NE(at, std::string::npos) << text;
    // Only the part from the peer's header on is checked, so Alpha's own lines cannot affect the
    // result.
    const auto section = text.substr(at);
    EXPECT_EQ(section.find('\x1b'), std::string::npos);
    EXPECT_EQ(section.find('\x07'), std::string::npos);
    EXPECT_EQ(section.find('\r'), std::string::npos);
    EXPECT_EQ(section.find("\xE2\x80\xAE"), std::string::npos);
    EXPECT_TRUE(contains(section, "Evil (linux)")) << section;
    EXPECT_TRUE(contains(section, "\nline two")) << section;  // its lines stay lines
}

// One report is pending at a time. A second request drops the first one's reply channel, and the
// id tells late replies to the old request from replies to the new one.
TEST(DiagReport, ANewerRequestClosesTheOlderAndStaleRepliesAreDropped) {
    Harness h;
    auto a = computer(h, "Alpha");
    auto peer = paired_fake(h, a, "Peer");
    auto first = ask_report(h, *a, true);
    const auto first_id = request_id(peer, a);
    auto second = ask_report(h, *a, true);
    EXPECT_EQ(got(first), "<channel closed>");
    const auto second_id = request_id(peer, a);
    EXPECT_EQ(second_id, first_id + 1);
    // The stale reply goes first on purpose: if the id were not compared, "old answer" would be
    // taken as this peer's section and complete the report.
    peer.send(qc::Packet{p::DiagReply{first_id, "old answer"}});
    peer.send(qc::Packet{p::DiagReply{second_id, "new answer"}});
    const auto text = got(second);
    EXPECT_TRUE(text.ends_with("== peer Peer (" + peer.party.uuid.to_string() + ") ==\nnew answer")) << text;
    EXPECT_FALSE(contains(text, "old answer")) << text;
}

// The second request comes without the clock being advanced, so it is dropped rather than queued:
// 5 is answered, 6 never is, and 7 is answered once a second has passed.
TEST(DiagReport, APeersRequestsAreAnsweredAtMostOnceASecond) {
    Harness h;
    auto a = computer(h, "Alpha");
    auto peer = paired_fake(h, a, "Peer");
    peer.send(qc::Packet{p::DiagRequest{5}});
    peer.send(qc::Packet{p::DiagRequest{6}});
    auto replies = packets<p::DiagReply>(peer, a, 1);
    ASSERT_GE(replies.size(), 1u);
    EXPECT_EQ(replies[0].id, 5u);
    EXPECT_TRUE(replies[0].report.starts_with("Alpha (linux) v0.1.0\n")) << replies[0].report;
    EXPECT_LE(replies[0].report.size(), core_ns::diagnostics::report_cap);
    a->advance(1s);
    peer.send(qc::Packet{p::DiagRequest{7}});
    // Replies keep their order: an answer to 6 would come before the one to 7.
    std::vector<std::uint64_t> ids;
    for (const auto& r : replies) ids.push_back(r.id);
    // ids starts with the replies already taken, so an answer to 6 that arrived together with the
    // one to 5 is not overlooked. Waiting for 7 at the end bounds the check, and the exact
    // comparison then proves that 6 is absent.
    EXPECT_TRUE(eventually([&] {
        for (const auto& r : only<p::DiagReply>(peer.take(a))) ids.push_back(r.id);
        return !ids.empty() && ids.back() == 7;
    }));
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{5, 7}));
}

TEST(RigVerbs, AnswersWithoutAMatchOrAnExtendSession) {
    Harness h;
    auto a = computer(h, "Alpha");
    qc::log::Capture cap;
    // The argument is matched and echoed in lower case, so "Nothing" comes back as 'nothing'.
    // "extend stop" is read as the stop command and not as a device called stop, hence the same
    // answer as for plain "stop".
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"devices", ""}, "no devices\n"},
        {{"connect", "Nothing"}, "no device matches 'nothing'\n"},
        {{"trust", "x"}, "no device matches 'x'\n"},
        {{"extend", "beta"}, "no device matches 'beta'\n"},
        {{"extend", "stop"}, "no extend session\n"},
        {{"stop", ""}, "no extend session\n"},
        {{"reboot", ""}, "unknown rig verb 'reboot' — devices, connect, trust, extend, stop\n"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in.first);
        EXPECT_EQ(rig(h, *a, in.first, in.second), out);
    }
    // The log line, unlike the answer, keeps the argument as it was typed.
    EXPECT_TRUE(cap.contains("quillomare_app::core::rig", "rig verb (ADR-219) verb=connect arg=Nothing"));
}

TEST(RigVerbs, TrustPicksTheOnePendingPairingItsArgumentNames) {
    Harness h;
    auto a = computer(h, "Alpha");
    auto first = pending_fake(h, a, "Alpha Linux", "127.0.0.1");
    auto second = pending_fake(h, a, "Linux Box", "127.0.0.2");
    // The match is a case-insensitive substring search: "LI" is found in the "Linux" of both
    // names. An ambiguous argument is refused with the list of matches, and the listing below
    // shows that the pairing is still pending.
    EXPECT_EQ(rig(h, *a, "trust", "LI"), "'li' matches 2 devices: Alpha Linux, Linux Box\n");
    const auto listing = rig(h, *a, "devices");
    for (const auto* f : {&first, &second})
        EXPECT_TRUE(contains(listing, f->party.uuid.to_string() + " " + f->party.name + " state="))
            << listing;
    EXPECT_TRUE(contains(listing, " Alpha Linux state=Authenticating trusted=false session=false pairing_pending=true\n"))
        << listing;

    // "box" occurs only in "Linux Box", so this pairing is accepted although the other peer was
    // prompted first.
    EXPECT_EQ(rig(h, *a, "trust", "box"), "trusted " + second.party.uuid.to_string() + "\n");
    ASSERT_TRUE(eventually([&] { return row_is(*a, second.party.uuid, DeviceState::Connected); }));
    const auto after = rig(h, *a, "devices");
    EXPECT_TRUE(contains(after, second.party.uuid.to_string() +
                                    " Linux Box state=Connected trusted=true session=true pairing_pending=false\n"))
        << after;
    // Trusting one peer must leave the other's pending pairing as it was.
    EXPECT_TRUE(contains(after, " Alpha Linux state=Authenticating trusted=false session=false pairing_pending=true\n"))
        << after;
}

TEST(RigVerbs, ConnectAndTrustPairTwoComputersWithoutAClick) {
    Harness h;
    auto a = computer(h, "Alpha");
    auto b = computer(h, "Beta Box");
    // Stands in for a discovery announcement. The port is the one Beta really listens on, so the
    // later connect dials a live core.
    net::discovery::DiscoveryEvent heard;
    heard.uuid = b.party.uuid;
    heard.name = "Beta Box";
    heard.os = "linux";
    heard.version = "0.1.0";
    heard.address = asio::ip::make_address("127.0.0.1");
    heard.session_port = b->listener_port();
    a->discovery.send_blocking(heard);
    // connect looks only among known devices, so the row must exist before the verb is sent.
    ASSERT_TRUE(eventually([&] { return row_is(*a, b.party.uuid, DeviceState::Discovered); }));

    // The verb answers when dialling starts, not when the session is up, so the steps after it
    // have to poll.
    EXPECT_EQ(rig(h, *a, "connect", "beta"), "connecting to " + b.party.uuid.to_string() + "\n");
    // Both sides hold the session for the user's answer; the verb gives it on each.
    ASSERT_TRUE(eventually([&] { return contains(rig(h, *b, "devices"), "pairing_pending=true"); }));
    EXPECT_EQ(rig(h, *b, "trust", "alpha"), "trusted " + a.party.uuid.to_string() + "\n");
    ASSERT_TRUE(eventually([&] { return contains(rig(h, *a, "devices"), "pairing_pending=true"); }));
    EXPECT_EQ(rig(h, *a, "trust", "beta"), "trusted " + b.party.uuid.to_string() + "\n");
    // Each side reaches Connected on its own, so both listings are polled until they agree.
    ASSERT_TRUE(eventually([&] {
        return contains(rig(h, *a, "devices"), "state=Connected trusted=true session=true") &&
               contains(rig(h, *b, "devices"), "state=Connected trusted=true session=true");
    }));
    // Connected now, it is no candidate for connect any more.
    EXPECT_EQ(rig(h, *a, "connect", "beta"), "no device matches 'beta'\n");
}

}  // namespace
}  // namespace quillomare::testing::diag_flow_test
