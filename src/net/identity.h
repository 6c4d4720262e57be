#pragma once
// This device's key pair and what is derived from its public key: the device UUID, the
// fingerprint users compare, and the hex text of keys in the stores.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/uuid.h"

namespace quillomare::net::identity {

using Key = std::array<std::uint8_t, 32>;

// One X25519 key pair. The private half is a secret: never log or show it.
struct Identity {
    Key private_key{};
    Key public_key{};
    friend bool operator==(const Identity&, const Identity&) = default;
};

// The program's UUID namespace; every build that is to pair with this one shares it.
inline constexpr core::Uuid device_namespace{
    {0x14, 0xe9, 0xea, 0xde, 0x30, 0x1c, 0x4c, 0x48, 0x8f, 0xc6, 0x72, 0xea, 0xcf, 0x74, 0xf0, 0x46}};

// Name-based (version 5, SHA-1) UUID of the public key in the program's namespace.
core::Uuid device_uuid(std::span<const std::uint8_t> public_key);

// First 12 bytes of the key's SHA-256 in the code format.
std::string fingerprint(std::span<const std::uint8_t> public_key);

// Six groups of four upper-case hex digits joined by "-" (29 characters).
std::string format_fingerprint(std::span<const std::uint8_t, 12> bytes);

// Two lower-case hex digits per byte, no separators.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Hex text (either case) of exactly 32 bytes; none for anything else.
std::optional<Key> parse_key_hex(std::string_view text);

// A fresh X25519 pair from the system's random source; none only if the crypto library fails.
std::optional<Identity> generate_keypair();

// The X25519 public key that belongs to a private key.
std::optional<Key> public_key_of(const Key& private_key);

}  // namespace quillomare::net::identity
