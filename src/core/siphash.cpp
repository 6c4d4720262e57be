/*
 * Computes a keyed 64-bit hash over input fed in pieces of whatever size. The write overloads
 * gather bytes into 8-byte little-endian blocks, and compress mixes each full block into the four
 * state words. An unfinished block waits in tail_ until more input or finish completes it, so how
 * the input is split does not affect the result.
 */
#include "core/siphash.h"

#include <bit>

namespace quillomare::core {
namespace {

// Each step reads words changed by the steps before it, so the statements cannot be reordered
// freely.
inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHasher13::compress(std::uint64_t m) {
    // The block enters v3_ before the round and v0_ after it; both halves are part of the
    // algorithm.
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

SipHasher13& SipHasher13::write(std::span<const std::uint8_t> bytes) {
    // Counts bytes, not blocks, because finish puts the count into the last block. With 3 bytes
    // pending, a write of 7 uses 5 to complete a block and leaves 2 pending.
    length_ += bytes.size();
    std::size_t i = 0;
    // Top up a partial block first.
    while (ntail_ != 0 && i < bytes.size()) {
        tail_ |= std::uint64_t{bytes[i++]} << (8 * ntail_);
        if (++ntail_ == 8) {
            compress(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
    // Reached with input left only when no bytes are pending, so blocks stay aligned to the whole
    // message. Building m bytewise keeps the result independent of the host's byte order.
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t m = 0;
        for (int b = 7; b >= 0; --b) m = (m << 8) | bytes[i + static_cast<std::size_t>(b)];
        compress(m);
    }
    for (; i < bytes.size(); ++i) tail_ |= std::uint64_t{bytes[i]} << (8 * ntail_++);
    return *this;
}

// Adds neither length nor terminator: "ab" then "c" hashes like "abc".
SipHasher13& SipHasher13::write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

SipHasher13& SipHasher13::write_u8(std::uint8_t v) { return write(std::span(&v, 1)); }

SipHasher13& SipHasher13::write_u32_le(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return write(std::span(b));
}

SipHasher13& SipHasher13::write_u64_le(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return write(std::span(b));
}

std::uint64_t SipHasher13::finish() const {
    // Works on copies, which lets the hasher continue afterwards.
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The shift keeps only the low byte of the length, and at most 7 tail bytes lie below it, so
    // the two never overlap. After 10 bytes the top byte is 0x0a above two pending bytes.
    const std::uint64_t m = tail_ | (length_ << 56);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
    v2 ^= 0xff;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) {
    return SipHasher13(k0, k1).write(bytes).finish();
}

}  // namespace quillomare::core
