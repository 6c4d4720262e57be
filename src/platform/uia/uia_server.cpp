#include "platform/uia/uia_server.h"

#include "core/fs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>
#include <vector>

namespace quillomare::platform::uia {

namespace {

using core::fs::Fd;
namespace stdfs = std::filesystem;

// Connections waiting beyond the one being accepted are refused by the kernel.
constexpr int listen_backlog = 4;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// As root the helper hands what it publishes (the secret, the socket) to the session's
// user; otherwise they stay the helper's own.
bool hands_over(uid_t owner) { return ::geteuid() == 0 && owner != 0; }

std::expected<void, std::string> write_secret(const HelperPlaces& places, const Secret& secret, uid_t owner) {
    const auto tmp = places.secret_tmp();
    ::unlink(tmp.c_str());
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400));
    if (!fd) return std::unexpected(fmt::format("writing the secret: {}", errno_text(errno)));
    // Owner-only, for the session's user: nobody else can read what proves a client.
    if (hands_over(owner) && ::fchown(fd.get(), owner, static_cast<gid_t>(-1)) != 0)
        return std::unexpected(fmt::format("writing the secret: {}", errno_text(errno)));
    std::size_t done = 0;
    while (done < secret.size()) {
        const auto n = ::write(fd.get(), secret.data() + done, secret.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(fmt::format("writing the secret: {}", errno_text(n < 0 ? errno : EIO)));
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(fmt::format("writing the secret: {}", errno_text(errno)));
    fd = Fd();
    if (::rename(tmp.c_str(), places.secret().c_str()) != 0)
        return std::unexpected(fmt::format("publishing the secret: {}", errno_text(errno)));
    return {};
}

// A fresh listener on the socket's path. It is bound and listening under a temporary name
// first and then renamed over the path, so a client never finds the path missing or bound
// without a listener. Only the session's user (and root) may connect, as the pipe's access
// list allows; the handshake's checks come on top.
std::expected<Fd, int> listen_once(const stdfs::path& path, uid_t owner) {
    const stdfs::path tmp = path.string() + ".tmp";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (tmp.native().size() >= sizeof addr.sun_path) return std::unexpected(ENAMETOOLONG);
    std::memcpy(addr.sun_path, tmp.c_str(), tmp.native().size() + 1);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno);
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(errno);
    const bool ready = ::chmod(tmp.c_str(), 0600) == 0 &&
                       (!hands_over(owner) || ::lchown(tmp.c_str(), owner, static_cast<gid_t>(-1)) == 0) &&
                       ::listen(fd.get(), listen_backlog) == 0 && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ready) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(e);
    }
    return fd;
}

}  // namespace

void note_strike(StrikeTable& table, std::uint32_t pid, core::MonoTime now) {
    auto [it, fresh] = table.try_emplace(pid, Strike{0, now});
    Strike& s = it->second;
    s.count = (!fresh && now - s.last >= strike_window) ? 1 : s.count + 1;
    s.last = now;
}

bool refused_unread(StrikeTable& table, std::uint32_t pid, core::MonoTime now) {
    if (table.empty()) return false;
    std::erase_if(table, [&](const auto& kv) { return now - kv.second.last >= strike_window; });
    auto it = table.find(pid);
    return it != table.end() && it->second.count >= strike_limit;
}

