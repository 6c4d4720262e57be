/*
 * Makes a throwaway Ed25519 key pair and signs update manifests with it. A manifest goes through
 * signed_copy, which signs its message bytes and stores the signature in sig2 as base64url text;
 * public_key gives the half a verifier needs. Signatures from one Signer do not verify under
 * another's key.
 */
#pragma once
// An Ed25519 key made for one test run (never written anywhere), which signs manifests as
// the maker's service does; and URL-safe base64 for its signatures.

#include "net/update_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quillomare::testing {

inline std::string base64url(std::span<const std::uint8_t> bytes) {
    static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (auto b : bytes) {
        // At most 5 bits wait here from earlier bytes, so older ones may shift out of acc
        // unharmed.
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(abc[(acc >> bits) & 63]);
        }
    }
    // Pads the leftover bits with zeros, with no '=' after: byte 0xFF gives "_w", a 64-byte
    // signature 86 characters.
    if (bits > 0) out.push_back(abc[(acc << (6 - bits)) & 63]);
    return out;
}

struct Signer {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
    Signer() {
        EVP_PKEY* k = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                       &EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &k);
        key.reset(k);
    }
    net::cloud::UpdateKey public_key() const {
        net::cloud::UpdateKey pub{};
        std::size_t n = pub.size();
        EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &n);
        return pub;
    }
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const {
        std::vector<std::uint8_t> sig(64);
        std::size_t n = sig.size();
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Ed25519 does its own hashing, so the digest stays null and the message goes in one call.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx.get(), sig.data(), &n, message.data(), message.size());
        return sig;
    }
    // The manifest with its `sig2` made by this key.
    net::cloud::UpdateManifest signed_copy(net::cloud::UpdateManifest m) const {
        // The message is built before sig2 is replaced; the caller's manifest stays unchanged.
        m.sig2 = base64url(sign(net::cloud::signed_message(m)));
        return m;
    }
};

}  // namespace quillomare::testing
