#pragma once
// The session channel: Noise_XX_25519_ChaChaPoly_BLAKE2s as the program drives it. Handshake
// messages carry no payload; after the handshake each transport message is one packet.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "net/error.h"
#include "net/noise/xx.h"

namespace quillomare::net::noise {

inline constexpr std::string_view protocol_name = xx::protocol_name;
inline constexpr std::size_t tag_len = cipher::tag_len;
inline constexpr std::size_t max_message_len = xx::max_message_len;      // 65,535
inline constexpr std::size_t max_plaintext_len = max_message_len - tag_len;  // 65,519
// Handshake messages are written into, and their payloads read into, buffers of this size.
inline constexpr std::size_t handshake_buffer_len = 256;

using Key = std::array<std::uint8_t, 32>;
using HandshakeHash = std::array<std::uint8_t, 32>;
using Role = xx::Role;
using HandshakeState = xx::HandshakeState;
using TransportState = xx::TransportState;

// What a handshake needs besides the role: the local static key pair.
class Builder {
public:
    const Key& public_key() const { return keypair_.public_key; }

private:
    friend std::expected<Builder, NetError> builder_for(std::string_view, std::span<const std::uint8_t, 32>);
    friend std::expected<HandshakeState, NetError> start_handshake(const Builder&, Role);
    primitives::KeyPair keypair_;
};

// A builder for `name`, which must be the one protocol spoken here ("bad params" otherwise).
std::expected<Builder, NetError> builder_for(std::string_view name, std::span<const std::uint8_t, 32> static_private);
// The builder of this program's protocol with the device's static private key.
inline std::expected<Builder, NetError> new_builder(std::span<const std::uint8_t, 32> static_private) {
    return builder_for(protocol_name, static_private);
}

// The initiator (dialling) or responder (accepting) state: no prologue, no pre-shared key.
std::expected<HandshakeState, NetError> start_handshake(const Builder& builder, Role role);

struct NoiseTransport {
    TransportState state;
    Key remote_static{};
    HandshakeHash handshake_hash{};
};

// After the last handshake message: checks the peer's static key and switches to transport.
std::expected<NoiseTransport, NetError> finish_handshake(HandshakeState handshake);

// Encrypts one packet into `out` (resized to plaintext + 16); returns the ciphertext length.
// A plaintext over 65,519 bytes fails with `FrameTooLarge` carrying its length.
std::expected<std::size_t, NetError> encrypt(TransportState& state, std::span<const std::uint8_t> plaintext,
                                             std::vector<std::uint8_t>& out);
// The same, with the ciphertext placed after `offset` bytes of `out` that are left alone
// (room for a frame header).
std::expected<std::size_t, NetError> encrypt_at(TransportState& state, std::span<const std::uint8_t> plaintext,
                                                std::vector<std::uint8_t>& out, std::size_t offset);
// Encrypts `buffer[offset..]` where it stands and appends the tag; returns the message
// length. On failure the buffer is cut back to `offset`.
std::expected<std::size_t, NetError> encrypt_in_place(TransportState& state, std::vector<std::uint8_t>& buffer,
                                                      std::size_t offset);
// The same for a plaintext of `buffer[offset..]` followed by `tail`, which is sealed from
// where it stands into the buffer after them: its bytes are copied by the cipher alone.
std::expected<std::size_t, NetError> encrypt_in_place(TransportState& state, std::vector<std::uint8_t>& buffer,
                                                      std::size_t offset, std::span<const std::uint8_t> tail);
// Decrypts one message where it stands; the plaintext is its first bytes, and its length
// is returned.
std::expected<std::size_t, NetError> decrypt_in_place(TransportState& state, std::span<std::uint8_t> message);
// Decrypts one message into `out` (resized to the ciphertext length, then to the
// plaintext); returns the plaintext length.
std::expected<std::size_t, NetError> decrypt(TransportState& state, std::span<const std::uint8_t> ciphertext,
                                             std::vector<std::uint8_t>& out);

}  // namespace quillomare::net::noise
