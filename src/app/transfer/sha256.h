#pragma once
// A running SHA-256 over a transfer's bytes.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace quillomare::app::transfer {

class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const std::uint8_t> data);
    // The digest of everything fed so far; the running state is left unchanged.
    std::array<std::uint8_t, 32> digest() const;

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

}  // namespace quillomare::app::transfer
