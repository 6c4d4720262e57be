/*
 * Tests the Noise handshake and the transport encryption that follows it, entirely in memory.
 * Published vectors with fixed ephemeral keys pin the exact bytes of the state machines; the other
 * tests go through the program's own entry points, where builders lead to handshake states and
 * finished handshakes to a pair of transport states. Those states count nonces in step, so
 * messages must be opened in the order they were sealed, and the tests rely on which failures use
 * up a nonce and which do not. The last tests compare sealing and opening in place with the
 * copying forms.
 */
#include "net/noise.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace quillomare::net::noise::noise_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits at a time, so "0aff" gives {10, 255}. An odd last digit is dropped, and stoi
// throws if a pair does not start with a hex digit.
Bytes unhex(const std::string& s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// The vector files store private keys only, so the public half is computed here. The fixed-size
// span needs 32 bytes to be present, which is why the length is checked before it is built.
primitives::KeyPair keypair(const std::string& hex) {
    Bytes b = unhex(hex);
    EXPECT_EQ(b.size(), 32u);
    auto kp = primitives::keypair_from_private(std::span<const std::uint8_t, 32>(b.data(), 32));
    EXPECT_TRUE(kp);
    return *kp;
}

std::vector<nlohmann::json> vectors() {
    std::ifstream in(std::string(QM_TESTDATA_DIR) + "/noise/xx-25519-chachapoly-blake2s.json");
    EXPECT_TRUE(in) << "test vectors missing";
    auto doc = nlohmann::json::parse(in);
    return doc.at("vectors").get<std::vector<nlohmann::json>>();
}

// Drives both state machines with the vector's fixed keys; every message must match the
// published bytes and read back to its payload on the other side.
TEST(NoiseVectors, EveryMessageAndTheHandshakeHashMatch) {
    auto all = vectors();
    ASSERT_FALSE(all.empty());
    for (std::size_t vi = 0; vi < all.size(); ++vi) {
        const auto& v = all[vi];
        SCOPED_TRACE("vector " + std::to_string(vi));
        // A vector for another protocol would fail in confusing ways further on, so the name is
        // compared first.
        ASSERT_EQ(v.at("protocol_name"), std::string(protocol_name));
        xx::Config ic;
        ic.role = Role::Initiator;
        ic.static_keypair = keypair(v.at("init_static"));
        // An ephemeral key is normally fresh for each handshake. Fixing it makes the ciphertext
        // repeatable, which the byte comparison below depends on.
        ic.fixed_ephemeral = keypair(v.at("init_ephemeral"));
        ic.prologue = unhex(v.at("init_prologue"));
        xx::Config rc;
        rc.role = Role::Responder;
        rc.static_keypair = keypair(v.at("resp_static"));
        rc.fixed_ephemeral = keypair(v.at("resp_ephemeral"));
        rc.prologue = unhex(v.at("resp_prologue"));
        auto init = HandshakeState::create(ic);
        auto resp = HandshakeState::create(rc);
        ASSERT_TRUE(init && resp);
        // Empty during the three handshake messages and filled at the end of message index 2, just
        // before index 3 first uses them.
        std::optional<TransportState> init_t, resp_t;
        const auto& messages = v.at("messages");
        ASSERT_GE(messages.size(), 3u);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE("message " + std::to_string(i));
            const Bytes payload = unhex(messages[i].at("payload"));
            const Bytes expected = unhex(messages[i].at("ciphertext"));
            // The sides take turns, with the initiator sending the even indexes. The vectors keep
            // this alternation after the handshake too.
            const bool by_initiator = i % 2 == 0;
            // 128 bytes cover the largest overhead. That is message 2 with 96: a 32-byte ephemeral
            // key, a 48-byte encrypted static key and a 16-byte tag on the payload. Transport
            // messages add just the tag.
            Bytes wire(payload.size() + 128);
            Bytes read(wire.size());
            std::expected<std::size_t, NetError> wn = 0, rn = 0;
            if (i < 3) {
                auto& writer = by_initiator ? *init : *resp;
                auto& reader = by_initiator ? *resp : *init;
                wn = writer.write_message(payload, wire);
                ASSERT_TRUE(wn) << wn.error().to_string();
                // The reader gets exactly the bytes written. The unused rest of the buffer would
                // otherwise count as part of the message.
                rn = reader.read_message(std::span(wire.data(), *wn), read);
            } else {
                auto& writer = by_initiator ? *init_t : *resp_t;
                auto& reader = by_initiator ? *resp_t : *init_t;
                // Transport messages are written through a bare pointer with no size, so the
                // caller must provide the room; here the 128 spare bytes do.
                wn = writer.write_message(payload, wire.data());
                ASSERT_TRUE(wn) << wn.error().to_string();
                rn = reader.read_message(std::span(wire.data(), *wn), read.data());
            }
            EXPECT_EQ(Bytes(wire.begin(), wire.begin() + *wn), expected);
            ASSERT_TRUE(rn) << rn.error().to_string();
            EXPECT_EQ(Bytes(read.begin(), read.begin() + *rn), payload);
            if (i == 2) {
                ASSERT_TRUE(init->is_finished() && resp->is_finished());
                EXPECT_EQ(init->handshake_hash(), resp->handshake_hash());
                // Some vectors may lack this field. The equality of both sides' hashes is checked
                // in any case.
                if (v.contains("handshake_hash")) {
                    Bytes h = unhex(v.at("handshake_hash"));
                    EXPECT_EQ(Bytes(init->handshake_hash().begin(), init->handshake_hash().end()), h);
                }
                EXPECT_EQ(init->remote_static(), keypair(v.at("resp_static")).public_key);
                EXPECT_EQ(resp->remote_static(), keypair(v.at("init_static")).public_key);
                // The hash and the remote keys are compared first, because this step turns the
                // handshake states into transport states.
                auto it = init->into_transport();
                auto rt = resp->into_transport();
                ASSERT_TRUE(it && rt);
                init_t.emplace(std::move(*it));
                resp_t.emplace(std::move(*rt));
            }
        }
    }
}

