// What a peer's `Features` packets cost the core: what is kept of them and what is logged,
// also for a peer that has not passed the pairing gate and floods them.

#include "app/core/loop/dispatch.h"
#include "app/core/base/state.h"
#include "app/core/pairing/peer_tokens.h"
#include "app/core/loop/housekeeping.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace quillomare::app::core::peer_records_test {
namespace {

namespace p = quillomare::core::packet;

TEST(PeerTokens, AtMost32TokensOfAtMost32BytesAreKept) {
    std::vector<std::string> many;
    many.push_back(std::string(33, 'x'));  // too long: dropped, not cut
    many.push_back("");
    for (int i = 0; i < 40; ++i) many.push_back("tok" + std::to_string(i));
    const auto kept = peer_tokens::kept_tokens(many);
    ASSERT_EQ(kept.size(), peer_tokens::max_tokens);
    EXPECT_EQ(kept.front(), "tok0");
    EXPECT_EQ(kept.back(), "tok31");
    EXPECT_EQ(peer_tokens::kept_tokens(std::vector<std::string>{"cancel1", "clipage1"}),
              (std::vector<std::string>{"cancel1", "clipage1"}));
}

// 700 packets of 9,000 tokens from a peer without a session: one capped, cleaned log line per
// change of the list, and a capped list kept.
TEST(PeerTokens, AFloodOfFeaturesIsLoggedOncePerChangeCleanedAndCut) {
    CoreState s;
    qc::log::Capture capture;
    asio::io_context io;
    const qc::Uuid sender = *qc::parse_uuid("0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b");
    std::vector<std::string> tokens;
    for (int i = 0; i < 9000; ++i) tokens.push_back("t\x1b[2J\u202E" + std::to_string(i % 100));
    auto send = [&](std::vector<std::string> list) {
        asio::co_spawn(io, inbound::handle_inbound(s, sender, qc::Packet(p::Features{std::move(list)})), asio::detached);
        io.restart();
        io.run();
    };
    for (int i = 0; i < 700; ++i) send(tokens);
    auto lines = capture.find(inbound::log_target, "peer features");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(lines[0].message.size(), 400u);
    EXPECT_EQ(lines[0].message.find('\x1b'), std::string::npos);
    EXPECT_EQ(lines[0].message.find("\u202E"), std::string::npos);
    send({"cancel1"});  // a change is logged again
    EXPECT_EQ(capture.find(inbound::log_target, "peer features").size(), 2u);
    EXPECT_TRUE(capture.contains(inbound::log_target, "features=cancel1"));
}

// Every greeting records where its session came from; what has neither a session nor a
// pending pairing any more is forgotten on the next tick.
TEST(PeerAddresses, OnlyPeersWithASessionOrAPendingPairingKeepTheirAddress) {
    CoreState s;
    const auto ip = asio::ip::make_address("10.0.0.7");
    for (std::uint8_t i = 1; i <= 200; ++i) {
        qc::Uuid u{};
        u.bytes[0] = i;
        s.devices.peer_addrs[u] = ip;
    }
    qc::Uuid live{}, waiting{};
    live.bytes[0] = 1;
    waiting.bytes[0] = 2;
    s.pairing.sessions[live];
    s.pairing.pending[waiting];
    housekeeping::prune_peer_addrs(s);
    EXPECT_EQ(s.devices.peer_addrs.size(), 2u);
    EXPECT_TRUE(s.devices.peer_addrs.contains(live));
    EXPECT_TRUE(s.devices.peer_addrs.contains(waiting));
}

}  // namespace
}  // namespace quillomare::app::core::peer_records_test
