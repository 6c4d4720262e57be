/*
 * Pins down the token list a device announces about itself, how a peer's list is read, and what
 * follows from it. The strings take one path: capability_tokens builds them, parse_capabilities or
 * peer_capabilities turns them into a PeerCaps, and version_note and capable_of decide from that
 * result. The environment is handed in as a FixedEnvironment, so the rig variable can be tried
 * without touching the real process. The last two tests run announce_capabilities on a CoreState
 * and look at the token slot and, where there are sessions, at the packets in their queues.
 */
#include "app/core/pairing/support.h"

#include "app/core/base/state.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

namespace quillomare::app::core::support::support_test {
namespace {

using Tokens = std::vector<std::string>;

TEST(CapabilityTokens, ExactListInOrder) {
    const qc::FixedEnvironment plain;
    const qc::FixedEnvironment no_caps{{"QUILLOMARE_RIG_NO_CAPS", ""}};
    const qc::FixedEnvironment no_caps_1{{"QUILLOMARE_RIG_NO_CAPS", "1"}};
    // Vectors compare position by position, so a word added, dropped or moved in the announced
    // list fails here.
    const Tokens all_caps = {"cap:cancel1", "cap:clipage1", "cap:vstats1", "cap:ttff1", "cap:phase1"};

    Tokens overlay_on = {"proto:21-21", "build:155"};
    overlay_on.insert(overlay_on.end(), all_caps.begin(), all_caps.end());
    // The preference goes in front of the range and build, not at the end.
    Tokens overlay_off = {"pref:hide-stats-overlay", "proto:21-21", "build:155"};
    overlay_off.insert(overlay_off.end(), all_caps.begin(), all_caps.end());

    // hide = !extend_stats_overlay
    EXPECT_EQ(capability_tokens(false, plain), overlay_on);
    EXPECT_EQ(capability_tokens(true, plain), overlay_off);
    // The rig variable counts as set even when its value is empty. It removes just the "cap:"
    // tokens; the preference, range and build are still announced.
    EXPECT_EQ(capability_tokens(true, no_caps), (Tokens{"pref:hide-stats-overlay", "proto:21-21", "build:155"}));
    EXPECT_EQ(capability_tokens(false, no_caps_1), (Tokens{"proto:21-21", "build:155"}));
}

TEST(CapabilityTokens, BuildTags) {
    // What follows the first "b" must as a whole be an unsigned 64-bit number, with a leading plus
    // allowed. "xb12" leaves "12" and gives 12, while "bb12" leaves "b12" and gives nothing.
    // 18446744073709551615 is the largest value that fits; one more gives nullopt instead of
    // wrapping round.
    const struct {
        std::string_view tag;
        std::optional<std::uint64_t> build;
    } cases[] = {
        {"b155", 155},
        {"b0", 0},
        {"b+7", 7},
        {"xb12", 12},  // the number after the first "b"
        {"b18446744073709551615", 18446744073709551615ull},
        {"b18446744073709551616", std::nullopt},
        {"155", std::nullopt},
        {"b", std::nullopt},
        {"b-1", std::nullopt},
        {"b12a", std::nullopt},
        {"b 12", std::nullopt},
        {"bb12", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_build(c.tag), c.build) << c.tag;
    // The same number stands as "build:155" in the list test above, so a new build number has to
    // be changed in both.
    EXPECT_EQ(local_build(), std::optional<std::uint64_t>(155));
}

TEST(PeerCapabilities, TokenForms) {
    using Proto = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
    // A range needs two 16-bit numbers with the low one not above the high one. In the mixed row
    // "build:150" is kept and "build:x" skipped, "proto:22-21" is dropped as reversed,
    // "proto:20-21" is taken, and the empty "cap:" adds no word. "proto:20-21-22" splits into "20"
    // and "21-22", and the second part is not a number. Words keep their order and their
    // duplicates.
    const struct {
        Tokens tokens;
        std::optional<std::uint64_t> build;
        Proto proto;
        Tokens caps;
    } cases[] = {
        {{}, std::nullopt, std::nullopt, {}},
        // a later valid token overrides, invalid ones are skipped
        {{"build:150", "build:x", "proto:22-21", "proto:20-21", "cap:", "cap:vstats1"}, 150, Proto{{20, 21}}, {"vstats1"}},
        {{"build:+7"}, 7, std::nullopt, {}},
        {{"build:-7"}, std::nullopt, std::nullopt, {}},
        {{"build:7", "build:"}, 7, std::nullopt, {}},
        {{"build:1", "build:2"}, 2, std::nullopt, {}},
        {{"build:18446744073709551616"}, std::nullopt, std::nullopt, {}},
        {{"proto:21-21"}, std::nullopt, Proto{{21, 21}}, {}},
        {{"proto:0-65535"}, std::nullopt, Proto{{0, 65535}}, {}},
        {{"proto:0-65536"}, std::nullopt, std::nullopt, {}},
        {{"proto:21"}, std::nullopt, std::nullopt, {}},
        {{"proto:-21"}, std::nullopt, std::nullopt, {}},
        {{"proto:20-21-22"}, std::nullopt, std::nullopt, {}},  // split at the first "-"
        {{"proto:+20-+21"}, std::nullopt, Proto{{20, 21}}, {}},
        {{"proto:20-21", "proto:30-29"}, std::nullopt, Proto{{20, 21}}, {}},
        {{"cap:b", "cap:a", "cap:b"}, std::nullopt, std::nullopt, {"b", "a", "b"}},
        {{"cap:two words"}, std::nullopt, std::nullopt, {"two words"}},
        // other forms are carried and ignored here
        {{"pref:hide-stats-overlay", "CAP:x", "build", "feature:z", ""}, std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // False keeps the capability words; SendIfCapable below passes the result of rig_no_caps
        // here to empty them.
        const PeerCaps caps = parse_capabilities(c.tokens, false);
        EXPECT_EQ(caps.build, c.build) << ::testing::PrintToString(c.tokens);
        EXPECT_EQ(caps.proto, c.proto) << ::testing::PrintToString(c.tokens);
        EXPECT_EQ(caps.caps, c.caps) << ::testing::PrintToString(c.tokens);
    }
}

TEST(PeerCapabilities, LookupAndRigOverride) {
    const qc::Uuid a = *qc::parse_uuid("00000000-0000-0000-0000-00000000000a");
    const qc::Uuid b = *qc::parse_uuid("00000000-0000-0000-0000-00000000000b");
    PeerTokens kept;
    kept[a] = {"build:160", "proto:21-21", "cap:cancel1", "cap:clipage1"};

    const qc::FixedEnvironment plain;
    const PeerCaps caps = peer_capabilities(kept, a, plain);
    EXPECT_EQ(caps.build, std::optional<std::uint64_t>(160));
    EXPECT_TRUE(caps.has("cancel1"));
    EXPECT_TRUE(caps.has("clipage1"));
    EXPECT_FALSE(caps.has("vstats1"));
    // A peer with no kept tokens gives an empty PeerCaps rather than an error.
    EXPECT_EQ(peer_capabilities(kept, b, plain), PeerCaps{});

    // Under the rig variable the words go, but the build and range stay.
    const qc::FixedEnvironment rig{{"QUILLOMARE_RIG_NO_CAPS", ""}};
    // The same kept entry is read again with another environment, so the rig variable takes effect
    // at lookup and needs no change to what was stored.
    const PeerCaps rigged = peer_capabilities(kept, a, rig);
    EXPECT_TRUE(rigged.caps.empty());
    EXPECT_EQ(rigged.build, caps.build);
    EXPECT_EQ(rigged.proto, caps.proto);
}

TEST(VersionNotes, DeviceRowNotes) {
    auto with_build = [](std::optional<std::uint64_t> build) {
        PeerCaps caps;
        caps.build = build;
        return caps;
    };
    EXPECT_EQ(version_note(155, with_build(150)), "older version (build 150) — update that computer");
    EXPECT_EQ(version_note(155, with_build(160)), "newer version (build 160) — update this computer");
    EXPECT_EQ(version_note(155, with_build(155)), std::nullopt);
    // A missing peer build is treated as older, but there is no number to put in the text.
    EXPECT_EQ(version_note(155, with_build(std::nullopt)), "older version — update that computer");
    // With the own build unknown there is nothing to compare against, so no note appears even
    // though the peer's build is known.
    EXPECT_EQ(version_note(std::nullopt, with_build(150)), std::nullopt);
    // A peer that announced nothing at all counts as an old build.
    EXPECT_EQ(version_note(local_build(), parse_capabilities(Tokens{}, false)), "older version — update that computer");
}

TEST(VersionNotes, VersionGapText) {
    const std::string newer = "the other computer runs a newer Quillomare version — update Quillomare on this computer";
    const std::string older = "the other computer runs an older Quillomare version — update Quillomare there";
    EXPECT_EQ(version_gap_text(22), newer);
    // The border lies at 21, the one version in the local "proto:21-21": 21 itself already gives
    // the newer text, and 20 gives the older one.
    EXPECT_EQ(version_gap_text(21), newer);
    EXPECT_EQ(version_gap_text(255), newer);
    EXPECT_EQ(version_gap_text(20), older);
    EXPECT_EQ(version_gap_text(0), older);
}

}  // namespace
}  // namespace quillomare::app::core::support::support_test

namespace quillomare::app::core::support::support_test {
namespace {

namespace p = qc::packet;

TEST(SendIfCapable, PacketsAgainstCapabilityWords) {
    // Each plain packet is copied and a single optional field is set on the copy. The pairs of
    // rows therefore show that the field, not the packet type, calls for the word.
    p::ClipboardText text{.seq = 1, .hash = 2, .text = "hi"};
    p::ClipboardText aged_text = text;
    aged_text.age_ms = 0;  // zero is an age
    p::TransferOffer offer{.id = 1, .kind = qc::transfer_kind::Text{}, .total_bytes = 70000, .hash = 5};
    p::TransferOffer aged_offer = offer;
    aged_offer.age_ms = 1500;
    p::ClipFilesOffer files{.seq = 3, .clip_seq = 4, .names = {"a"}, .sizes = {1}, .hash = 9};
    p::ClipFilesOffer aged_files = files;
    aged_files.age_ms = 10;
    p::TransferCancel cancel{.id = 7, .reason = "x"};
    p::TransferCancel cancel_by = cancel;
    cancel_by.by_sender = false;  // false is still a value that needs the word

    // An empty needs means the packet may go to any peer, including one that announced no words.
    const struct {
        const char* what;
        qc::Packet packet;
        std::optional<std::string_view> needs;
    } cases[] = {
        {"ClipboardText without age", text, std::nullopt},
        {"ClipboardText with age", aged_text, "clipage1"},
        {"TransferOffer without age", offer, std::nullopt},
        {"TransferOffer with age", aged_offer, "clipage1"},
        {"ClipFilesOffer without age", files, std::nullopt},
        {"ClipFilesOffer with age", aged_files, "clipage1"},
        {"TransferCancel without by_sender", cancel, std::nullopt},
        {"TransferCancel with by_sender", cancel_by, "cancel1"},
        {"ExtendPhase", p::ExtendPhase{.phase = 2}, "phase1"},
        {"ExtendPresent", p::ExtendPresent{}, "ttff1"},
        {"VideoStats", p::VideoStats{}, "vstats1"},
        {"Ping", p::Ping{.seq = 1, .sent_at_ms = 2}, std::nullopt},
        {"Features", p::Features{}, std::nullopt},
        {"Goodbye", p::Goodbye{}, std::nullopt},
        {"VideoFrame", p::VideoFrame{}, std::nullopt},
        {"ExtendStart", p::ExtendStart{}, std::nullopt},
    };

    // Peers: none of the words, each single word, all words, and all words under the rig
    // variable (which empties them).
    const qc::FixedEnvironment plain;
    const qc::FixedEnvironment rig{{"QUILLOMARE_RIG_NO_CAPS", "1"}};
    // Taken from the announced list itself, so this peer has exactly the words this build claims;
    // a gated packet whose word is not announced would fail the check against every.
    const std::vector<std::string> all = capability_tokens(false, plain);
    const PeerCaps none = parse_capabilities(std::vector<std::string>{"build:155", "proto:21-21"}, false);
    const PeerCaps every = parse_capabilities(all, false);
    const PeerCaps rigged = parse_capabilities(all, rig_no_caps(rig));

    for (const auto& c : cases) {
        EXPECT_EQ(required_capability(c.packet), c.needs) << c.what;
        const bool gated = c.needs.has_value();
        EXPECT_EQ(capable_of(c.packet, none), !gated) << c.what;
        EXPECT_TRUE(capable_of(c.packet, every)) << c.what;
        EXPECT_EQ(capable_of(c.packet, rigged), !gated) << c.what;
        for (auto word : capability_words) {
            // A peer with a single word shows that no word stands in for another: the aged
            // clipboard text passes with "clipage1" and is refused with "cancel1".
            PeerCaps one;
            one.caps = {std::string(word)};
            EXPECT_EQ(capable_of(c.packet, one), !gated || *c.needs == word) << c.what << " / " << word;
        }
    }
}

}  // namespace
}  // namespace quillomare::app::core::support::support_test


namespace quillomare::app::core::support::support_test {
namespace {

TEST(AnnounceCapabilities, EveryLiveSessionHearsTheNewListAndTheListenerTakesIt) {
    asio::io_context io;
    CoreState state;
    const qc::FixedEnvironment env;
    // The state stores the address and not a copy, so env has to stay alive for the calls below.
    state.env = &env;
    state.settings.device_name = "Desk";
    state.own_uuid = *qc::parse_uuid("0a0a0a0a-0a0a-5a0a-8a0a-0a0a0a0a0a0a");
    // With a port set, announce_capabilities also refreshes token_slot; the last test leaves the
    // port unset and the slot keeps its old value.
    state.listener_port = 41420;

    std::vector<net::session::PacketReceiver> wires;
    for (const char* id : {"00000000-0000-0000-0000-000000000001", "00000000-0000-0000-0000-000000000002"}) {
        auto session = std::make_shared<net::session::Session>();
        // The session gets the sending end and the test keeps the receiving one. The test does not
        // run io: packets are taken straight from the queue with try_receive.
        auto [tx, rx] = net::queue::make<qc::Packet>(io.get_executor(), 64);
        session->queue_b = std::move(tx);
        wires.push_back(std::move(rx));
        state.pairing.sessions[*qc::parse_uuid(id)].session = session;
    }

    state.settings.extend_stats_overlay = false;  // the user turned the overlay off
    announce_capabilities(state);

    // The argument is the inverse of the setting: extend_stats_overlay is false, so hide is true.
    const auto expected = capability_tokens(true, env);
    // Guards the premise of the test. Without the preference in front, the comparisons below could
    // pass without showing that the changed setting was picked up.
    ASSERT_EQ(expected.front(), "pref:hide-stats-overlay");
    EXPECT_EQ(state.token_slot.get(), expected);
    for (auto& wire : wires) {
        qc::Packet packet;
        ASSERT_EQ(wire.try_receive(packet), net::queue::ReceiveResult::Item);
        ASSERT_TRUE(std::holds_alternative<qc::packet::Features>(packet));
        EXPECT_EQ(std::get<qc::packet::Features>(packet).features, expected);
        EXPECT_EQ(wire.try_receive(packet), net::queue::ReceiveResult::Empty);  // exactly one
    }

    // The introduction has to carry the same list as the Features packets, so that a peer
    // connecting later learns the same as those already connected.
    const net::LocalIntro intro = local_intro(state);
    EXPECT_EQ(intro.device_name, "Desk");
    EXPECT_EQ(intro.uuid, state.own_uuid);
    EXPECT_EQ(intro.features, expected);
}

TEST(AnnounceCapabilities, WithoutAListenerTheSlotIsLeftAlone) {
    CoreState state;
    const qc::FixedEnvironment env;
    state.env = &env;
    // "old" is not a token that capability_tokens produces, so finding it afterwards proves the
    // slot was not rewritten.
    state.token_slot.set({"old"});
    announce_capabilities(state);
    EXPECT_EQ(state.token_slot.get(), std::vector<std::string>{"old"});
}

}  // namespace
}  // namespace quillomare::app::core::support::support_test
