/*
 * Decides whether an update may be used, in two independent checks. `manifest_signed` rebuilds the
 * signed bytes from the manifest's fields and tries the decoded `sig2` against each given key;
 * `verify_sha256` hashes the downloaded file and compares the result with a digest. The signature
 * covers the `sha256` field, so the digest ties the file to the signed manifest only if that
 * manifest passed the first check. The key parsers turn configured hex text into the raw keys used
 * here.
 */
#include "net/update_signature.h"

#include "core/length_prefixed.h"
#include "core/peer_name.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quillomare::net::cloud {

namespace {

using U = UpdateServerError::Kind;

int base64url_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

int key_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Once a first non-blank exists, a last one does too, so the length cannot underflow: "  ab\n" has
// first 2 and last 3, giving length 2.
std::string_view signature_trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Closes the descriptor on every return path, so it must not be copied: each copy would close it
// again.
struct DigestFd {
    int fd;
    ~DigestFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// The fields, their order and their encoding must match what the signer used; any change here
// makes existing signatures fail. The length prefixes keep neighbours apart, so "ab","c" and
// "a","bc" give different bytes. `sig` and `sig2` are left out, so changing `sig` does not affect
// the result.
std::vector<std::uint8_t> signed_message(const UpdateManifest& m) {
    std::vector<std::uint8_t> out;
    core::push_length_prefixed(out, manifest_domain);
    core::push_length_prefixed(out, std::string_view(m.version));
    core::push_length_prefixed(out, std::string_view(m.tag));
    core::push_length_prefixed(out, std::string_view(m.url));
    core::push_length_prefixed(out, std::string_view(m.name));
    core::push_length_prefixed(out, m.size);
    core::push_length_prefixed(out, std::string_view(m.sha256));
    // An absent date and a date of 0 give the same bytes, which is why `manifest_signed` refuses
    // an absent one first.
    core::push_length_prefixed(out, m.published_at.value_or(0));
    return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text) {
    // Padding only at the end, and only as much as makes whole groups of four.
    std::size_t pad = 0;
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
        ++pad;
    }
    // Padding may be left out, but if present it must complete the group: "QQ" and "QQ==" pass,
    // "QQ=" does not. One character over a group of four holds only 6 bits, less than a byte.
    if (pad > 2 || (pad > 0 && (text.size() + pad) % 4 != 0) || text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = base64url_digit(c);
        if (v < 0) return std::nullopt;
        // Old bits shift out at the top harmlessly, as at most 12 are still needed. For "QQ" (16,
        // 16) `acc` becomes 1040 with 12 bits; 1040 >> 4 gives the byte 65 and the 4 bits left are
        // zero. "QR" leaves a 1 there and is refused.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    // The bits left over must be zero: one text, one meaning.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

bool ed25519_verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                    const UpdateKey& key) {
    if (signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; OpenSSL then takes the whole
    // message in one call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Only 1 means a valid signature. Errors can be negative, which would count as true without
    // the comparison.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool manifest_signed(const UpdateManifest& manifest, std::span<const UpdateKey> keys) {
    if (!manifest.sig2 || !manifest.published_at) return false;
    const auto signature = decode_base64url(signature_trim(*manifest.sig2));
    if (!signature || signature->size() != 64) return false;
    const auto message = signed_message(manifest);
    // One matching key is enough, so old and new keys can be listed side by side. With no keys
    // nothing passes.
    for (const auto& key : keys)
        if (ed25519_verify(message, *signature, key)) return true;
    return false;
}

std::optional<UpdateKey> parse_update_key(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    UpdateKey key{};
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = key_hex_digit(hex[2 * i]);
        const int lo = key_hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Two digits make a byte, high one first: "1f" is 1 * 16 + 15 = 31.
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

std::vector<UpdateKey> parse_update_keys(std::string_view list) {
    std::vector<UpdateKey> keys;
    constexpr std::string_view separators = ",; \t\r\n";
    while (!list.empty()) {
        const auto start = list.find_first_not_of(separators);
        if (start == std::string_view::npos) break;
        list.remove_prefix(start);
        const auto end = list.find_first_of(separators);
        // An entry that is not a 64-digit key is skipped silently, so the result can be shorter
        // than the list, or empty. For the last entry `end` is npos and substr takes the rest.
        if (auto key = parse_update_key(list.substr(0, end))) keys.push_back(*key);
        if (end == std::string_view::npos) break;
        list.remove_prefix(end);
    }
    return keys;
}

std::expected<void, UpdateServerError> verify_sha256(const std::filesystem::path& file, std::string_view expected) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(UpdateServerError{U::Unreachable, fmt::format("reading the download: {}", std::strerror(errno))});
    DigestFd closer{fd};
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(UpdateServerError{U::Unreachable, "reading the download: no SHA-256"});
    // One fixed buffer, whatever the file's size: memory stays flat.
    constexpr std::size_t piece = std::size_t{1} << 20;
    const auto buffer = std::make_unique<std::uint8_t[]>(piece);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), piece);
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is simply tried again.
            if (errno == EINTR) continue;
            return std::unexpected(
                UpdateServerError{U::Unreachable, fmt::format("reading the download: {}", std::strerror(errno))});
        }
        if (n == 0) break;
        // A read may bring less than a full buffer, so only the `n` bytes it filled are hashed.
        EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static constexpr char digits[] = "0123456789abcdef";
    std::string got;
    for (unsigned i = 0; i < len; ++i) {
        got.push_back(digits[digest[i] >> 4]);
        got.push_back(digits[digest[i] & 15]);
    }
    // The comparison is exact and `got` is lower case, so the same digest in capitals counts as a
    // mismatch.
    if (got != expected)
        return std::unexpected(UpdateServerError{
            U::Nonsense, fmt::format("checksum mismatch — expected {}, got {}", core::clean_peer_text(expected, 80), got)});
    return {};
}

}  // namespace quillomare::net::cloud
