/*
 * Turns low-level failures into the network layer's error values and renders those values as text.
 * A socket's error code goes through `IoError::from`, which sorts it into an `IoKind` and keeps
 * its message; `NetError` carries the result as the payload of its `Io` kind. `to_string` later
 * picks the payload accessor that matches the stored kind.
 */
#include "net/error.h"

#include <asio/error.hpp>
#include <fmt/format.h>

#include <limits>

namespace quillomare::net {

IoError IoError::from(std::error_code ec) {
    if (ec == asio::error::eof) return early_eof();
    // asio reports socket errors in a category of its own; errors of std facilities come
    // in the system category. Both are recognised.
    auto is = [&](asio::error::basic_errors a, std::errc e) { return ec == a || ec == e; };
    IoKind kind = IoKind::Other;
    if (is(asio::error::connection_refused, std::errc::connection_refused)) {
        kind = IoKind::ConnectionRefused;
    } else if (is(asio::error::connection_reset, std::errc::connection_reset)) {
        kind = IoKind::ConnectionReset;
    } else if (is(asio::error::connection_aborted, std::errc::connection_aborted)) {
        kind = IoKind::ConnectionAborted;
    } else if (is(asio::error::broken_pipe, std::errc::broken_pipe)) {
        kind = IoKind::BrokenPipe;
    } else if (is(asio::error::timed_out, std::errc::timed_out)) {
        kind = IoKind::TimedOut;
    }
    // Codes outside these categories get number 0, since their values are not system error
    // numbers. A code that matched no kind above stays `Other` but keeps its number here.
    const bool system = ec.category() == asio::error::get_system_category() || ec.category() == std::system_category() ||
                        ec.category() == std::generic_category();
    return {kind, ec.message(), system ? ec.value() : 0};
}

NetError NetError::frame_too_large_len(std::size_t len, std::uint32_t limit) {
    constexpr auto top = std::numeric_limits<std::uint32_t>::max();
    // A plain cast would wrap: 4294967296 would be reported as 0 bytes. It becomes 4294967295
    // instead.
    return frame_too_large(len > top ? top : static_cast<std::uint32_t>(len), limit);
}

std::string NetError::to_string() const {
    switch (kind_) {
        case Kind::Core: return core_error().to_string();
        case Kind::Io: return fmt::format("io error: {}", io_error().text);
        case Kind::FrameTooLarge:
            // A 2000-byte frame refused at 1024 reads "frame too large: 2000 bytes (max 1024)".
            return fmt::format("frame too large: {} bytes (max {})", length(), limit_);
        case Kind::UnsupportedVersion:
            return fmt::format(
                "protocol version mismatch (peer speaks v{}) — update Quillomare on both machines",
                version());
        case Kind::Discovery: return fmt::format("discovery error: {}", text());
        case Kind::Noise: return fmt::format("noise error: {}", text());
        case Kind::Timeout: return fmt::format("timed out: {}", text());
        case Kind::Closed: return "connection closed";
    }
    return {};
}

}  // namespace quillomare::net
