#include "platform/uia/uia_client.h"

#include "core/log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quillomare::platform::uia {

namespace {

core::log::Logger log() { return core::log::get(client_log_target); }

std::optional<Secret> read_secret(const std::filesystem::path& path) {
    core::fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::array<std::uint8_t, secret_size + 1> buf{};
    std::size_t got = 0;
    while (got < buf.size()) {
        const auto n = ::read(fd.get(), buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != secret_size) return std::nullopt;
    Secret s{};
    std::memcpy(s.data(), buf.data(), secret_size);
    return s;
}

// A connected socket, or the errno of the failed open. The connect never waits: a helper
// whose backlog is full refuses at once.
std::expected<core::fs::Fd, int> open_socket(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return std::unexpected(ENAMETOOLONG);
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    core::fs::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(errno);
    // Writes block from here on, for a bounded time: a helper that stops reading costs the
    // injection thread at most a second before the batch goes local.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    const timeval limit{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string open_error_text(int e) {
    return std::error_code(e, std::generic_category()).message() + " (os error " + std::to_string(e) + ")";
}

}  // namespace

void HelperPipeClient::close() {
    conn_ = core::fs::Fd();
    deadline_.reset();
}

void HelperPipeClient::handshake_failed(std::string_view reason, core::MonoTime now) {
    close();
    next_attempt_ = now + retry_after_handshake_failure;
    log()->warn(
        "inject: the UAC helper {} — injecting locally and retrying in {}s; if this repeats, re-run "
        "scripts/windows-uia-service.ps1 so the helper matches this build",
        reason, retry_after_handshake_failure.count());
}

void HelperPipeClient::attempt(core::MonoTime now) {
    next_attempt_ = now + attempt_every;
    const auto secret = read_secret(options_.secret_file);
    if (!secret) return;
    auto fd = open_socket(options_.socket);
    if (!fd) {
        if (fd.error() == ENOENT) return;  // no helper runs
        if (last_open_error_ != fd.error()) {
            log()->warn(
                "inject: the UAC helper pipe exists but refused to open ({}) — elevated windows and UAC prompts will "
                "not receive input; re-run scripts/windows-uia-service.ps1 so the helper matches this build",
                open_error_text(fd.error()));
            last_open_error_ = fd.error();
        }
        return;
    }
    last_open_error_.reset();
    if (!write_all(fd->get(), encode_hello(*secret))) {
        log()->warn("inject: UAC helper refused the handshake");
        return;
    }
    log()->info("inject: connected to the UAC helper pipe — verifying");
    conn_ = std::move(*fd);
    deadline_ = now + ack_within;
}

bool HelperPipeClient::ready() {
    const auto now = options_.clock->now();
    if (!conn_ && (!next_attempt_ || now >= *next_attempt_)) attempt(now);
    if (!conn_) return false;
    if (!deadline_) return true;

    std::uint8_t byte = 0;
    const auto peeked = ::recv(conn_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        handshake_failed("closed the pipe during the handshake", now);
        return false;
    }
    if (peeked > 0) {
        if (::recv(conn_.get(), &byte, 1, MSG_DONTWAIT) != 1 || byte != ack_byte) {
            handshake_failed("sent an unexpected handshake reply", now);
            return false;
        }
        deadline_.reset();
        log()->info("inject: UAC helper verified — Secure Desktop reachable");
        return true;
    }
    if (now >= *deadline_) handshake_failed("did not acknowledge the handshake", now);
    return false;
}

bool HelperPipeClient::send(std::span<const InputRecord> records) {
    if (!verified() || records.empty() || records.size() > max_records) return false;
    if (write_all(conn_.get(), encode_frame(records))) return true;
    close();
    return false;
}

}  // namespace quillomare::platform::uia
