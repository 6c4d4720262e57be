#pragma once
// Connecting to an address the user typed: why such a dial failed.

#include <cstdint>
#include <string>
#include <variant>

#include "net/error.h"
#include "net/identity.h"
#include "net/intro.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <memory>

namespace quillomare::app::core::events {
class Sender;
}

namespace quillomare::app::sessions::address {

namespace typed_dial {
struct LocalNetworkDenied {
    friend bool operator==(const LocalNetworkDenied&, const LocalNetworkDenied&) = default;
};
struct Refused {
    friend bool operator==(const Refused&, const Refused&) = default;
};
struct TimedOut {
    friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
struct Unreachable {
    friend bool operator==(const Unreachable&, const Unreachable&) = default;
};
struct TurnedAway {
    friend bool operator==(const TurnedAway&, const TurnedAway&) = default;
};
struct VersionMismatch {
    std::uint8_t version = 0;  // the peer's protocol version byte
    friend bool operator==(const VersionMismatch&, const VersionMismatch&) = default;
};
struct Other {
    std::string text;
    friend bool operator==(const Other&, const Other&) = default;
};
}  // namespace typed_dial

// In the order of the enumeration. This build's typed dial produces neither
// LocalNetworkDenied nor TurnedAway; they serve platforms whose dial reports them.
using TypedDialProblem =
    std::variant<typed_dial::LocalNetworkDenied, typed_dial::Refused, typed_dial::TimedOut,
                 typed_dial::Unreachable, typed_dial::TurnedAway, typed_dial::VersionMismatch, typed_dial::Other>;

// Why a typed-address dial failed, from the network error: host or network unreachable and
// access denied (the system's error numbers) are Unreachable, a refusal is Refused, an I/O
// time-out or a step out of time is TimedOut, another protocol version is VersionMismatch,
// anything else Other with the dial-failure advice or the error's own text.
TypedDialProblem classify(const net::NetError& error);

inline constexpr std::string_view log_target = "quillomare_app::sessions::address";

struct TypedDialLimits {
    std::chrono::nanoseconds connect = std::chrono::seconds(5);
    std::chrono::nanoseconds handshake = std::chrono::seconds(10);
    std::chrono::nanoseconds intro = std::chrono::seconds(10);
};

// The dial of a typed address: the session, our Hello (control, manual) and the peer's
// Welcome, whose UUID is checked only against the key it proved. Reports exactly one
// event: SessionUp on success, AddressDialResult with the classified failure otherwise.
asio::awaitable<void> dial_typed_address(asio::ip::tcp::endpoint addr,
                                         std::shared_ptr<const net::identity::Identity> identity,
                                         net::LocalIntro local, core::events::Sender events,
                                         TypedDialLimits limits = {}, asio::any_io_executor home = {});

}  // namespace quillomare::app::sessions::address