std::expected<Secret, std::string> system_secret() {
    Secret s{};
    std::size_t done = 0;
    while (done < s.size()) {
        const auto n = ::getrandom(s.data() + done, s.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(fmt::format("getrandom: {}", errno_text(errno)));
        done += static_cast<std::size_t>(n);
    }
    return s;
}

HelperServer::HelperServer(HelperServerConfig config)
    : config_(std::move(config)), log_(config_.places, *config_.clock),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HelperServer::~HelperServer() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void HelperServer::interrupt() {
    interrupted_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

std::expected<void, std::string> HelperServer::start() {
    log_.write(fmt::format("=== uia-helper started (M2 pipe server, session {}) ===", config_.session));
    if (!config_.session_user)
        return std::unexpected(fmt::format("no logged-on user in session {} — refusing to open an unscoped pipe",
                                           config_.session));
    auto secret = config_.draw_secret ? config_.draw_secret() : system_secret();
    if (!secret) return std::unexpected(secret.error());
    secret_ = *secret;
    std::error_code ec;
    stdfs::create_directories(config_.places.helper_dir, ec);
    if (ec) return std::unexpected(fmt::format("creating {}: {}", config_.places.helper_dir.string(), ec.message()));
    if (auto w = write_secret(config_.places, secret_, *config_.session_user); !w) return w;
    log_.write(fmt::format("pipe: scoped to {}, secret published to {}", *config_.session_user,
                           config_.places.secret().string()));
    started_ = true;
    return {};
}

bool HelperServer::read_exact(int fd, std::span<std::uint8_t> out, std::optional<std::chrono::milliseconds> limit) {
    using steady = std::chrono::steady_clock;
    const auto deadline = limit ? steady::now() + *limit : steady::time_point::max();
    std::size_t got = 0;
    while (got < out.size()) {
        int wait = -1;
        if (limit) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
            if (left <= 0) return false;
            wait = static_cast<int>(left);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || interrupted_) return false;
        if (r == 0) continue;  // the deadline is looked at again above
        const auto n = ::recv(fd, out.data() + got, out.size() - got, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void HelperServer::serve_client(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        log_.write(fmt::format("pipe: could not read client pid — SO_PEERCRED: {}", errno_text(errno)));
        return;
    }
    const auto pid = static_cast<std::uint32_t>(cred.pid);
    if (refused_unread(strikes_, pid, config_.clock->now())) return;

    std::array<std::uint8_t, hello_head_size> head{};
    if (!read_exact(fd, head, config_.stage_wait)) {
        log_.write("pipe: client sent no hello in time — dropping client");
        return strike(pid);
    }
    const auto hello = decode_hello_head(head);
    if (hello.magic != hello_magic || hello.version != hello_version) {
        log_.write(fmt::format("pipe: bad hello (magic {:#010x}, version {}) — dropping client", hello.magic,
                               hello.version));
        return strike(pid);
    }
    Secret offered{};
    if (!read_exact(fd, offered, config_.stage_wait)) {
        log_.write("pipe: client sent no secret in time — dropping client");
        return strike(pid);
    }
    if (!same_secret(offered, secret_)) {
        log_.write(fmt::format("pipe: REJECTED pid {} — wrong handshake secret", pid));
        return strike(pid);
    }
    if (cred.uid != *config_.session_user) {
        log_.write(fmt::format("pipe: REJECTED pid {} — caller runs as {}, not {}", pid, cred.uid,
                               *config_.session_user));
        return strike(pid);
    }

    strikes_.erase(pid);
    log_.write(fmt::format("pipe: client pid {} accepted", pid));
    const std::uint8_t ack = ack_byte;
    if (::send(fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        log_.write("pipe: could not ack the hello — dropping client");
        return;
    }

    std::string last_desktop;
    std::vector<std::uint8_t> bytes;
    std::vector<InputRecord> records;
    for (;;) {
        std::array<std::uint8_t, 4> count_bytes{};
        if (!read_exact(fd, count_bytes, std::nullopt)) break;
        const std::uint32_t count = read_u32(count_bytes, 0);
        if (count == 0 || count > max_records) {
            log_.write(fmt::format("pipe: bad frame (count {}) — dropping client", count));
            break;
        }
        bytes.assign(std::size_t{count} * record_size, 0);
        if (!read_exact(fd, bytes, std::nullopt)) break;
        records.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(records[i].data(), bytes.data() + i * record_size, record_size);
        if (!scrub_records(records)) {
            log_.write("pipe: frame carried an unsupported INPUT type — dropping client");
            break;
        }
        const auto desktop = config_.injector->attach_input_desktop();
        if (!desktop) {
            if (last_desktop != blocked_desktop) {
                log_.write("pipe: could not attach to the input desktop");
                last_desktop = blocked_desktop;
            }
            continue;
        }
        if (*desktop != last_desktop) {
            log_.write(fmt::format("pipe: injecting on desktop '{}'", *desktop));
            last_desktop = *desktop;
        }
        config_.injector->inject(records);
    }
    log_.write("pipe: client disconnected");
    config_.injector->release_desktop();
}

std::expected<void, std::string> HelperServer::serve() {
    if (!started_) return std::unexpected(std::string("the helper was not started"));
    const auto& places = config_.places;
    for (;;) {
        if (interrupted_) return {};
        std::error_code ec;
        if (stdfs::exists(places.stop_marker(), ec)) {
            stdfs::remove(places.stop_marker(), ec);
            stdfs::remove(places.secret(), ec);
            stdfs::remove(places.socket(), ec);
            return {};
        }
        auto listener = listen_once(places.socket(), *config_.session_user);
        if (!listener) {
            log_.write("pipe: CreateNamedPipe failed");
            pollfd wake{wake_fd_, POLLIN, 0};
            ::poll(&wake, 1, 1000);
            continue;
        }
        pollfd fds[2] = {{listener->get(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || interrupted_) continue;
        Fd client(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
        *listener = Fd();
        if (!client) continue;
        serve_client(client.get());
    }
}

std::expected<void, std::string> run_helper_server(HelperServerConfig config) {
    HelperServer server(std::move(config));
    if (auto started = server.start(); !started) return started;
    return server.serve();
}

}  // namespace quillomare::platform::uia
