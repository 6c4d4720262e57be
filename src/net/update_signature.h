#pragma once
// What makes an update trusted: the manifest's `sig2`, an Ed25519 signature over every
// field of the manifest, made with a key whose public half is built into the program; and
// the downloaded archive's SHA-256, which the signed manifest names.

#include "net/cloud.h"
#include "net/update_manifest.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::net::cloud {

// The first field of the signed message: it keeps a signature made for anything else
// from passing as a manifest's.
inline constexpr std::string_view manifest_domain = "quillomare-update-manifest-v2";
static_assert(manifest_domain.size() == 29);

// The domain text, version, tag, url, name, size, sha256 and published_at, each as a
// length-prefixed field.
std::vector<std::uint8_t> signed_message(const UpdateManifest& manifest);

// URL-safe base64 ("-" and "_"), with or without "=" padding; none for anything else.
std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

// One Ed25519 check (RFC 8032).
bool ed25519_verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                    const UpdateKey& key);

// Whether the manifest's `sig2` (trimmed, decoded) is 64 bytes that verify over its signed
// message under any of `keys`. A manifest without `sig2` or `published_at` never passes.
bool manifest_signed(const UpdateManifest& manifest, std::span<const UpdateKey> keys);

// "a1b2…" (64 hexadecimal digits) as a key; none for anything else.
std::optional<UpdateKey> parse_update_key(std::string_view hex);
// A list of such keys separated by ",", ";" or blanks; a bad entry is left out.
std::vector<UpdateKey> parse_update_keys(std::string_view list);

// Reads the file in pieces, computes its SHA-256 as lower-case hexadecimal and compares it
// with `expected` byte for byte: "reading the download: {}" (Unreachable) when it cannot be
// read, "checksum mismatch — expected {}, got {}" (Nonsense) when it differs.
std::expected<void, UpdateServerError> verify_sha256(const std::filesystem::path& file, std::string_view expected);

}  // namespace quillomare::net::cloud
