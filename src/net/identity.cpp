/*
 * Derives a device's public names from its key and converts keys to and from hex text. The UUID
 * and the fingerprint both come from `digest`, which hashes an optional prefix and the key and
 * keeps the leading bytes. Key pairs come from the Noise primitives, whose failures become an
 * empty optional.
 */
#include "net/identity.h"

#include <openssl/evp.h>

#include <algorithm>

#include "net/noise/primitives.h"

namespace quillomare::net::identity {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::span<const std::uint8_t> head,
                                   std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    if (!head.empty()) EVP_DigestUpdate(ctx, head.data(), head.size());
    if (!data.empty()) EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    std::array<std::uint8_t, N> first{};
    // `N` must not exceed the digest's length: 16 of SHA-1's 20 bytes and 12 of SHA-256's 32 are
    // taken.
    std::copy_n(out.begin(), N, first.begin());
    return first;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

core::Uuid device_uuid(std::span<const std::uint8_t> public_key) {
    // The namespace is hashed before the key; changing it or the order would give every device a
    // different UUID.
    const auto d = digest<16>(EVP_sha1(), device_namespace.bytes, public_key);
    core::Uuid u{d};
    // The top four bits become version 5 and, in byte 8, the top two become the variant `10`: 0xAB
    // turns into 0x5B here, and 0xC7 into 0x87 below.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x50);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

std::string fingerprint(std::span<const std::uint8_t> public_key) {
    const auto d = digest<12>(EVP_sha256(), {}, public_key);
    return format_fingerprint(d);
}

std::string format_fingerprint(std::span<const std::uint8_t, 12> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(29);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A dash goes before bytes 2, 4, 6, 8 and 10, so 24 digits and 5 dashes make 29. The bytes
        // 3F A0 07 begin "3FA0-07".
        if (i > 0 && i % 2 == 0) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::optional<Key> parse_key_hex(std::string_view text) {
    Key key{};
    // Checked first, so that the indexing below stays inside the text.
    if (text.size() != key.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        // -1 must be caught before the digits are combined. For "9c" they are 9 and 12, which give
        // 9 * 16 + 12 = 156.
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return key;
}

// The Noise layer's own generator, so the identity is exactly the kind of static key the
// handshake uses.
std::optional<Identity> generate_keypair() {
    auto pair = noise::primitives::generate_keypair();
    if (!pair) return std::nullopt;
    return Identity{pair->private_key, pair->public_key};
}

// The reason for a failure is dropped here, whereas `noise::builder_for` passes on the error of
// the same call.
std::optional<Key> public_key_of(const Key& private_key) {
    auto pair = noise::primitives::keypair_from_private(private_key);
    if (!pair) return std::nullopt;
    return pair->public_key;
}

}  // namespace quillomare::net::identity