// Key byte i is seed + 13 * i modulo 256, so seed 1 gives 1, 14, 27 and so on. Different seeds
// differ in every byte, and the same seed always gives the same static key.
Builder builder(std::uint8_t seed) {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 13);
    auto b = new_builder(key);
    EXPECT_TRUE(b);
    return *b;
}

struct Pair {
    NoiseTransport initiator;
    NoiseTransport responder;
};

// A full handshake in memory through the program's own entry points.
Pair handshake(const Builder& a, const Builder& b) {
    auto i = start_handshake(a, Role::Initiator);
    auto r = start_handshake(b, Role::Responder);
    EXPECT_TRUE(i && r);
    // One message buffer serves all three steps because each message is read before the next one
    // is written.
    std::array<std::uint8_t, handshake_buffer_len> msg{}, scratch{};
    for (int step = 0; step < 3; ++step) {
        auto& w = step % 2 == 0 ? *i : *r;
        auto& rd = step % 2 == 0 ? *r : *i;
        auto n = w.write_message({}, msg);
        EXPECT_TRUE(n);
        EXPECT_TRUE(rd.read_message(std::span(msg.data(), *n), scratch));
    }
    // Finishing consumes the handshake states, so they are moved in and must not be used
    // afterwards.
    auto ti = finish_handshake(std::move(*i));
    auto tr = finish_handshake(std::move(*r));
    EXPECT_TRUE(ti && tr);
    return {std::move(*ti), std::move(*tr)};
}

TEST(NoiseHandshake, BothEndsAgreeOnTheHashAndLearnEachOthersKey) {
    Builder a = builder(1), b = builder(2);
    Pair p = handshake(a, b);
    EXPECT_EQ(p.initiator.handshake_hash, p.responder.handshake_hash);
    EXPECT_EQ(p.initiator.remote_static, b.public_key());
    EXPECT_EQ(p.responder.remote_static, a.public_key());
    // Fresh ephemeral keys make every connection's hash its own.
    Pair again = handshake(a, b);
    EXPECT_NE(again.initiator.handshake_hash, p.initiator.handshake_hash);
    EXPECT_EQ(again.initiator.handshake_hash, again.responder.handshake_hash);
}

