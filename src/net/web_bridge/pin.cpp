#include "net/web_bridge/pin.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quillomare::net::web_bridge {

const PinFailures* PinTable::find(const asio::ip::address& peer) const {
    auto it = entries_.find(peer);
    return it == entries_.end() ? nullptr : &it->second;
}

void PinTable::make_room(std::size_t cap) {
    if (entries_.size() < cap || entries_.empty()) return;
    // Forget the address whose last wrong PIN is the oldest among those partly counted; only
    // when every entry is locked, the lock that ends first.
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.failures == 0) continue;
        if (victim == entries_.end() || it->second.last_failure < victim->second.last_failure) victim = it;
    }
    if (victim == entries_.end()) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (victim == entries_.end() || it->second.locked_until < victim->second.locked_until) victim = it;
    }
    entries_.erase(victim);
}

PinTable::Verdict PinTable::check(core::MonoTime now, const asio::ip::address& peer,
                                  std::optional<std::string_view> pin, std::string_view expected,
                                  const BridgeLimits& limits) {
    std::erase_if(entries_, [now](const auto& e) {
        const auto& f = e.second;
        return f.failures == 0 && (!f.locked_until || *f.locked_until <= now);
    });

    auto it = entries_.find(peer);
    if (it == entries_.end()) {
        make_room(limits.pin_table_cap);
        it = entries_.emplace(peer, PinFailures{}).first;
    }
    auto& entry = it->second;

    if (entry.locked_until) {
        if (*entry.locked_until > now) {
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(*entry.locked_until - now).count();
            return {PinCheck::locked(left > 0 ? static_cast<std::uint64_t>(left) : 1), false};
        }
        entry.locked_until.reset();
        entry.failures = 0;
    }

    if (pin_matches(pin, expected)) {
        entry.failures = 0;
        return {PinCheck::ok(), false};
    }
    // A request without a PIN guessed nothing. Counting it would let any web page the user
    // visits lock the user's own browser out with a few <img> tags pointing here.
    if (!pin || pin->empty()) return {PinCheck::wrong(), false};

    entry.failures += 1;
    entry.last_failure = now;
    if (entry.failures >= limits.pin_attempts) {
        entry.locked_until = now + limits.lockout;
        entry.failures = 0;
        return {PinCheck::wrong(), true};
    }
    return {PinCheck::wrong(), false};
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
