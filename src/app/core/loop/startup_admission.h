#pragma once
// What the session listener checks before it lets a connection start a handshake: the
// local-network filter, a per-address rate limit and the slots of handshakes at once.

#include "core/clock.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include <mutex>
#include <expected>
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

// The handshakes in flight: at most `count` at once and at most `per_address` from one source
// address. When every slot is taken, the oldest handshake whose peer has not yet sent its
// whole first message gives its slot to the newcomer (as sshd's MaxStartups does), so
// connections that only sit there, or drip a byte now and then, cannot lock honest peers
// out. A Permit gives its slot back when destroyed, on whatever thread that happens.
class HandshakePermits {
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
    struct Slot {
        Slot(const asio::any_io_executor& executor, const asio::ip::tcp::endpoint& p)
            : peer(p), given_away(executor, 1) {}
        asio::ip::tcp::endpoint peer;
        std::atomic<bool> heard{false};
        Signal given_away;
    };
    struct Shared {
        std::mutex mutex;
        std::vector<std::shared_ptr<Slot>> live;  // in the order they were admitted
    };

public:
    static constexpr std::size_t default_count = 8;
    static constexpr std::size_t default_per_address = 2;

    class Permit {
    public:
        Permit(Permit&& other) noexcept = default;
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

        // The peer's first message is in: from now on the slot is not given away.
        void heard();
        // Completes when the slot was given to a newcomer: the handshake should end.
        asio::awaitable<void> given_away();

    private:
        friend class HandshakePermits;
        Permit(std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot)
            : shared_(std::move(shared)), slot_(std::move(slot)) {}
        void release();
        std::shared_ptr<Shared> shared_;
        std::shared_ptr<Slot> slot_;
    };

    enum class Refusal { PerAddress, Full };
    struct Admitted {
        Permit permit;
        std::optional<asio::ip::tcp::endpoint> displaced;  // the idle handshake whose slot it took
    };

    explicit HandshakePermits(asio::any_io_executor executor, std::size_t count = default_count,
                              std::size_t per_address = default_per_address);

    std::expected<Admitted, Refusal> try_acquire(const asio::ip::tcp::endpoint& peer);
    std::size_t available() const;

private:
    asio::any_io_executor executor_;
    std::size_t count_;
    std::size_t per_address_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace quillomare::app::core::startup
