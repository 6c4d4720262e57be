#pragma once
// The primitives of the Noise suite used here, on libcrypto: BLAKE2s-256 with its HMAC and
// HKDF, and X25519.

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string_view>

#include "net/error.h"

namespace quillomare::net::noise::primitives {

inline constexpr std::size_t hash_len = 32;
inline constexpr std::size_t key_len = 32;

using Bytes32 = std::array<std::uint8_t, 32>;
using ByteView = std::span<const std::uint8_t>;

// The texts of the Noise layer's own failures; they follow "noise error: " in `NetError`.
namespace text {
inline constexpr std::string_view decrypt = "decrypt error";
inline constexpr std::string_view input = "input error";
inline constexpr std::string_view dh = "diffie-hellman error";
inline constexpr std::string_view state = "state error";
inline constexpr std::string_view bad_params = "bad params";
}  // namespace text

// BLAKE2s-256 of the concatenation of `parts`.
Bytes32 blake2s(std::initializer_list<ByteView> parts);

// HMAC-BLAKE2s of the concatenation of `parts` under `key`.
Bytes32 hmac(ByteView key, std::initializer_list<ByteView> parts);

// The Noise HKDF with two outputs (the handshake pattern needs no third).
std::array<Bytes32, 2> hkdf2(const Bytes32& chaining_key, ByteView input_key_material);

// An X25519 key pair. The private half is wiped when the value goes.
struct KeyPair {
    Bytes32 private_key{};
    Bytes32 public_key{};

    KeyPair() = default;
    KeyPair(const KeyPair&) = default;
    KeyPair& operator=(const KeyPair&) = default;
    ~KeyPair();
};

// The key pair of a given private key (any 32 bytes; X25519 clamps them).
std::expected<KeyPair, NetError> keypair_from_private(std::span<const std::uint8_t, key_len> private_key);
// A fresh key pair from the system's random source.
std::expected<KeyPair, NetError> generate_keypair();
// X25519(private, public); fails for a public key of small order (an all-zero secret).
std::expected<Bytes32, NetError> dh(const KeyPair& local, const Bytes32& remote_public);

// Overwrites memory in a way the compiler keeps.
void wipe(void* data, std::size_t size);

}  // namespace quillomare::net::noise::primitives
