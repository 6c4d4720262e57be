#pragma once
// SipHash-1-3 (one compression round per 8-byte block, three finalisation rounds),
// incremental, so that a message made of several pieces hashes like one buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillomare::core {

class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

    SipHasher13& write(std::span<const std::uint8_t> bytes);
    SipHasher13& write(std::string_view bytes);
    SipHasher13& write_u8(std::uint8_t v);
    SipHasher13& write_u32_le(std::uint32_t v);
    SipHasher13& write_u64_le(std::uint64_t v);

    // The hash of everything written so far; the hasher may go on being fed.
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // pending bytes, little-endian
    std::size_t ntail_ = 0;   // number of pending bytes (0..7)
    std::uint64_t length_ = 0;
};

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace quillomare::core
