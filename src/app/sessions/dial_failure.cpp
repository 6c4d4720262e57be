#include "app/sessions/dial_failure.h"

#include "app/core/pairing/support.h"

#include <fmt/format.h>

namespace quillomare::app::sessions {
namespace {

constexpr const char* hung_up =
    "the other computer hung up while connecting — it may run a different Quillomare version. Update Quillomare on "
    "both computers";

}  // namespace

std::optional<std::string> dial_failure_text(const net::NetError& error) {
    using Kind = net::NetError::Kind;
    using net::IoKind;
    switch (error.kind()) {
    case Kind::Io:
        switch (error.io_error().kind) {
        case IoKind::ConnectionReset:
        case IoKind::ConnectionAborted:
        case IoKind::BrokenPipe:
        case IoKind::UnexpectedEof: return std::string(hung_up);
        case IoKind::ConnectionRefused:
            return std::string("Quillomare is not running on the other computer, or it was just restarted");
        default: return std::nullopt;
        }
    case Kind::Timeout: return std::string("the other computer did not answer in time — check that both are on the same network");
    case Kind::Closed: return std::string(hung_up);
    case Kind::UnsupportedVersion: return app::core::support::version_gap_text(error.version());
    case Kind::Core:
    case Kind::FrameTooLarge:
    case Kind::Discovery:
    case Kind::Noise: break;
    }
    return std::nullopt;
}

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint) {
    const auto ip = endpoint.address();
    if (ip.is_v6()) return fmt::format("[{}]:{}", ip.to_string(), endpoint.port());
    return fmt::format("{}:{}", ip.to_string(), endpoint.port());
}

std::string dial_failure_message(const net::NetError& error, const asio::ip::tcp::endpoint& dialled) {
    if (auto text = dial_failure_text(error)) return fmt::format("{} ({})", *text, endpoint_text(dialled));
    return error.to_string();
}

std::string different_device_text(const asio::ip::tcp::endpoint& dialled, const qc::Uuid& answered) {
    return fmt::format("{} answered as a different device ({})", endpoint_text(dialled), answered.to_string());
}

}  // namespace quillomare::app::sessions
