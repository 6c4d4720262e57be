/*
 * Checks the chain that decides whether an update is accepted: key parsing, the exact bytes that
 * are signed, base64url decoding, the Ed25519 check and the checksum of the downloaded file. The
 * lower steps are tested alone against fixed values. The fixture then joins them: it signs a
 * manifest with a test key, stores the signature in sig2 and asks whether the manifest passes. A
 * manifest changed after signing must be signed again to pass.
 */
#include "net/update_signature.h"

#include "support/update_signer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <unistd.h>

namespace quillomare::net::update_signature_test {
namespace {

namespace cloud = quillomare::net::cloud;
using U = cloud::UpdateServerError::Kind;

// Two digits make one byte, so "af82" gives af, 82 and an empty string gives no bytes. A single
// digit left at the end is dropped.
std::vector<std::uint8_t> unhex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

using quillomare::testing::base64url;
using quillomare::testing::Signer;

TEST(Ed25519, Rfc8032Vectors) {
    struct Case {
        const char* key;
        const char* message;
        const char* signature;
    } cases[] = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
         "4655141438e7a100b"},
        {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
         "eb00d291612bb0c00"},
        {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
         "dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto key = cloud::parse_update_key(c.key);
        ASSERT_TRUE(key);
        const auto message = unhex(c.message);
        auto sig = unhex(c.signature);
        EXPECT_TRUE(cloud::ed25519_verify(message, sig, *key));
        sig[10] ^= 1;
        EXPECT_FALSE(cloud::ed25519_verify(message, sig, *key));
        // The second flip restores the signature, so the two checks that follow fail only for the
        // longer message and for the missing 64th byte.
        sig[10] ^= 1;
        auto other = message;
        other.push_back(0);
        EXPECT_FALSE(cloud::ed25519_verify(other, sig, *key));
        EXPECT_FALSE(cloud::ed25519_verify(message, std::span(sig).first(63), *key));
    }
}

TEST(SignedMessage, LengthPrefixedFieldsInOrder) {
    // The values are positional: size is 0x0102, sig is absent, published_at is 5 and sig2 is
    // absent.
    cloud::UpdateManifest m{"1.2.3", "b7", "https://u", "n", 0x0102, "ab", std::nullopt, 5, std::nullopt};
    const auto msg = cloud::signed_message(m);
    std::vector<std::uint8_t> want;
    // Builds the expected bytes by hand: the length as eight bytes, lowest first, then the
    // content. "b7" becomes 02, seven zero bytes, 'b', '7'. With the lengths in place, text cannot
    // move from one field to its neighbour and leave the signed bytes the same.
    auto field = [&](std::string_view bytes) {
        for (int i = 0; i < 8; ++i) want.push_back(static_cast<std::uint8_t>(bytes.size() >> (8 * i)));
        want.insert(want.end(), bytes.begin(), bytes.end());
    };
    field(cloud::manifest_domain);
    field("1.2.3");
    field("b7");
    field("https://u");
    field("n");
    // Numbers are fields of eight bytes too, lowest byte first, so 0x0102 starts with 02, 01. The
    // explicit length is needed because the text contains zero bytes.
    field(std::string_view("\x02\x01\0\0\0\0\0\0", 8));
    field("ab");
    field(std::string_view("\x05\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(msg, want);
}

TEST(Base64Url, UrlAlphabetOnly) {
    // The characters stand for 62, 63 and 60, which is 111110 111111 111100 in bits: fb, ff and
    // two spare zero bits.
    EXPECT_EQ(cloud::decode_base64url("-_8"), (std::vector<std::uint8_t>{0xfb, 0xff}));
    EXPECT_EQ(cloud::decode_base64url("-_8="), (std::vector<std::uint8_t>{0xfb, 0xff}));
    EXPECT_EQ(cloud::decode_base64url("aGk"), (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_EQ(cloud::decode_base64url(""), std::vector<std::uint8_t>{});
    // Besides the standard alphabet, these cover padding in the middle, too much padding, a lone
    // character with only six bits, and a space inside. "aGl" differs from the accepted "aGk" only
    // in its spare bits, which must be zero.
    for (const char* bad : {"+/8=", "ab+c", "a/bc", "a=bc", "abc==", "a", "aGl", "====", "ab c"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(cloud::decode_base64url(bad));
    }
}

struct SignedManifestTest : ::testing::Test {
    Signer signer;
    cloud::UpdateManifest manifest{"0.1.0", "b156", "https://h/q.tar.gz", "q.tar.gz", 4096,
                                   std::string(64, 'a'), std::nullopt, 1700000000, std::nullopt};
    void sign() { manifest.sig2 = base64url(signer.sign(cloud::signed_message(manifest))); }
    bool passes() const {
        // The unrelated key comes first, so a pass needs the search to go on to the second key.
        const cloud::UpdateKey keys[] = {Signer().public_key(), signer.public_key()};
        return cloud::manifest_signed(manifest, keys);
    }
};

TEST_F(SignedManifestTest, GoodSignaturePassesUnderAnyListedKey) {
    sign();
    EXPECT_TRUE(passes());
    const cloud::UpdateKey others[] = {Signer().public_key()};
    EXPECT_FALSE(cloud::manifest_signed(manifest, others));
    EXPECT_FALSE(cloud::manifest_signed(manifest, {}));
    // A 64-byte signature takes 86 characters, so "==" is its regular padding; that and the blanks
    // around the text are tolerated.
    manifest.sig2 = " \n" + *manifest.sig2 + "==\r\n\t";
    EXPECT_TRUE(passes());
}

TEST_F(SignedManifestTest, AnyChangedFieldFails) {
    sign();
    const auto good = manifest;
    using M = cloud::UpdateManifest;
    const std::function<void(M&)> changes[] = {
        [](M& m) { m.size += 1; },           [](M& m) { m.url += "x"; },
        [](M& m) { *m.published_at += 1; },  [](M& m) { m.version = "0.1.1"; },
        [](M& m) { m.tag = "b157"; },        [](M& m) { m.name = "r.tar.gz"; },
        [](M& m) { m.sha256[0] = 'b'; },     [](M& m) { m.published_at.reset(); },
        [](M& m) { m.sig2.reset(); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        // Each change starts from the signed copy, so exactly one field differs and sig2 is still
        // the signature of the old content.
        manifest = good;
        changes[i](manifest);
        EXPECT_FALSE(passes());
    }
}

TEST_F(SignedManifestTest, StandardAlphabetIsRefused) {
    // Sign until the text holds a "-" or "_", then write it in the standard alphabet.
    for (int i = 0; i < 64; ++i) {
        // Ed25519 gives the same signature for the same message, so the time has to move for a new
        // text to appear. Roughly one text in fifteen has neither character.
        manifest.published_at = 1700000000 + i;
        sign();
        if (manifest.sig2->find_first_of("-_") != std::string::npos) break;
    }
    ASSERT_NE(manifest.sig2->find_first_of("-_"), std::string::npos);
    EXPECT_TRUE(passes());
    // The text still stands for the same 64 bytes, so the refusal below is due to the alphabet
    // alone.
    for (auto& c : *manifest.sig2) c = c == '-' ? '+' : c == '_' ? '/' : c;
    EXPECT_FALSE(passes());
}

TEST(UpdateKeys, ParsesAHexList) {
    const std::string a(64, 'a'), b = "00" + std::string(62, 'F');
    // Blank, comma, semicolon and newline all separate entries. "zz" and the entry of 63 digits
    // are skipped without losing the valid keys, which keep their order; upper-case digits are
    // accepted.
    auto keys = cloud::parse_update_keys(" " + a + ", zz;" + b + "\n" + std::string(63, '1'));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0][0], 0xaa);
    EXPECT_EQ(keys[1][0], 0x00);
    EXPECT_EQ(keys[1][31], 0xff);
    EXPECT_TRUE(cloud::parse_update_keys("").empty());
}

TEST(VerifySha256, ComparesLowerCaseHex) {
    // mkstemp writes the chosen name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/qm-sha-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::filesystem::path file = tmpl;
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is hashed.
    std::ofstream(file) << "abc";
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_TRUE(cloud::verify_sha256(file, abc));
    // The same digest in capitals is a mismatch: the text is compared as it stands, and the error
    // repeats it unchanged.
    std::string upper = abc;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    auto mismatch = cloud::verify_sha256(file, upper);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().to_string(),
              "the update server answered nonsense: checksum mismatch — expected " + upper + ", got " + abc);
    // More than one read's worth.
    {
        // The block closes the stream before the check. The five extra bytes leave a short last
        // piece after the 3 MiB.
        std::ofstream big(file, std::ios::trunc);
        big << std::string((std::size_t{3} << 20) + 5, 'a');
    }
    EXPECT_FALSE(cloud::verify_sha256(file, abc));
    EXPECT_TRUE(cloud::verify_sha256(file, "aff2c7498aae939dfb2fb1dc6c0c83fa3708b069428e51338801af7f5dc2bf0f"));
    std::filesystem::remove(file);
    auto missing = cloud::verify_sha256(file, abc);
    ASSERT_FALSE(missing);
    // A file that cannot be read is a different kind of error from one with the wrong checksum.
    EXPECT_EQ(missing.error().kind, U::Unreachable);
    EXPECT_TRUE(missing.error().text.starts_with("reading the download: ")) << missing.error().text;
}

}  // namespace
}  // namespace quillomare::net::update_signature_test
