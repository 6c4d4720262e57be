/*
 * Wraps libcrypto's BLAKE2s and X25519 for the handshake. Hashing, HMAC and HKDF are layered: each
 * level calls the one below, and all end in one digest routine on a per-thread context. Failures
 * there to set up or finish a hash abort the process, while key and Diffie-Hellman failures come
 * back as errors, since they can depend on input from the peer or on the random source.
 */
#include "net/noise/primitives.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

namespace quillomare::net::noise::primitives {

namespace {

constexpr std::size_t block_len = 64;  // BLAKE2s block size, the HMAC block length

// The digest is fetched once; a failure here means libcrypto lacks BLAKE2s, which the
// build requires.
const EVP_MD* blake2s_md() {
    static EVP_MD* md = [] {
        EVP_MD* m = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
        if (m == nullptr) std::abort();
        return m;
    }();
    return md;
}

// These deleters let unique_ptr free libcrypto objects on every early return.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// One digest context per thread, reused for every hash of the handshake.
EVP_MD_CTX* md_ctx() {
    // Being per thread, the context needs no lock; EVP_DigestInit_ex starts it over for each hash,
    // so nothing carries over from the one before.
    thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx) std::abort();
    return ctx.get();
}

// Hashes the parts of `a`, then those of `b`, as one run of bytes without separators. The second
// list lets hmac() put its pad before the caller's parts without joining them in a buffer.
Bytes32 digest(std::initializer_list<ByteView> a, std::initializer_list<ByteView> b = {}) {
    EVP_MD_CTX* ctx = md_ctx();
    if (EVP_DigestInit_ex(ctx, blake2s_md(), nullptr) != 1) std::abort();
    for (auto part : a) EVP_DigestUpdate(ctx, part.data(), part.size());
    for (auto part : b) EVP_DigestUpdate(ctx, part.data(), part.size());
    Bytes32 out{};
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx, out.data(), &n) != 1 || n != hash_len) std::abort();
    return out;
}

}  // namespace

void wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

// Each copy wipes its own private half, so copying a pair leaves the other copies usable.
KeyPair::~KeyPair() { wipe(private_key.data(), private_key.size()); }

Bytes32 blake2s(std::initializer_list<ByteView> parts) { return digest(parts); }

// HMAC over the digest by its definition: H((K ^ opad) || H((K ^ ipad) || text)).
Bytes32 hmac(ByteView key, std::initializer_list<ByteView> parts) {
    // The key is brought to exactly one block: longer keys are replaced by their hash, shorter
    // ones padded with zeros. For the 32-byte keys from hkdf2(), bytes 32 to 63 stay zero, so the
    // pads there are plain 0x36 and 0x5c.
    std::array<std::uint8_t, block_len> k{};
    if (key.size() > block_len) {
        Bytes32 hk = digest({key});
        std::copy(hk.begin(), hk.end(), k.begin());
    } else {
        std::copy(key.begin(), key.end(), k.begin());
    }
    std::array<std::uint8_t, block_len> pad{};
    for (std::size_t i = 0; i < block_len; ++i) pad[i] = k[i] ^ 0x36;
    Bytes32 inner = digest({pad}, parts);
    // `pad` is reused, so the inner hash must be finished before this overwrites it.
    for (std::size_t i = 0; i < block_len; ++i) pad[i] = k[i] ^ 0x5c;
    Bytes32 outer = digest({pad, inner});
    wipe(k.data(), k.size());
    wipe(pad.data(), pad.size());
    wipe(inner.data(), inner.size());
    return outer;
}

// Extract, then expand: temp = HMAC(chaining_key, ikm), out1 = HMAC(temp, 0x01), out2 = HMAC(temp,
// out1 || 0x02). The order of the outputs matters to callers: mix_key() takes the first as
// chaining key and the second as cipher key. An empty `ikm` is allowed and is used for the final
// split.
std::array<Bytes32, 2> hkdf2(const Bytes32& chaining_key, ByteView ikm) {
    Bytes32 temp = hmac(chaining_key, {ikm});
    const std::uint8_t one = 1, two = 2;
    Bytes32 out1 = hmac(temp, {ByteView(&one, 1)});
    Bytes32 out2 = hmac(temp, {out1, ByteView(&two, 1)});
    wipe(temp.data(), temp.size());
    return {out1, out2};
}

std::expected<KeyPair, NetError> keypair_from_private(std::span<const std::uint8_t, key_len> private_key) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
    if (!pkey) return std::unexpected(NetError::noise(std::string(text::dh)));
    KeyPair kp;
    // The bytes are stored as given, unclamped; X25519 clamps them whenever it computes with them.
    std::copy(private_key.begin(), private_key.end(), kp.private_key.begin());
    // In and out: the buffer's capacity going in, the number of bytes written coming back.
    std::size_t len = kp.public_key.size();
    if (EVP_PKEY_get_raw_public_key(pkey.get(), kp.public_key.data(), &len) != 1 || len != key_len)
        return std::unexpected(NetError::noise(std::string(text::dh)));
    return kp;
}

std::expected<KeyPair, NetError> generate_keypair() {
    Bytes32 secret{};
    // Draws from libcrypto's generator for private values, which is kept apart from the public
    // one.
    if (RAND_priv_bytes(secret.data(), static_cast<int>(secret.size())) != 1)
        return std::unexpected(NetError::noise(std::string(text::dh)));
    auto kp = keypair_from_private(secret);
    // `kp` holds its own copy by now, so the local one can go.
    wipe(secret.data(), secret.size());
    return kp;
}

std::expected<Bytes32, NetError> dh(const KeyPair& local, const Bytes32& remote_public) {
    auto fail = [] { return std::unexpected(NetError::noise(std::string(text::dh))); };
    std::unique_ptr<EVP_PKEY, PkeyFree> mine(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, local.private_key.data(), local.private_key.size()));
    std::unique_ptr<EVP_PKEY, PkeyFree> theirs(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, remote_public.data(), remote_public.size()));
    // Both keys are tested together after creation; whichever one exists is freed by its
    // unique_ptr.
    if (!mine || !theirs) return fail();
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1)
        return fail();
    Bytes32 shared{};
    std::size_t len = shared.size();
    // libcrypto refuses an all-zero result (a small-order peer key).
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) return fail();
    return shared;
}

}  // namespace quillomare::net::noise::primitives
