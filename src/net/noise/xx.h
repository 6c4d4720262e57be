#pragma once
// The Noise XX handshake (-> e; <- e, ee, s, es; -> s, se) for X25519, ChaCha20-Poly1305
// and BLAKE2s, and the transport state it splits into.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "net/error.h"
#include "net/noise/cipher.h"
#include "net/noise/primitives.h"

namespace quillomare::net::noise::xx {

inline constexpr std::string_view protocol_name = "Noise_XX_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::size_t max_message_len = 65535;

enum class Role : std::uint8_t { Initiator, Responder };

struct Config {
    Role role = Role::Initiator;
    primitives::KeyPair static_keypair;
    std::vector<std::uint8_t> prologue;
    // Only for reproducing published test vectors: the ephemeral key to use instead of a
    // fresh random one.
    std::optional<primitives::KeyPair> fixed_ephemeral;
};

// The two cipher states of a finished handshake, one per direction.
class TransportState {
public:
    TransportState() = default;  // unkeyed: passes bytes through unchanged
    TransportState(cipher::CipherState send, cipher::CipherState receive)
        : send_(std::move(send)), receive_(std::move(receive)) {}

    // `out` receives plaintext.size() + 16 bytes.
    std::expected<std::size_t, NetError> write_message(primitives::ByteView plaintext, std::uint8_t* out) {
        return send_.encrypt_with_ad({}, plaintext, out);
    }
    // One message of `head` then `tail`; `out` (which may be `head`) receives both + 16 bytes.
    std::expected<std::size_t, NetError> write_message(primitives::ByteView head, primitives::ByteView tail,
                                                       std::uint8_t* out) {
        return send_.encrypt_with_ad({}, head, tail, out);
    }
    // `out` receives ciphertext.size() - 16 bytes.
    std::expected<std::size_t, NetError> read_message(primitives::ByteView ciphertext, std::uint8_t* out) {
        return receive_.decrypt_with_ad({}, ciphertext, out);
    }

    std::uint64_t sending_nonce() const { return send_.nonce(); }
    std::uint64_t receiving_nonce() const { return receive_.nonce(); }

private:
    cipher::CipherState send_;
    cipher::CipherState receive_;
};

class HandshakeState {
public:
    static std::expected<HandshakeState, NetError> create(Config config);

    // Writes the next message with `payload` into `out`; returns its length. Fails with
    // "state error" when it is the peer's turn, "input error" when `out` is too small.
    std::expected<std::size_t, NetError> write_message(primitives::ByteView payload, std::span<std::uint8_t> out);
    // Reads the peer's next message; its payload goes to `payload_out`, the payload length
    // is returned.
    std::expected<std::size_t, NetError> read_message(primitives::ByteView message,
                                                      std::span<std::uint8_t> payload_out);

    Role role() const { return role_; }
    bool is_finished() const { return step_ == 3; }
    bool is_my_turn() const {
        return step_ >= 0 && step_ < 3 && ((step_ % 2 == 0) == (role_ == Role::Initiator));
    }
    // The peer's static public key, once its message carried it.
    const std::optional<primitives::Bytes32>& remote_static() const { return remote_static_; }
    const primitives::Bytes32& handshake_hash() const { return h_; }

    // The transport state; only after the last message.
    std::expected<TransportState, NetError> into_transport();

private:
    HandshakeState() = default;

    void mix_hash(primitives::ByteView data);
    void mix_key(primitives::ByteView input_key_material);
    std::expected<std::size_t, NetError> encrypt_and_hash(primitives::ByteView plaintext, std::uint8_t* out);
    std::expected<std::size_t, NetError> decrypt_and_hash(primitives::ByteView ciphertext, std::uint8_t* out);
    std::expected<void, NetError> mix_dh(const primitives::KeyPair& local, const primitives::Bytes32& remote);
    std::expected<primitives::KeyPair, NetError> new_ephemeral();

    Role role_ = Role::Initiator;
    int step_ = 0;  // messages done, 0..3
    primitives::Bytes32 h_{};
    primitives::Bytes32 ck_{};
    cipher::CipherState cipher_;
    primitives::KeyPair s_;
    std::optional<primitives::KeyPair> e_;
    std::optional<primitives::KeyPair> fixed_e_;
    std::optional<primitives::Bytes32> remote_static_;
    std::optional<primitives::Bytes32> remote_ephemeral_;
};

}  // namespace quillomare::net::noise::xx
