#include "app/transfer/sha256.h"

#include <openssl/evp.h>

namespace quillomare::app::transfer {

struct Sha256::Ctx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    Ctx() { EVP_DigestInit_ex(md, EVP_sha256(), nullptr); }
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    if (!data.empty()) EVP_DigestUpdate(ctx_->md, data.data(), data.size());
}

std::array<std::uint8_t, 32> Sha256::digest() const {
    std::array<std::uint8_t, 32> out{};
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, ctx_->md);
    unsigned len = 0;
    EVP_DigestFinal_ex(copy, out.data(), &len);
    EVP_MD_CTX_free(copy);
    return out;
}

}  // namespace quillomare::app::transfer
