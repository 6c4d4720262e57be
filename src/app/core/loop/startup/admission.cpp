/*
 * Decides by address range, by recent attempts and by free slots whether a handshake may begin.
 * The rate limit keeps a count per address that starts over once its window has passed. The slots
 * are one atomic counter owned jointly by the pool and its permits, so a permit can give its slot
 * back even after the pool is gone.
 */
#include "app/core/loop/startup/admission.h"

namespace quillomare::app::core::startup {

bool is_lan_address(const asio::ip::address& ip) {
    if (ip.is_v4()) {
        const auto b = ip.to_v4().to_bytes();
        return b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
               (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xC0) == 64);
    }
    const auto v6 = ip.to_v6();
    const auto b = v6.to_bytes();
    return v6.is_loopback() || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] & 0xFE) == 0xFC;
}

bool HandshakeRateLimit::admit(const asio::ip::address& ip, qc::MonoTime now) {
    auto [it, inserted] = table_.try_emplace(ip, Entry{now, 0});
    Entry& entry = it->second;
    // Strictly later than the window: with the 60 s default, an attempt at exactly 60 s still
    // counts in the old one.
    if (now - entry.window_start > window_) entry = Entry{now, 0};
    if (entry.count >= limit_) return false;
    ++entry.count;
    // Forget addresses whose window has run out, so the table stays small.
    std::erase_if(table_, [&](const auto& kv) { return kv.first != ip && now - kv.second.window_start > window_; });
    return true;
}

HandshakePermits::HandshakePermits(std::size_t count) : shared_(std::make_shared<Shared>()) {
    shared_->free.store(count);
}

std::optional<HandshakePermits::Permit> HandshakePermits::try_acquire() {
    std::size_t free = shared_->free.load();
    // A failed exchange reloads the count into free, so the loop retries with the current value
    // and stops at zero instead of wrapping.
    while (free > 0)
        if (shared_->free.compare_exchange_weak(free, free - 1)) return Permit(shared_);
    return std::nullopt;
}

HandshakePermits::Permit& HandshakePermits::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

void HandshakePermits::Permit::release() {
    if (shared_) {
        shared_->free.fetch_add(1);
        shared_.reset();
    }
}

}  // namespace quillomare::app::core::startup
