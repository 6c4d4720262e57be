#pragma once
// What the session listener checks before it lets a connection start a handshake: the
// local-network filter, a per-address rate limit and a cap on handshakes at once.

#include "core/clock.h"

#include <asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace quillomare::app::core::startup {

namespace qc = quillomare::core;

// Private, loopback, link-local and carrier-grade NAT ranges; IPv6 loopback, link-local
// and unique-local. A v4-mapped IPv6 address is judged as IPv6 and refused.
bool is_lan_address(const asio::ip::address& ip);

// At most `limit` handshakes per source address within a window that starts with the
// first of them.
class HandshakeRateLimit {
public:
    static constexpr std::chrono::seconds default_window{60};
    static constexpr std::uint32_t default_limit = 10;

    explicit HandshakeRateLimit(std::chrono::nanoseconds window = default_window,
                                std::uint32_t limit = default_limit)
        : window_(window), limit_(limit) {}

    // Counts the handshake and returns true, or returns false (and changes nothing) when
    // the address has used up its window.
    bool admit(const asio::ip::address& ip, qc::MonoTime now);

    std::size_t tracked() const { return table_.size(); }

private:
    struct Entry {
        qc::MonoTime window_start;
        std::uint32_t count = 0;
    };
    std::chrono::nanoseconds window_;
    std::uint32_t limit_;
    std::unordered_map<asio::ip::address, Entry> table_;
};

// A counting semaphore that is only ever tried, never waited on. A Permit gives its slot
// back when destroyed, on whatever thread that happens.
class HandshakePermits {
    struct Shared {
        std::atomic<std::size_t> free;
    };

public:
    static constexpr std::size_t default_count = 8;

    class Permit {
    public:
        Permit(Permit&& other) noexcept : shared_(std::move(other.shared_)) {}
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

    private:
        friend class HandshakePermits;
        explicit Permit(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
        void release();
        std::shared_ptr<Shared> shared_;
    };

    explicit HandshakePermits(std::size_t count = default_count);

    std::optional<Permit> try_acquire();
    std::size_t available() const { return shared_->free.load(); }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace quillomare::app::core::startup
