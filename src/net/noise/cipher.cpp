/*
 * Seals and opens messages with ChaCha20-Poly1305 through one reusable libcrypto context. Setting
 * a key starts the counter at 0; the encrypt and decrypt calls then check limits, have the context
 * keyed for their direction, turn the counter into an IV and advance it only on success. Both ends
 * must therefore handle messages in the same order. Until a key is set, both calls just copy
 * bytes, so the handshake can use them from its first message on.
 */
#include "net/noise/cipher.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace quillomare::net::noise::cipher {

namespace {

// Fetched on first use and kept for the life of the process, so later messages skip the provider
// lookup. Initialisation of a function-local static is thread-safe.
const EVP_CIPHER* chacha20_poly1305() {
    static EVP_CIPHER* c = [] {
        EVP_CIPHER* x = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        if (x == nullptr) std::abort();
        return x;
    }();
    return c;
}

// Counter 258 (0x0102) gives four zero bytes, then 02 01 and six more zeros. Shifting keeps the
// byte order the same on any host.
void put_nonce(std::uint8_t (&iv)[12], std::uint64_t n) {
    std::memset(iv, 0, 4);
    for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

NetError error(std::string_view text) { return NetError::noise(std::string(text)); }

// The last counter value is reserved by the protocol, so it is never used.
constexpr std::uint64_t nonce_limit = std::numeric_limits<std::uint64_t>::max();

}  // namespace

CipherState::CipherState() = default;

CipherState::~CipherState() { release(); }

// Ownership of the context moves, so the source pointer must be nulled or both destructors would
// free it. The source is left unkeyed, which means it would copy bytes through until it gets a new
// key.
CipherState::CipherState(CipherState&& other) noexcept
    : ctx_(other.ctx_), key_(other.key_), has_key_(other.has_key_), mode_(other.mode_), nonce_(other.nonce_) {
    other.ctx_ = nullptr;
    other.has_key_ = false;
    other.mode_ = -1;
    primitives::wipe(other.key_.data(), other.key_.size());
}

CipherState& CipherState::operator=(CipherState&& other) noexcept {
    // On self-assignment, release() would free the context and wipe the key about to be copied.
    if (this != &other) {
        release();
        ctx_ = other.ctx_;
        key_ = other.key_;
        has_key_ = other.has_key_;
        mode_ = other.mode_;
        nonce_ = other.nonce_;
        other.ctx_ = nullptr;
        other.has_key_ = false;
        other.mode_ = -1;
        primitives::wipe(other.key_.data(), other.key_.size());
    }
    return *this;
}

// Leaves has_key_, mode_ and nonce_ as they are: the destructor no longer needs them and move
// assignment overwrites them straight after.
void CipherState::release() {
    if (ctx_ != nullptr) EVP_CIPHER_CTX_free(ctx_);  // wipes the key schedule
    ctx_ = nullptr;
    primitives::wipe(key_.data(), key_.size());
}

void CipherState::initialize_key(const primitives::Bytes32& key) {
    key_ = key;
    has_key_ = true;
    // An existing context is kept but still holds the old key; -1 makes the next prepare() load
    // the new one.
    mode_ = -1;
    nonce_ = 0;
}

// Keys the context for one direction; later messages in that direction only set the nonce.
bool CipherState::prepare(int encrypting) {
    // Created on the first keyed message, so a state that stays unkeyed allocates nothing.
    if (ctx_ == nullptr) {
        ctx_ = EVP_CIPHER_CTX_new();
        if (ctx_ == nullptr) return false;
    }
    // A change of direction loads the key again. This happens in the handshake, where a responder
    // seals its payload and then opens the peer's static key under the same key.
    if (mode_ == encrypting) return true;
    if (EVP_CipherInit_ex(ctx_, chacha20_poly1305(), nullptr, key_.data(), nullptr, encrypting) != 1) {
        mode_ = -1;
        return false;
    }
    mode_ = encrypting;
    return true;
}

std::expected<std::size_t, NetError> CipherState::encrypt_with_ad(primitives::ByteView ad, primitives::ByteView head,
                                                                  primitives::ByteView tail, std::uint8_t* out) {
    const std::size_t size = head.size() + tail.size();
    if (!has_key_) {
        // The head may already stand at `out` or overlap it, hence the pointer test and memmove;
        // the tail must lie apart from the output.
        if (!head.empty() && out != head.data()) std::memmove(out, head.data(), head.size());
        if (!tail.empty()) std::memcpy(out + head.size(), tail.data(), tail.size());
        return size;
    }
    if (nonce_ == nonce_limit) return std::unexpected(error(primitives::text::state));
    // libcrypto takes lengths as int. Leaving room for the tag keeps the returned size within that
    // range too.
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) - tag_len)
        return std::unexpected(error(primitives::text::input));
    if (!prepare(1)) return std::unexpected(error(primitives::text::state));
    std::uint8_t iv[12];
    put_nonce(iv, nonce_);
    int ad_len = 0;
    int head_len = 0;
    int tail_len = 0;
    int final_len = 0;
    // The null cipher and key keep the loaded key and change only the IV. Associated data has to
    // go in before any text, and the tag exists only after the final call. The cipher emits one
    // byte per input byte, so a 10-byte head and a 5-byte tail fill out[0..14] and the tag starts
    // at out[15].
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv, 1) != 1 ||
        (!ad.empty() && EVP_EncryptUpdate(ctx_, nullptr, &ad_len, ad.data(), static_cast<int>(ad.size())) != 1) ||
        (!head.empty() && EVP_EncryptUpdate(ctx_, out, &head_len, head.data(), static_cast<int>(head.size())) != 1) ||
        (!tail.empty() &&
         EVP_EncryptUpdate(ctx_, out + head_len, &tail_len, tail.data(), static_cast<int>(tail.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx_, out + head_len + tail_len, &final_len) != 1 ||
        static_cast<std::size_t>(head_len + tail_len + final_len) != size ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, tag_len, out + size) != 1) {
        // The context may have stopped halfway, so the next call must key it afresh.
        mode_ = -1;
        return std::unexpected(error(primitives::text::state));
    }
    ++nonce_;
    return size + tag_len;
}

