#include "net/identity.h"

#include <openssl/evp.h>

#include <memory>

namespace quillomare::net::identity {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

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
    std::copy_n(out.begin(), N, first.begin());
    return first;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Key> raw_public(EVP_PKEY* pkey) {
    Key pub{};
    std::size_t len = pub.size();
    if (EVP_PKEY_get_raw_public_key(pkey, pub.data(), &len) != 1 || len != pub.size()) return std::nullopt;
    return pub;
}

}  // namespace

core::Uuid device_uuid(std::span<const std::uint8_t> public_key) {
    const auto d = digest<16>(EVP_sha1(), device_namespace.bytes, public_key);
    core::Uuid u{d};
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
    if (text.size() != key.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return key;
}

std::optional<Identity> generate_keypair() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) return std::nullopt;
    Pkey pkey(raw);
    Identity id;
    std::size_t len = id.private_key.size();
    if (EVP_PKEY_get_raw_private_key(pkey.get(), id.private_key.data(), &len) != 1 || len != id.private_key.size())
        return std::nullopt;
    auto pub = raw_public(pkey.get());
    if (!pub) return std::nullopt;
    id.public_key = *pub;
    return id;
}

std::optional<Key> public_key_of(const Key& private_key) {
    Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
    if (!pkey) return std::nullopt;
    return raw_public(pkey.get());
}

}  // namespace quillomare::net::identity
