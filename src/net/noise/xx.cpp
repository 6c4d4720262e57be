/*
 * Runs the three XX messages as a state machine and splits the result into two transport ciphers.
 * Writing and reading mirror each other: both perform the same hash and key mixes in the same
 * order, so h_, ck_ and the cipher key agree on both sides, and any difference shows up as a
 * failed tag. step_ counts finished messages and decides whose turn it is; it is -1 while a
 * message is in progress, after a failure and once the state has been split.
 */
#include "net/noise/xx.h"

#include <cstring>

namespace quillomare::net::noise::xx {

namespace {

using primitives::ByteView;
using primitives::Bytes32;

constexpr std::size_t dh_len = 32;
// 48 bytes: a 32-byte public key and its 16-byte tag.
constexpr std::size_t sealed_key_len = dh_len + cipher::tag_len;

// Returns the unexpected wrapper itself, so it converts to an expected of whatever value type the
// caller has.
std::unexpected<NetError> error(std::string_view text) { return std::unexpected(NetError::noise(std::string(text))); }

}  // namespace

std::expected<HandshakeState, NetError> HandshakeState::create(Config config) {
    HandshakeState hs;
    hs.role_ = config.role;
    hs.s_ = config.static_keypair;
    hs.fixed_e_ = std::move(config.fixed_ephemeral);
    // A name longer than the hash is hashed; this one is (33 bytes).
    static_assert(protocol_name.size() > primitives::hash_len);
    hs.h_ = primitives::blake2s(
        {ByteView(reinterpret_cast<const std::uint8_t*>(protocol_name.data()), protocol_name.size())});
    // The chaining key starts out equal to the hash; from here on the two evolve separately.
    hs.ck_ = hs.h_;
    // Mixed in even when empty. Both sides need the same prologue, or their hashes differ and the
    // first sealed field, in the second message, fails to open.
    hs.mix_hash(config.prologue);
    primitives::wipe(config.static_keypair.private_key.data(), config.static_keypair.private_key.size());
    return hs;
}

// The old hash comes first, so h_ depends on all earlier data and its order.
void HandshakeState::mix_hash(ByteView data) { h_ = primitives::blake2s({h_, data}); }

// Each Diffie-Hellman result replaces both the chaining key and the cipher key, and the new key
// restarts the nonce at 0.
void HandshakeState::mix_key(ByteView ikm) {
    auto [ck, k] = primitives::hkdf2(ck_, ikm);
    ck_ = ck;
    cipher_.initialize_key(k);
    primitives::wipe(k.data(), k.size());
}

// The hash before this field is the associated data, which ties the field to the transcript so
// far. What gets hashed afterwards is the output, so the reader can do the same with the bytes it
// received.
std::expected<std::size_t, NetError> HandshakeState::encrypt_and_hash(ByteView plaintext, std::uint8_t* out) {
    auto n = cipher_.encrypt_with_ad(h_, plaintext, out);
    if (!n) return n;
    mix_hash(ByteView(out, *n));
    return n;
}

std::expected<std::size_t, NetError> HandshakeState::decrypt_and_hash(ByteView ciphertext, std::uint8_t* out) {
    auto n = cipher_.decrypt_with_ad(h_, ciphertext, out);
    if (!n) return n;
    // Hashes the input after decryption, so with a key set `out` must not overlap `ciphertext`.
    mix_hash(ciphertext);
    return n;
}

std::expected<void, NetError> HandshakeState::mix_dh(const primitives::KeyPair& local, const Bytes32& remote) {
    auto shared = primitives::dh(local, remote);
    if (!shared) return std::unexpected(shared.error());
    mix_key(*shared);
    primitives::wipe(shared->data(), shared->size());
    return {};
}

std::expected<primitives::KeyPair, NetError> HandshakeState::new_ephemeral() {
    if (fixed_e_) return *fixed_e_;
    return primitives::generate_keypair();
}

std::expected<std::size_t, NetError> HandshakeState::write_message(ByteView payload, std::span<std::uint8_t> out) {
    // Also refuses a failed, finished or split handshake, for which is_my_turn() is false.
    if (!is_my_turn()) return error(primitives::text::state);
    std::size_t overhead = 0;
    // Bytes added to the payload: 32 for the first message, 32 + 48 + 16 = 96 for the second, 48 +
    // 16 = 64 for the third. The first has no tag because no key exists yet.
    switch (step_) {
        case 0: overhead = dh_len; break;
        case 1: overhead = dh_len + sealed_key_len + cipher::tag_len; break;
        case 2: overhead = sealed_key_len + cipher::tag_len; break;
    }
    std::size_t total = overhead + payload.size();
    // Checked before step_ changes, so after this error the caller can try again with a larger
    // buffer or a smaller payload.
    if (total > max_message_len || total > out.size()) return error(primitives::text::input);

    const int step = step_;
    step_ = -1;  // unusable unless the message completes
    std::uint8_t* p = out.data();
    if (step == 0 || step == 1) {
        auto e = new_ephemeral();
        if (!e) return std::unexpected(e.error());
        e_ = std::move(*e);
        std::memcpy(p, e_->public_key.data(), dh_len);
        mix_hash(ByteView(p, dh_len));
        p += dh_len;
    }
    if (step == 1) {
        if (auto r = mix_dh(*e_, *remote_ephemeral_); !r) return std::unexpected(r.error());  // ee
    }
    if (step == 1 || step == 2) {
        // In the second message this is sealed under the key from ee. In the third it uses the key
        // left by es, whose nonce 0 went to the second message's payload, so it takes nonce 1.
        auto n = encrypt_and_hash(s_.public_key, p);  // s
        if (!n) return std::unexpected(n.error());
        p += *n;
    }
    if (step == 1) {
        // The token names the initiator's key first: es joins the initiator's ephemeral with the
        // responder's static. The responder writes this message, so it supplies its static key
        // here and the reader its ephemeral.
        if (auto r = mix_dh(s_, *remote_ephemeral_); !r) return std::unexpected(r.error());  // es
    }
    if (step == 2) {
        if (auto r = mix_dh(s_, *remote_ephemeral_); !r) return std::unexpected(r.error());  // se
    }
    // Done even for an empty payload: the tag then confirms the keys, and the hash step keeps both
    // transcripts equal.
    auto n = encrypt_and_hash(payload, p);
    if (!n) return std::unexpected(n.error());
    p += *n;
    step_ = step + 1;
    return static_cast<std::size_t>(p - out.data());
}

std::expected<std::size_t, NetError> HandshakeState::read_message(ByteView message,
                                                                  std::span<std::uint8_t> payload_out) {
    if (step_ < 0 || is_finished() || is_my_turn()) return error(primitives::text::state);
    if (message.size() > max_message_len) return error(primitives::text::input);
    std::size_t need = 0;
    switch (step_) {
        case 0: need = dh_len; break;
        case 1: need = dh_len + sealed_key_len + cipher::tag_len; break;
        case 2: need = sealed_key_len + cipher::tag_len; break;
    }
    // Guarantees that the fixed-size slices below stay within the message.
    if (message.size() < need) return error(primitives::text::input);

    const int step = step_;
    // From here on a failure is final: a bad tag leaves the step at -1 and a new handshake is
    // needed.
    step_ = -1;
    ByteView rest = message;
    if (step == 0 || step == 1) {
        Bytes32 re{};
        std::memcpy(re.data(), rest.data(), dh_len);
        remote_ephemeral_ = re;
        mix_hash(rest.first(dh_len));
        rest = rest.subspan(dh_len);
    }
    if (step == 1) {
        if (auto r = mix_dh(*e_, *remote_ephemeral_); !r) return std::unexpected(r.error());  // ee
    }
    if (step == 1 || step == 2) {
        Bytes32 rs{};
        auto n = decrypt_and_hash(rest.first(sealed_key_len), rs.data());  // s
        if (!n) return std::unexpected(n.error());
        // Set as soon as its own tag verifies, before the sender has proved it holds the private
        // half; that proof is the payload tag, checked after the next key mix.
        remote_static_ = rs;
        rest = rest.subspan(sealed_key_len);
    }
    if (step == 1) {
        if (auto r = mix_dh(*e_, *remote_static_); !r) return std::unexpected(r.error());  // es
    }
    if (step == 2) {
        if (auto r = mix_dh(*e_, *remote_static_); !r) return std::unexpected(r.error());  // se
    }
    if (cipher_.has_key() && rest.size() < cipher::tag_len) return error(primitives::text::decrypt);
    // A 100-byte second message leaves 100 - 32 - 48 = 20 bytes here, so a 4-byte payload. The
    // size is tested first because decryption gets only a pointer and cannot check the room
    // itself.
    std::size_t payload_len = cipher_.has_key() ? rest.size() - cipher::tag_len : rest.size();
    if (payload_len > payload_out.size()) return error(primitives::text::input);
    auto n = decrypt_and_hash(rest, payload_out.data());
    if (!n) return std::unexpected(n.error());
    step_ = step + 1;
    return *n;
}

std::expected<TransportState, NetError> HandshakeState::into_transport() {
    if (!is_finished()) return error(primitives::text::state);
    // The first key serves initiator to responder, the second the other way, hence the swapped
    // order for the responder below. h_ and remote_static_ are untouched and can still be read
    // after the split.
    auto [k1, k2] = primitives::hkdf2(ck_, {});
    cipher::CipherState c1, c2;
    c1.initialize_key(k1);
    c2.initialize_key(k2);
    primitives::wipe(k1.data(), k1.size());
    primitives::wipe(k2.data(), k2.size());
    primitives::wipe(ck_.data(), ck_.size());
    step_ = -1;  // spent
    if (role_ == Role::Initiator) return TransportState(std::move(c1), std::move(c2));
    return TransportState(std::move(c2), std::move(c1));
}

}  // namespace quillomare::net::noise::xx
