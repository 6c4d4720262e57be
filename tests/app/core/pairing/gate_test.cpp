// The pairing gate's decision, one table row per path through its checks.

#include "app/core/pairing/gate.h"

#include <gtest/gtest.h>

namespace quillomare::app::core::gate::gate_test {
namespace {

using namespace std::chrono_literals;
using qc::DialIntent;

// The other bytes stay zero, so uuid_of(1) sorts below uuid_of(2), which the simultaneous-dial
// test relies on.
qc::Uuid uuid_of(std::uint8_t n) {
    qc::Uuid u{};
    u.bytes[0] = n;
    return u;
}

// Far enough from the clock's zero that the session ages subtracted below, up to 60 s, stay
// positive.
const qc::MonoTime t0 = qc::MonoTime{} + 1000s;

// A fresh manual dial from an unknown peer; each case changes what it needs.
Facts base() {
    // Fields not set here keep the defaults of Facts, so the rows rest on those defaults too. The
    // first table row, which edits nothing, pins what they lead to.
    Facts f;
    f.own = uuid_of(1);
    f.peer = uuid_of(2);
    f.now = t0;
    return f;
}

// The first flag in expected is set only for the second machine with the same identity, the second
// wherever the live session is to be replaced. Rows that give just an Outcome leave both at their
// defaults.
struct Case {
    const char* name;
    Facts facts;
    Decision expected;
};

// Each call edits its own copy, so rows cannot affect each other. The edit runs before this
// returns, which is why rows may capture the local addresses by reference.
Facts with(std::function<void(Facts&)> edit) {
    Facts f = base();
    edit(f);
    return f;
}

TEST(PairingGate, DecidesEachPathInOrder) {
    const auto ip1 = asio::ip::make_address("10.0.0.1");
    const auto ip2 = asio::ip::make_address("10.0.0.2");
    // Several rows raise two conditions at once to fix which check comes first: a pending pairing
    // beats a matching key, a differing key beats an earlier rejection, and a matching key gets
    // past a busy address. Reordering the checks in decide breaks these rows.
    const Case cases[] = {
        {"unknown manual dial asks the user", base(), {Outcome::PairingRequired, false, false}},
        {"a pending pairing drops the second session",
         with([](Facts& f) { f.pairing_pending = true, f.trust = Trust::KeyMatches; }), {Outcome::PendingExists}},
        {"trusted with the stored key", with([](Facts& f) { f.trust = Trust::KeyMatches; }), {Outcome::Accept}},
        {"trusted, automatic dial while Connect Automatically is off",
         with([](Facts& f) { f.trust = Trust::KeyMatches, f.intent = DialIntent::Auto; }),
         {Outcome::RefuseAutoTrusted}},
        {"trusted, automatic dial with auto_connect on",
         with([](Facts& f) { f.trust = Trust::KeyMatches, f.intent = DialIntent::Auto, f.auto_connect = true; }),
         {Outcome::Accept}},
        {"trusted, recover dial with auto_connect off is not an automatic dial",
         with([](Facts& f) { f.trust = Trust::KeyMatches, f.intent = DialIntent::Recover; }), {Outcome::Accept}},
        {"trusted UUID with another key", with([](Facts& f) { f.trust = Trust::KeyDiffers; }), {Outcome::KeyMismatch}},
        {"another key even on a manual dial that was rejected before",
         with([](Facts& f) { f.trust = Trust::KeyDiffers, f.rejected = true; }), {Outcome::KeyMismatch}},
        {"rejected earlier, automatic", with([](Facts& f) { f.rejected = true, f.intent = DialIntent::Auto; }),
         {Outcome::RejectedEarlier}},
        {"rejected earlier, manual dial asks again", with([](Facts& f) { f.rejected = true; }),
         {Outcome::PairingRequired}},
        {"unknown, recover intent", with([](Facts& f) { f.intent = DialIntent::Recover; }),
         {Outcome::UnknownAutomatic}},
        {"unknown, manual, another pairing waits from the same address",
         with([](Facts& f) { f.address_has_pending = true; }), {Outcome::AddressBusy}},
        {"an address with a pending pairing does not stop a trusted peer",
         with([](Facts& f) { f.address_has_pending = true, f.trust = Trust::KeyMatches; }), {Outcome::Accept}},
        {"live session 20 s old is replaced",
         with([](Facts& f) { f.trust = Trust::KeyMatches, f.live = LiveSession{t0 - 20s, false}; }),
         {Outcome::Accept, false, true}},
        {"live session exactly 15 s old is replaced",
         with([](Facts& f) { f.trust = Trust::KeyMatches, f.live = LiveSession{t0 - 15s, true}; }),
         {Outcome::Accept, false, true}},
        {"automatic dial while a session is live is not refused",
         with([](Facts& f) {
             // The same trust and intent with no live session is RefuseAutoTrusted above; the 30 s
             // old session turns that into a replacement.
             f.trust = Trust::KeyMatches, f.intent = DialIntent::Auto, f.live = LiveSession{t0 - 30s, false};
         }),
         {Outcome::Accept, false, true}},
        {"a second machine with this identity while the first answers pings",
         with([&](Facts& f) {
             // At 60 s the live session is old enough to be replaced, but it answered a ping 9 s
             // ago from another address, so both machines must be running and the newcomer is
             // turned away.
             f.trust = Trust::KeyMatches, f.live = LiveSession{t0 - 60s, false}, f.held_addr = ip1, f.new_addr = ip2,
             f.last_rtt_at = t0 - 9s;
         }),
         {Outcome::Duplicate, true, false}},
        {"a new address after the old session went quiet is a move, not a clash",
         with([&](Facts& f) {
             // Differs from the row above only in the ping's age: at exactly 10 s the old session
             // already counts as quiet.
             f.trust = Trust::KeyMatches, f.live = LiveSession{t0 - 60s, false}, f.held_addr = ip1, f.new_addr = ip2,
             f.last_rtt_at = t0 - 10s;
         }),
         {Outcome::Accept, false, true}},
    };
    // Compares the whole Decision, so a right outcome with a wrong flag fails too.
    for (const auto& c : cases) EXPECT_EQ(decide(c.facts), c.expected) << c.name;
}

// Both ends see the same pair of sessions and must keep the same one: the session dialled
// by the computer whose UUID sorts lower.
TEST(PairingGate, SimultaneousDialsKeepTheLowerUuidsDial) {
    const qc::Uuid low = uuid_of(1), high = uuid_of(2);
    // live_ours and new_ours tell whether the end being asked dialled that session, so the two
    // ends pass opposite values for the same pair.
    auto facts = [&](qc::Uuid own, qc::Uuid peer, bool live_ours, bool new_ours) {
        Facts f = base();
        f.own = own;
        f.peer = peer;
        f.trust = Trust::KeyMatches;
        // Only 3 s old, below the 15 s at which a session is replaced for its age, so the UUID
        // order has to decide.
        f.live = LiveSession{t0 - 3s, live_ours};
        f.initiated_by_us = new_ours;
        return f;
    };
    // The low computer's dial arrived first on both ends.
    EXPECT_EQ(decide(facts(low, high, true, false)).outcome, Outcome::Duplicate);
    // Seen from the high end: the live session is the peer's dial and the new one its own, so it
    // gives up its own. Only the outcome is compared here, not the flags.
    EXPECT_EQ(decide(facts(high, low, false, true)).outcome, Outcome::Duplicate);
    // The high computer's dial arrived first on both ends: the low one's replaces it.
    EXPECT_EQ(decide(facts(low, high, false, true)), (Decision{Outcome::Accept, false, true}));
    // The high end's own dial is live, yet it must yield to the low one's, or the two ends would
    // keep different sessions.
    EXPECT_EQ(decide(facts(high, low, true, false)), (Decision{Outcome::Accept, false, true}));
}

}  // namespace
}  // namespace quillomare::app::core::gate::gate_test
