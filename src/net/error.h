#pragma once
// The error value of the network layer. `to_string()` is the text users and logs see.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/error.h"

namespace quillomare::net {

// What an I/O failure was, as far as callers branch on it (dial failure texts, for one).
enum class IoKind : std::uint8_t {
    UnexpectedEof,
    WriteZero,
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    BrokenPipe,
    TimedOut,
    Other,
};

struct IoError {
    IoKind kind = IoKind::Other;
    std::string text;
    // The operating system's error number, when the error came from a system call (0
    // otherwise): some callers tell unreachable hosts and networks apart by it.
    int os_code = 0;

    // A stream that ended before a whole frame arrived.
    static IoError early_eof() { return {IoKind::UnexpectedEof, "early eof"}; }
    // A stream that took no bytes of a write.
    static IoError write_zero() { return {IoKind::WriteZero, "failed to write whole buffer"}; }
    // Any error code of a socket or stream; the end-of-stream code reads as `early_eof`.
    static IoError from(std::error_code ec);

    friend bool operator==(const IoError&, const IoError&) = default;
};

// The steps that can run out of time.
namespace timeout_step {
inline constexpr std::string_view tcp_connect = "tcp connect";
inline constexpr std::string_view noise_handshake = "noise handshake";
inline constexpr std::string_view intro_exchange = "intro exchange";
}  // namespace timeout_step

// The largest frame ever written.
inline constexpr std::uint32_t max_frame_len = 1048576;

class NetError {
public:
    enum class Kind : std::uint8_t {
        Core,
        Io,
        FrameTooLarge,
        UnsupportedVersion,
        Discovery,
        Noise,
        Timeout,
        Closed,
    };

    static NetError core(core::CoreError e) { return NetError(Kind::Core, std::move(e)); }
    static NetError io(IoError e) { return NetError(Kind::Io, std::move(e)); }
    static NetError io(std::error_code ec) { return io(IoError::from(ec)); }
    static NetError early_eof() { return io(IoError::early_eof()); }
    // `limit` is the one that refused it: a handshake frame has a smaller one than a session's.
    static NetError frame_too_large(std::uint32_t len, std::uint32_t limit = max_frame_len) {
        NetError e(Kind::FrameTooLarge, len);
        e.limit_ = limit;
        return e;
    }
    // For lengths that may not fit 32 bits: saturates.
    static NetError frame_too_large_len(std::size_t len, std::uint32_t limit = max_frame_len);
    static NetError unsupported_version(std::uint8_t version) {
        return NetError(Kind::UnsupportedVersion, version);
    }
    static NetError discovery(std::string text) { return NetError(Kind::Discovery, std::move(text)); }
    static NetError noise(std::string text) { return NetError(Kind::Noise, std::move(text)); }
    static NetError timeout(std::string_view step) { return NetError(Kind::Timeout, std::string(step)); }
    static NetError closed() { return NetError(Kind::Closed, std::monostate{}); }

    Kind kind() const { return kind_; }

    // Payload accessors; each is valid only for its kind.
    const core::CoreError& core_error() const { return std::get<core::CoreError>(payload_); }
    const IoError& io_error() const { return std::get<IoError>(payload_); }
    std::uint32_t length() const { return std::get<std::uint32_t>(payload_); }
    std::uint32_t limit() const { return limit_; }
    std::uint8_t version() const { return std::get<std::uint8_t>(payload_); }
    // The text of `Discovery` and `Noise`, the step name of `Timeout`.
    const std::string& text() const { return std::get<std::string>(payload_); }

    // True for an `Io` error of kind `k`.
    bool is_io(IoKind k) const { return kind_ == Kind::Io && io_error().kind == k; }

    std::string to_string() const;

    friend bool operator==(const NetError&, const NetError&) = default;

private:
    using Payload = std::variant<std::monostate, core::CoreError, IoError, std::uint32_t, std::uint8_t,
                                 std::string>;
    NetError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
    std::uint32_t limit_ = 0;  // FrameTooLarge: the limit that refused the frame
};

}  // namespace quillomare::net
