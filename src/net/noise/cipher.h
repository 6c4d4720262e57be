#pragma once
// A Noise cipher state: ChaCha20-Poly1305 under one key with the implicit 64-bit nonce
// counter (four zero bytes, then the counter in little-endian order).

#include <cstdint>
#include <expected>
#include <span>

#include "net/error.h"
#include "net/noise/primitives.h"

struct evp_cipher_ctx_st;

namespace quillomare::net::noise::cipher {

inline constexpr std::size_t tag_len = 16;

class CipherState {
public:
    CipherState();
    ~CipherState();
    CipherState(CipherState&& other) noexcept;
    CipherState& operator=(CipherState&& other) noexcept;
    CipherState(const CipherState&) = delete;
    CipherState& operator=(const CipherState&) = delete;

    void initialize_key(const primitives::Bytes32& key);
    bool has_key() const { return has_key_; }
    std::uint64_t nonce() const { return nonce_; }
    void set_nonce(std::uint64_t n) { nonce_ = n; }

    // Writes plaintext.size() + 16 bytes to `out` (which may be the plaintext itself).
    // Without a key the plaintext is copied unchanged and the nonce stays.
    std::expected<std::size_t, NetError> encrypt_with_ad(primitives::ByteView ad, primitives::ByteView plaintext,
                                                         std::uint8_t* out) {
        return encrypt_with_ad(ad, plaintext, {}, out);
    }
    // The same for a plaintext in two pieces, `head` then `tail`, sealed as one message
    // into `out` (which may be `head` itself, but must not overlap `tail`).
    std::expected<std::size_t, NetError> encrypt_with_ad(primitives::ByteView ad, primitives::ByteView head,
                                                         primitives::ByteView tail, std::uint8_t* out);
    // Writes ciphertext.size() - 16 bytes to `out`; fails with "decrypt error" when the
    // tag does not match (the nonce then stays).
    std::expected<std::size_t, NetError> decrypt_with_ad(primitives::ByteView ad, primitives::ByteView ciphertext,
                                                         std::uint8_t* out);

private:
    bool prepare(int encrypting);
    void release();

    evp_cipher_ctx_st* ctx_ = nullptr;
    primitives::Bytes32 key_{};
    bool has_key_ = false;
    int mode_ = -1;  // the direction the context was keyed for: 1 encrypt, 0 decrypt
    std::uint64_t nonce_ = 0;
};

}  // namespace quillomare::net::noise::cipher