// Stops after two of the three messages, where each side lacks something different, and checks
// that each reports its own error.
TEST(NoiseHandshake, FinishingEarlyFailsWithTheCheckThatCaughtIt) {
    Builder a = builder(1), b = builder(2);
    auto i = start_handshake(a, Role::Initiator);
    auto r = start_handshake(b, Role::Responder);
    std::array<std::uint8_t, handshake_buffer_len> msg{}, scratch{};
    auto n1 = i->write_message({}, msg);
    ASSERT_TRUE(r->read_message(std::span(msg.data(), *n1), scratch));
    auto n2 = r->write_message({}, msg);
    ASSERT_TRUE(i->read_message(std::span(msg.data(), *n2), scratch));
    // The responder has not seen the initiator's static key yet.
    auto early_r = finish_handshake(std::move(*r));
    ASSERT_FALSE(early_r);
    EXPECT_EQ(early_r.error().to_string(), "noise error: peer sent no static key");
    // The initiator knows the key but has not sent message 3.
    auto early_i = finish_handshake(std::move(*i));
    ASSERT_FALSE(early_i);
    EXPECT_EQ(early_i.error().to_string(), "noise error: state error");
}

TEST(NoiseHandshake, OutOfTurnAndOversizedMessagesAreRefused) {
    Builder a = builder(1), b = builder(2);
    auto i = start_handshake(a, Role::Initiator);
    auto r = start_handshake(b, Role::Responder);
    std::array<std::uint8_t, handshake_buffer_len> msg{}, scratch{};
    // The responder has to read before it may write, so this write fails. The same state still
    // accepts a message afterwards, since the next read gets as far as the payload size.
    auto out_of_turn = r->write_message({}, msg);
    ASSERT_FALSE(out_of_turn);
    EXPECT_EQ(out_of_turn.error().to_string(), "noise error: state error");
    // A payload bigger than the 256-byte scratch buffer cannot be read.
    Bytes payload(257, 0x42), big(400);
    auto n = i->write_message(payload, big);
    ASSERT_TRUE(n);
    auto refused = r->read_message(std::span(big.data(), *n), scratch);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "noise error: input error");
    // A cut-short message 1.
    auto r2 = start_handshake(b, Role::Responder);
    // Message 1 starts with a 32-byte ephemeral key, so 31 bytes cannot hold even that. A new
    // responder is used so that the failed read above has no influence.
    auto short_msg = r2->read_message(std::span(big.data(), 31), scratch);
    ASSERT_FALSE(short_msg);
    EXPECT_EQ(short_msg.error().to_string(), "noise error: input error");
}

TEST(NoiseHandshake, ATamperedStaticKeyFailsToDecrypt) {
    Builder a = builder(1), b = builder(2);
    auto i = start_handshake(a, Role::Initiator);
    auto r = start_handshake(b, Role::Responder);
    std::array<std::uint8_t, handshake_buffer_len> msg{}, scratch{};
    auto n1 = i->write_message({}, msg);
    ASSERT_TRUE(r->read_message(std::span(msg.data(), *n1), scratch));
    auto n2 = r->write_message({}, msg);
    // Message 2 begins with 32 bytes of plain ephemeral key, followed by the 48-byte encrypted
    // static key at bytes 32 to 79. Byte 40 is thus covered by a tag, and the change is detected
    // when the key is decrypted.
    msg[40] ^= 1;  // inside the encrypted static key
    auto bad = i->read_message(std::span(msg.data(), *n2), scratch);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "noise error: decrypt error");
}

TEST(NoiseBuilder, OnlyTheOneProtocolIsSpoken) {
    std::array<std::uint8_t, 32> key{};
    // This name differs from the supported one in its pattern alone, NN instead of XX, so matching
    // ciphers are not enough to be accepted.
    auto b = builder_for("Noise_NN_25519_ChaChaPoly_BLAKE2s", key);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().to_string(), "noise error: bad params");
}

