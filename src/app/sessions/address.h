#pragma once
// Connecting to an address the user typed: why such a dial failed.

#include <cstdint>
#include <string>
#include <variant>

#include "net/error.h"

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

}  // namespace quillomare::app::sessions::address
