#include "app/sessions/address.h"

#include "app/sessions/dial_failure.h"

#include <cerrno>

namespace quillomare::app::sessions::address {

TypedDialProblem classify(const net::NetError& error) {
    using Kind = net::NetError::Kind;
    if (error.kind() == Kind::Io) {
        const auto& io = error.io_error();
        if (io.os_code == EHOSTUNREACH) return typed_dial::Unreachable{};
        if (io.os_code == EACCES || io.os_code == EPERM) return typed_dial::Unreachable{};
        if (io.os_code == ENETUNREACH) return typed_dial::Unreachable{};
        if (io.kind == net::IoKind::ConnectionRefused) return typed_dial::Refused{};
        if (io.kind == net::IoKind::TimedOut) return typed_dial::TimedOut{};
    }
    if (error.kind() == Kind::UnsupportedVersion) return typed_dial::VersionMismatch{error.version()};
    if (error.kind() == Kind::Timeout) return typed_dial::TimedOut{};
    if (auto advice = dial_failure_text(error)) return typed_dial::Other{std::move(*advice)};
    return typed_dial::Other{error.to_string()};
}

}  // namespace quillomare::app::sessions::address