std::expected<std::size_t, NetError> CipherState::decrypt_with_ad(primitives::ByteView ad,
                                                                  primitives::ByteView ciphertext, std::uint8_t* out) {
    if (!has_key_) {
        if (!ciphertext.empty() && out != ciphertext.data()) std::memmove(out, ciphertext.data(), ciphertext.size());
        return ciphertext.size();
    }
    // Must precede the subtraction below, which would wrap. Exactly 16 bytes is valid: a tag over
    // an empty body.
    if (ciphertext.size() < tag_len) return std::unexpected(error(primitives::text::decrypt));
    if (nonce_ == nonce_limit) return std::unexpected(error(primitives::text::state));
    if (ciphertext.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::unexpected(error(primitives::text::input));
    if (!prepare(0)) return std::unexpected(error(primitives::text::state));
    std::size_t body = ciphertext.size() - tag_len;
    std::uint8_t iv[12];
    put_nonce(iv, nonce_);
    // The tag is read before the body is written, since `out` may alias the ciphertext.
    std::uint8_t tag[tag_len];
    std::memcpy(tag, ciphertext.data() + body, tag_len);
    int ad_len = 0;
    int len = 0;
    int tail = 0;
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv, 0) != 1 ||
        (!ad.empty() && EVP_DecryptUpdate(ctx_, nullptr, &ad_len, ad.data(), static_cast<int>(ad.size())) != 1) ||
        (body > 0 && EVP_DecryptUpdate(ctx_, out, &len, ciphertext.data(), static_cast<int>(body)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, tag_len, tag) != 1) {
        mode_ = -1;
        return std::unexpected(error(primitives::text::state));
    }
    // The tag is compared only here, so until this succeeds the bytes at `out` are unverified. A
    // mismatch leaves mode_ alone, since the key is still loaded and the next message sets a new
    // IV.
    if (EVP_DecryptFinal_ex(ctx_, out + len, &tail) != 1) {
        // Plaintext of a forged message is never handed out.
        if (body > 0) std::memset(out, 0, body);
        return std::unexpected(error(primitives::text::decrypt));
    }
    // Not reached for a rejected message, so the genuine one with this counter can still be
    // opened.
    ++nonce_;
    return body;
}

}  // namespace quillomare::net::noise::cipher
