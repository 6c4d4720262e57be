/*
 * Keeps the handshakes in flight as a list of slots under a mutex, beside an address filter and a
 * per-address rate counter. When the list is full, try_acquire drops the oldest slot not yet
 * marked heard and signals its holder, who learns of it by awaiting given_away. The permits own
 * the list jointly with the pool, and destroying a permit removes its slot if it is still listed.
 */
#include "app/core/loop/startup_admission.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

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
    // Restarting comes before the limit test, so an address that used up its window is admitted
    // again once that is over.
    if (now - entry.window_start > window_) entry = Entry{now, 0};
    if (entry.count >= limit_) return false;
    ++entry.count;
    // Forget addresses whose window has run out, so the table stays small.
    std::erase_if(table_, [&](const auto& kv) { return kv.first != ip && now - kv.second.window_start > window_; });
    return true;
}

HandshakePermits::HandshakePermits(asio::any_io_executor executor, std::size_t count, std::size_t per_address)
    : executor_(std::move(executor)), count_(count), per_address_(per_address), shared_(std::make_shared<Shared>()) {}

std::expected<HandshakePermits::Admitted, HandshakePermits::Refusal> HandshakePermits::try_acquire(
    const asio::ip::tcp::endpoint& peer) {
    std::shared_ptr<Slot> displaced;
    auto slot = std::make_shared<Slot>(executor_, peer);
    {
        std::lock_guard lock(shared_->mutex);
        auto& live = shared_->live;
        const auto same_address = std::count_if(live.begin(), live.end(), [&](const auto& s) {
            return s->peer.address() == peer.address();
        });
        // Tested before any slot is taken away: with the default of 2, a third connection from one
        // address is refused and displaces nobody.
        if (static_cast<std::size_t>(same_address) >= per_address_) return std::unexpected(Refusal::PerAddress);
        if (live.size() >= count_) {
            // New slots go to the back, so the first match is the oldest.
            auto idle = std::find_if(live.begin(), live.end(), [](const auto& s) { return !s->heard.load(); });
            if (idle == live.end()) return std::unexpected(Refusal::Full);
            displaced = std::move(*idle);
            live.erase(idle);
        }
        live.push_back(slot);
    }
    std::optional<asio::ip::tcp::endpoint> displaced_peer;
    if (displaced) {
        // The channel buffers one message, so the signal is kept even if the holder is not waiting
        // yet.
        displaced->given_away.try_send(asio::error_code{}, 0);
        displaced_peer = displaced->peer;
    }
    return Admitted{Permit(shared_, std::move(slot)), displaced_peer};
}

std::size_t HandshakePermits::available() const {
    std::lock_guard lock(shared_->mutex);
    return count_ - std::min(count_, shared_->live.size());
}

HandshakePermits::Permit& HandshakePermits::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
        slot_ = std::move(other.slot_);
    }
    return *this;
}

void HandshakePermits::Permit::heard() {
    if (slot_) slot_->heard.store(true);
}

asio::awaitable<void> HandshakePermits::Permit::given_away() {
    // The local copy keeps the channel alive during the wait even if the permit is released
    // meanwhile. The permit must still hold its slot when this starts.
    auto slot = slot_;
    co_await slot->given_away.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

void HandshakePermits::Permit::release() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        std::erase(shared_->live, slot_);  // gone already when it was given away
    }
    // Dropped only after the lock is freed, since this may be the last owner of the mutex.
    shared_.reset();
    slot_.reset();
}

}  // namespace quillomare::app::core::startup
