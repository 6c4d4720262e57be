// Pending pairings without sessions: the code shown, which prompt comes next, expiry, and
// the arrangement a LayoutSync carries.

#include "app/core/loop/dispatch.h"
#include "app/core/pairing/pairing.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillomare::app::core::pairing_test {
namespace {

using namespace std::chrono_literals;
namespace qc = quillomare::core;

qc::Uuid uuid_of(std::uint8_t n) {
    qc::Uuid u{};
    u.bytes[15] = n;
    return u;
}

TEST(PairingCode, IsTheFirstTwelveBytesOfTheHandshakeHash) {
    net::noise::HandshakeHash hash{};
    for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(0xa0 + i);
    EXPECT_EQ(pairing::pairing_code(hash), "A0A1-A2A3-A4A5-A6A7-A8A9-AAAB");
    hash[12] = 0;  // bytes past the twelfth do not count
    EXPECT_EQ(pairing::pairing_code(hash), "A0A1-A2A3-A4A5-A6A7-A8A9-AAAB");
}

TEST(PendingPairings, EarliestIsPromptedFirstAndExpiresAfterNinetySeconds) {
    const qc::MonoTime t0 = qc::MonoTime{} + 500s;
    pairing::PendingMap pending;
    pending[uuid_of(3)].arrived = t0 + 2s;
    pending[uuid_of(1)].arrived = t0 + 5s;
    pending[uuid_of(2)].arrived = t0 + 2s;  // same instant as 3: the first met in map order wins
    EXPECT_EQ(pairing::next_to_prompt(pending), uuid_of(2));
    pending.erase(uuid_of(2));
    EXPECT_EQ(pairing::next_to_prompt(pending), uuid_of(3));
    EXPECT_EQ(pairing::next_to_prompt({}), std::nullopt);

    // 90 s exactly is kept; 90.5 s is not.
    EXPECT_TRUE(pairing::expired(pending, t0 + 92s).empty());
    EXPECT_EQ(pairing::expired(pending, t0 + 92s + 500ms), std::vector<qc::Uuid>{uuid_of(3)});
    EXPECT_EQ(pairing::expired(pending, t0 + 96s), (std::vector<qc::Uuid>{uuid_of(1), uuid_of(3)}));
}

TEST(IncomingLayout, KeepsUsablePlacesAndARevisionTheSettingsFileCanHold) {
    qc::packet::LayoutSync sync;
    sync.revision = std::numeric_limits<std::uint64_t>::max() - 1;
    sync.edited_by = uuid_of(9);
    for (int i = 0; i < 300; ++i)
        sync.places.push_back(qc::LayoutPlace{uuid_of(static_cast<std::uint8_t>(i % 200)), double(i), 0, 100, 100});
    sync.places[1].w = 0;                                            // degenerate: skipped
    sync.places[2].x = std::numeric_limits<double>::quiet_NaN();     // degenerate: skipped
    const auto layout = inbound::incoming_layout(sync);
    EXPECT_EQ(layout.revision, 9223372036854775807ull);
    EXPECT_EQ(layout.edited_by, uuid_of(9));
    // 256 entries read; UUIDs 0..199 then 0..55 again, the later entry replacing the earlier.
    EXPECT_EQ(layout.places.size(), 200u);
    EXPECT_EQ(layout.places.at(uuid_of(3)).x, 203.0);
    EXPECT_EQ(layout.places.at(uuid_of(56)).x, 56.0);
    EXPECT_EQ(layout.places.at(uuid_of(1)).x, 201.0);  // the bad first entry was skipped, the later one counts
}

}  // namespace
}  // namespace quillomare::app::core::pairing_test
