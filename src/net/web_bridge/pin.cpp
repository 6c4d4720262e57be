#include "net/web_bridge/pin.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quillomare::net::web_bridge {

PinTable::PinTable(std::string pin, std::function<std::string()> draw) : pin_(std::move(pin)), draw_(std::move(draw)) {}

const PinFailures* PinTable::find(const asio::ip::address& peer) const {
    auto it = entries_.find(peer);
    return it == entries_.end() ? nullptr : &it->second;
}

std::optional<PinMinute> PinTable::roll(core::MonoTime now, const BridgeLimits& limits) {
    if (!minute_start_ || now < *minute_start_ + limits.pin_window) return std::nullopt;
    auto seen = minute_;
    seen.addresses = minute_addresses_.size();
    minute_start_.reset();
    minute_ = {};
    minute_addresses_.clear();
    all_wait_until_.reset();
    return seen;
}

PinTable::Verdict PinTable::check(core::MonoTime now, const asio::ip::address& peer,
                                  std::optional<std::string_view> pin, const BridgeLimits& limits) {
    Verdict v;
    v.minute = roll(now, limits);
    std::erase_if(entries_, [now](const auto& e) {
        const auto& f = e.second;
        return f.failures == 0 && (!f.locked_until || *f.locked_until <= now);
    });
    const auto seconds_to = [now](core::MonoTime until) {
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(until - now).count();
        return left > 0 ? static_cast<std::uint64_t>(left) : std::uint64_t{1};
    };
    const auto refuse = [&](core::MonoTime until) {
        if (!minute_start_) minute_start_ = now;
        ++minute_.refused;
        v.check = PinCheck::locked(seconds_to(until));
        return v;
    };

    auto it = entries_.find(peer);
    if (it != entries_.end() && it->second.locked_until) {
        if (*it->second.locked_until > now) return refuse(*it->second.locked_until);
        it->second.locked_until.reset();
        it->second.failures = 0;
    }
    // Over the minute's budget nobody's PIN is looked at, so that guesses from ever new
    // addresses get no further than guesses from one.
    if (all_wait_until_ && *all_wait_until_ > now) return refuse(*all_wait_until_);

    if (pin_matches(pin, pin_)) {
        if (it != entries_.end()) it->second.failures = 0;
        v.check = PinCheck::ok();
        return v;
    }
    v.check = PinCheck::wrong();
    // A request without a PIN guessed nothing. Counting it would let any web page the user
    // visits lock the user's own browser out with a few <img> tags pointing here.
    if (!pin || pin->empty()) return v;

    if (!minute_start_) minute_start_ = now;
    ++minute_.wrong;
    minute_addresses_.insert(peer);  // no more than the budget: beyond it nothing is looked at
    // A full table takes no newcomer, and gives up no address it counts for one: the
    // newcomer's guesses are held by the budget alone.
    if (it == entries_.end() && entries_.size() < limits.pin_table_cap) it = entries_.emplace(peer, PinFailures{}).first;
    if (it != entries_.end() && ++it->second.failures >= limits.pin_attempts) {
        it->second.locked_until = now + limits.lockout;
        it->second.failures = 0;
        v.tripped = true;
    }
    if (minute_.wrong >= limits.pin_budget) {
        all_wait_until_ = *minute_start_ + limits.pin_window;
        v.all_wait = true;
    }
    if (++wrong_since_drawn_ >= limits.pin_new_after) {
        pin_ = draw_();
        wrong_since_drawn_ = 0;
        v.new_pin = true;
    }
    return v;
}

bool pin_matches(std::optional<std::string_view> given, std::string_view expected) {
    if (!given || given->size() != expected.size()) return false;
    return CRYPTO_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

std::string pin_from_random(const std::array<std::uint8_t, 16>& random) {
    auto uuid = random;
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const std::uint32_t n = static_cast<std::uint32_t>(uuid[0]) | (static_cast<std::uint32_t>(uuid[1]) << 8) |
                            (static_cast<std::uint32_t>(uuid[2]) << 16) | (static_cast<std::uint32_t>(uuid[3]) << 24);
    char text[8];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(n % 1'000'000u));
    return text;
}

std::string draw_pin() {
    std::array<std::uint8_t, 16> random{};
    std::size_t got = 0;
    while (got < random.size()) {
        const auto n = ::getrandom(random.data() + got, random.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < random.size() && RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        std::abort();  // no random source: a guessable PIN is worse than no bridge
    return pin_from_random(random);
}

}  // namespace quillomare::net::web_bridge