TEST(NoiseTransportMessages, SizeCapsOfOneMessage) {
    Pair p = handshake(builder(1), builder(2));
    Bytes out;
    // The largest plaintext is 65519 bytes. With the 16-byte tag it makes 65535, the most that one
    // Noise message may have.
    auto ok = encrypt(p.initiator.state, Bytes(max_plaintext_len, 0x11), out);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 65535u);
    EXPECT_EQ(out.size(), 65535u);
    Bytes plain;
    auto back = decrypt(p.responder.state, out, plain);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(plain, Bytes(max_plaintext_len, 0x11));

    auto refused = encrypt(p.initiator.state, Bytes(max_plaintext_len + 1), out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), NetError::Kind::FrameTooLarge);
    EXPECT_EQ(refused.error().length(), 65520u);
    EXPECT_EQ(refused.error().to_string(), "frame too large: 65520 bytes (max 65519)");
    // The refusal used no nonce: the next message still decrypts.
    ASSERT_TRUE(encrypt(p.initiator.state, Bytes{1, 2, 3}, out));
    back = decrypt(p.responder.state, out, plain);
    ASSERT_TRUE(back);
    EXPECT_EQ(plain, (Bytes{1, 2, 3}));

    // One byte over the Noise limit is refused as bad input by its size, before any question of
    // authenticity.
    Bytes oversized(65536);
    auto input = decrypt(p.responder.state, oversized, plain);
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().to_string(), "noise error: input error");
}

// The order of the attempts matters: altered first, then genuine, then the genuine bytes again.
TEST(NoiseTransportMessages, AlteredOrReplayedMessagesFail) {
    Pair p = handshake(builder(1), builder(2));
    Bytes out, plain;
    ASSERT_TRUE(encrypt(p.initiator.state, Bytes{'h', 'i'}, out));
    Bytes altered = out;
    // The last byte belongs to the tag, so even a change that leaves the encrypted text itself
    // untouched is refused.
    altered.back() ^= 0x01;
    auto bad = decrypt(p.responder.state, altered, plain);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), NetError::Kind::Noise);
    EXPECT_EQ(bad.error().to_string(), "noise error: decrypt error");
    // The genuine message still opens after the altered one failed, so a failed attempt does not
    // use up the receiver's nonce.
    ASSERT_TRUE(decrypt(p.responder.state, out, plain));
    // The same bytes again come under the next nonce and no longer authenticate.
    EXPECT_FALSE(decrypt(p.responder.state, out, plain));
    // Shorter than the 16-byte tag, so there is nothing that could be authenticated. The result is
    // a decrypt error, unlike the input error for a message that is too long.
    auto too_short = decrypt(p.responder.state, Bytes(15), plain);
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().to_string(), "noise error: decrypt error");
}

TEST(NoiseTransportMessages, BothDirectionsCarryEmptyAndFullMessages) {
    Pair p = handshake(builder(3), builder(4));
    Bytes out, plain;
    // Length 0 is a real message too: it travels as a bare 16-byte tag and must open to an empty
    // result.
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
        ASSERT_TRUE(encrypt(p.responder.state, Bytes(len, 0x5a), out));
        ASSERT_TRUE(decrypt(p.initiator.state, out, plain));
        EXPECT_EQ(plain, Bytes(len, 0x5a));
        // The last argument leaves five bytes free in front of the ciphertext for a header. They
        // are not part of the sealed message, so the reader has to skip them.
        ASSERT_TRUE(encrypt_at(p.initiator.state, Bytes(len, 0xa5), out, 5));
        ASSERT_TRUE(decrypt(p.responder.state, std::span(out).subspan(5), plain));
        EXPECT_EQ(plain, Bytes(len, 0xa5));
    }
}

