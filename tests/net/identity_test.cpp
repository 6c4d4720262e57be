/*
 * Checks how a device's identity is derived from its key: the public key comes from the private
 * one, and the UUID and the readable fingerprint both come from the public key. Fixed vectors pin
 * the exact values, and further tests cover the text formats, the strict hex parser and fresh key
 * pairs.
 */
#include "net/identity.h"

#include <gtest/gtest.h>

namespace quillomare::net::identity::identity_test {
namespace {

// A function that returns a value cannot use ASSERT, so a bad string is recorded as a failure and
// a default Key lets the test run on.
Key key_from_hex(std::string_view hex) {
    auto k = parse_key_hex(hex);
    EXPECT_TRUE(k.has_value()) << hex;
    return k.value_or(Key{});
}

// The X25519 pair of RFC 7748 section 6.1 (Alice); UUID and fingerprint computed with
// the openssl command line over the namespace bytes and the public key.
constexpr std::string_view alice_private = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view alice_public = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

TEST(Identity, KnownKeyGivesKnownUuidAndFingerprint) {
    const auto pub = key_from_hex(alice_public);
    EXPECT_EQ(device_uuid(pub).to_string(), "d2739ebc-6c1e-5c53-ab7f-b41bd8448e09");
    EXPECT_EQ(fingerprint(pub), "300C-9C96-03B9-2A4B-39ED-3958");
    EXPECT_EQ(public_key_of(key_from_hex(alice_private)), pub);
}

TEST(Identity, OneBitChangesEverything) {
    auto pub = key_from_hex(alice_public);
    const auto uuid = device_uuid(pub);
    const auto fp = fingerprint(pub);
    pub[31] ^= 1;
    EXPECT_NE(device_uuid(pub), uuid);
    EXPECT_NE(fingerprint(pub), fp);
    const auto text = device_uuid(pub).to_string();
    // In the 36-character form, index 14 is the version digit and index 19 the variant digit. In
    // the known UUID above they are the '5' of "5c53" and the 'a' of "ab7f".
    EXPECT_EQ(text[14], '5');
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos);
}

TEST(Identity, CodeAndHexFormats) {
    const std::array<std::uint8_t, 12> zero{};
    EXPECT_EQ(format_fingerprint(zero), "0000-0000-0000-0000-0000-0000");
    const std::array<std::uint8_t, 12> seq{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5};
    // Twelve bytes become 24 uppercase digits in six groups of four. The leading zero of 0x0A is
    // kept, so the length is constant.
    EXPECT_EQ(format_fingerprint(seq), "0A1B-2C3D-4E5F-6071-8293-A4B5");
    const std::uint8_t two[] = {0x00, 0xAB};
    EXPECT_EQ(to_hex(two), "00ab");
    EXPECT_EQ(to_hex({}), "");
}

TEST(Identity, ParseKeyHexAcceptsBothCasesAndOnlyThirtyTwoBytes) {
    std::string upper(alice_public);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(parse_key_hex(upper), parse_key_hex(alice_public));
    // The three refusals are 62 digits, 66 digits, and 64 characters with a 'g' at the end. The
    // last has the right length, so just the digit check can catch it.
    EXPECT_FALSE(parse_key_hex(alice_public.substr(2)));
    EXPECT_FALSE(parse_key_hex(std::string(alice_public) + "00"));
    EXPECT_FALSE(parse_key_hex(std::string(alice_public.substr(1)) + "g"));
}

TEST(Identity, GeneratedPairsAreConsistentAndDistinct) {
    const auto a = generate_keypair();
    const auto b = generate_keypair();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->private_key, b->private_key);
    EXPECT_EQ(public_key_of(a->private_key), a->public_key);
}

}  // namespace
}  // namespace quillomare::net::identity::identity_test
