/*
 * Covers both directions of the greeting that opens a session. Outgoing, a local description
 * becomes a Hello or a Welcome; incoming, the first packet is checked for its kind and for the
 * uuid that the peer's key gives, then turned into cleaned-up peer details. A refusal is an error
 * text, and its wording and length are checked too.
 */
#include "app/sessions/intro.h"

#include "app/core/pairing/support.h"

#include <gtest/gtest.h>

namespace quillomare::app::sessions::intro_test {
namespace {

namespace qc = quillomare::core;
namespace p = qc::packet;

const qc::Uuid us = *qc::parse_uuid("11111111-1111-5111-8111-111111111111");
const qc::Uuid them = *qc::parse_uuid("22222222-2222-5222-8222-222222222222");

TEST(IntroPacket, CarriesOurNameOsVersionUuidTokensRoleAndIntent) {
    const qc::FixedEnvironment env;
    // With `false` the protocol range is the first token; with `true`, further down, the overlay
    // preference comes ahead of it.
    const net::LocalIntro local{"Desk", us, app::core::support::capability_tokens(false, env)};
    const auto hello = intro_packet(local, IntroKind::Hello, qc::StreamRole::Video, qc::DialIntent::Auto);
    ASSERT_TRUE(std::holds_alternative<p::Hello>(hello));
    const auto& h = std::get<p::Hello>(hello);
    EXPECT_EQ(h.device_name, "Desk");
    EXPECT_EQ(h.os, "linux");
    EXPECT_EQ(h.version, "0.1.0");
    EXPECT_EQ(h.uuid, us);
    ASSERT_FALSE(h.features.empty());
    EXPECT_EQ(h.features.front(), "proto:21-21");
    EXPECT_EQ(h.role, qc::StreamRole::Video);
    EXPECT_EQ(h.intent, qc::DialIntent::Auto);

    const net::LocalIntro hidden{"Desk", us, app::core::support::capability_tokens(true, env)};
    // The intent passed here has no place in a Welcome and is dropped; the reader fills in Manual,
    // as a later test shows.
    const auto welcome = intro_packet(hidden, IntroKind::Welcome, qc::StreamRole::Control, qc::DialIntent::Recover);
    ASSERT_TRUE(std::holds_alternative<p::Welcome>(welcome));
    const auto& w = std::get<p::Welcome>(welcome);
    EXPECT_EQ(w.features, hidden.features);
    EXPECT_EQ(w.features.front(), "pref:hide-stats-overlay");
    EXPECT_EQ(w.role, qc::StreamRole::Control);
    EXPECT_EQ(w.os, "linux");
}

// The defaults make a Hello that passes, so a test changes just the part it is about.
p::Hello hello_from(const qc::Uuid& uuid, std::string name = "Laptop") {
    return p::Hello{std::move(name), "macos", "0.2.0", uuid, {"build:160", "x"}, qc::StreamRole::Video,
                    qc::DialIntent::Recover};
}

TEST(ReadIntro, AcceptsTheExpectedGreetingFromTheKeysOwner) {
    auto intro = read_intro(hello_from(them, "  Lap\u202Etop  "), IntroKind::Hello, them);
    ASSERT_TRUE(intro) << intro.error();
    // The outer spaces are trimmed and the direction override inside becomes a space, so a name
    // cannot reorder the text around it.
    EXPECT_EQ(intro->device_name, "Lap top");
    EXPECT_EQ(intro->version, "0.2.0");
    // Tokens are handed on as they came, `x` included.
    EXPECT_EQ(intro->features, (std::vector<std::string>{"build:160", "x"}));
    EXPECT_EQ(intro->uuid, them);
    EXPECT_EQ(intro->role, qc::StreamRole::Video);
    EXPECT_EQ(intro->intent, qc::DialIntent::Recover);
    EXPECT_EQ(intro->os, qc::OsKind::Macos);

    // An empty name and a capitalised system name: the first gets a substitute, the second is not
    // matched and reads as Other.
    p::Welcome w{"", "Linux", "0.1.0", them, {}, qc::StreamRole::Control};
    auto from_welcome = read_intro(w, IntroKind::Welcome, them);
    ASSERT_TRUE(from_welcome) << from_welcome.error();
    EXPECT_EQ(from_welcome->device_name, "Unknown device");
    EXPECT_EQ(from_welcome->intent, qc::DialIntent::Manual);
    EXPECT_EQ(from_welcome->os, qc::OsKind::Other);
}

TEST(ReadIntro, Refusals) {
    p::Welcome welcome{"x", "linux", "0.1.0", them, {}, qc::StreamRole::Control};
    // Each row has one thing wrong. The two mismatched greetings carry the right uuid, so only
    // their kind can refuse them; the last is of the right kind, so only its uuid can.
    const struct {
        const char* what;
        qc::Packet first;
        IntroKind expected;
        std::string error;
    } cases[] = {
        {"ping first", p::Ping{.seq = 1, .sent_at_ms = 2}, IntroKind::Hello,
         "expected intro packet, got Ping { seq: 1, sent_at_ms: 2 }"},
        {"goodbye first", p::Goodbye{}, IntroKind::Welcome, "expected intro packet, got Goodbye"},
        {"hello to the dialler", hello_from(them), IntroKind::Welcome, "intro packet mismatch"},
        {"welcome to the acceptor", welcome, IntroKind::Hello, "intro packet mismatch"},
        {"someone else's uuid", hello_from(us), IntroKind::Hello, "peer's claimed UUID does not match its key"},
    };
    for (const auto& c : cases) {
        // `them` stands for the uuid worked out from the peer's key, which the packet's own claim
        // must equal.
        auto intro = read_intro(c.first, c.expected, them);
        ASSERT_FALSE(intro) << c.what;
        EXPECT_EQ(intro.error(), c.error) << c.what;
    }
}

TEST(ReadIntro, PacketTextInTheRefusalIsBounded) {
    // The refusal quotes the packet, and the peer decides how long that is: 60,000 letters must
    // still give a text under 300 bytes.
    p::ClipboardText big{.seq = 1, .hash = 2, .text = std::string(60'000, 'a') + "\u202E"};
    auto intro = read_intro(big, IntroKind::Hello, them);
    ASSERT_FALSE(intro);
    EXPECT_TRUE(intro.error().starts_with("expected intro packet, got ClipboardText { seq: 1"));
    EXPECT_LT(intro.error().size(), 300u);
    // The closing ellipsis shows that the quoted packet was cut.
    EXPECT_TRUE(intro.error().ends_with("\u2026"));
}

}  // namespace
}  // namespace quillomare::app::sessions::intro_test