// In place, as a session seals and opens: each form opens what the other sealed, up to the
// same limit, and nothing of a forged message is left readable.
TEST(NoiseTransportMessages, InPlaceSealingAndOpeningMatchTheCopyingForms) {
    Pair in_place = handshake(builder(5), builder(6));
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, max_plaintext_len}) {
        SCOPED_TRACE(len);
        const Bytes message(len, 0x3c);
        // The buffer holds five marker bytes and then the plaintext. Sealing must start after the
        // markers, and their value lets the test see whether they were touched.
        Bytes buffer(5, 0xee);
        buffer.insert(buffer.end(), message.begin(), message.end());
        auto sealed = encrypt_in_place(in_place.initiator.state, buffer, 5);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(*sealed, len + tag_len);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), Bytes(5, 0xee)) << "the header room is left alone";
        Bytes plain;
        ASSERT_TRUE(decrypt(in_place.responder.state, std::span(buffer).subspan(5), plain));
        EXPECT_EQ(plain, message);

        Bytes copied;
        ASSERT_TRUE(encrypt_at(in_place.initiator.state, message, copied, 5));
        // Opening in place returns the plaintext length, since the span still includes the room of
        // the tag. The comparison below therefore takes just that many bytes after the header.
        auto opened = decrypt_in_place(in_place.responder.state, std::span(copied).subspan(5));
        ASSERT_TRUE(opened);
        EXPECT_EQ(Bytes(copied.begin() + 5, copied.begin() + 5 + static_cast<std::ptrdiff_t>(*opened)), message);
    }
    // Three bytes of header room and one plaintext byte too many. The limit applies to the part
    // after the header, and a refusal cuts the buffer back to the three header bytes, so no
    // plaintext stays behind to be sent by mistake.
    Bytes too_long(3 + max_plaintext_len + 1, 0x11);
    auto refused = encrypt_in_place(in_place.initiator.state, too_long, 3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), NetError::Kind::FrameTooLarge);
    EXPECT_EQ(too_long.size(), 3u);
    Bytes forged(40, 0x77);
    ASSERT_TRUE(encrypt_in_place(in_place.initiator.state, forged, 0));
    // Changes one byte of the ciphertext after sealing, so the tag no longer matches.
    forged[3] ^= 1;
    auto bad = decrypt_in_place(in_place.responder.state, forged);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "noise error: decrypt error");
    EXPECT_EQ(Bytes(forged.begin(), forged.begin() + 40 - 16), Bytes(24, 0));
}

// A message sealed from two pieces, the buffer's bytes then a tail from elsewhere (as a
// session seals a chunk from its own buffer), opens as the one message of both pieces,
// whatever the split; the cap counts both pieces.
TEST(NoiseTransportMessages, SealingATailFromItsOwnBufferOpensAsOneMessage) {
    Pair two_pieces = handshake(builder(7), builder(8));
    struct Split {
        std::size_t head, tail;
    };
    // ChaCha20 works in 64-byte blocks. The split 64 + 64 falls on a block boundary, 13 + 63 and
    // 65 + 3 fall inside a block, and the zero lengths leave out one or both pieces. The last
    // entry adds up to exactly the largest plaintext.
    const std::vector<Split> splits = {{0, 0},  {0, 1},  {1, 0},   {7, 49'152}, {13, 63},
                                       {64, 64}, {65, 3}, {20, max_plaintext_len - 20}};
    for (const auto& [head, tail] : splits) {
        SCOPED_TRACE(std::to_string(head) + " + " + std::to_string(tail));
        Bytes message(head + tail);
        // The pattern starts 7, 38, 69 and repeats only after 256 bytes, so a piece that is
        // shifted or joined in the wrong place shows up in the comparison.
        for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 31 + 7);
        Bytes buffer(4, 0xee);
        buffer.insert(buffer.end(), message.begin(), message.begin() + static_cast<std::ptrdiff_t>(head));
        const Bytes tail_bytes(message.begin() + static_cast<std::ptrdiff_t>(head), message.end());
        // The tail is passed separately and stays in its own vector. The buffer grows to take its
        // ciphertext and the tag: for 7 + 49152 with 4 bytes of header it ends at 4 + 49159 + 16 =
        // 49179 bytes.
        auto sealed = encrypt_in_place(two_pieces.initiator.state, buffer, 4, tail_bytes);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(*sealed, message.size() + tag_len);
        ASSERT_EQ(buffer.size(), 4 + message.size() + tag_len);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Bytes(4, 0xee)) << "the header room is left alone";
        Bytes plain;
        ASSERT_TRUE(decrypt(two_pieces.responder.state, std::span(buffer).subspan(4), plain));
        EXPECT_EQ(plain, message);
    }
    Bytes head(10, 0x11);
    // Each piece fits by itself, but 10 + 65510 = 65520 is one byte over the cap. With no header
    // room, the refusal leaves `head` empty.
    const Bytes tail(max_plaintext_len - 9, 0x22);
    auto refused = encrypt_in_place(two_pieces.initiator.state, head, 0, tail);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), NetError::Kind::FrameTooLarge);
    EXPECT_TRUE(head.empty());
}

}  // namespace
}  // namespace quillomare::net::noise::noise_test
