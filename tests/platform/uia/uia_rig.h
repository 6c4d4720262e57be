#pragma once
// A helper server on a socket in a temporary folder, run in a thread of the test, and the
// raw-socket clients the tests talk to it with.

#include "app/temp_dir.h"
#include "core/clock.h"
#include "core/fs.h"
#include "platform/sim/uia.h"
#include "platform/uia/uia_server.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillomare::testing::uia_rig {

namespace uia = platform::uia;
using core::fs::Fd;

inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

inline uia::Secret test_secret(std::uint8_t seed = 0x5A) {
    uia::Secret s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(seed + i * 7);
    return s;
}

// The helper log's texts, without their time stamps.
inline std::vector<std::string> log_texts(const uia::HelperPlaces& places) {
    std::vector<std::string> out;
    for (const auto& line : lines_of(slurp(places.log()))) {
        const auto blank = line.find(' ');
        out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return out;
}

inline std::size_t count_of(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

inline sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

// One connect of `fd` to `path`: 0, or the errno.
inline int connect_once(const Fd& fd, const std::filesystem::path& path) {
    const auto addr = address_of(path);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
}

// A socket bound to `path`; listening when asked (else a stale socket nobody accepts on).
inline Fd bound_socket(const std::filesystem::path& path, bool listening) {
    const auto addr = address_of(path);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
    if (listening) {
        EXPECT_EQ(::listen(fd.get(), 4), 0);
    }
    return fd;
}

// Connects, trying again while the server is between two listeners (at most 5 s).
inline std::optional<Fd> connect_to(const std::filesystem::path& socket_path) {
    std::optional<Fd> out;
    wait_until(
        [&] {
            Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (connect_once(fd, socket_path) != 0) return false;
            out = std::move(fd);
            return true;
        },
        std::chrono::seconds(5));
    return out;
}

inline void send_bytes(const Fd& fd, std::span<const std::uint8_t> bytes) {
    ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// The server's first byte, or none when it closed the connection (or said nothing in 5 s).
inline std::optional<std::uint8_t> reply_of(const Fd& fd) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
    std::uint8_t b = 0;
    return ::recv(fd.get(), &b, 1, 0) == 1 ? std::optional(b) : std::nullopt;
}

// Whether the server closed the connection within 5 s.
inline bool closed_by_server(const Fd& fd) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    std::uint8_t b = 0;
    return ::recv(fd.get(), &b, 1, MSG_DONTWAIT) <= 0;
}

inline std::string hex_of(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

inline const std::string& client_tool() {
    static const std::string path = std::string(QM_TEST_TOOLS_DIR) + "/qm-test-uia-client";
    return path;
}

// The prefix that runs a program as `uid` (root can).
inline std::string as_user(uid_t uid) {
    return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) + " --clear-groups ";
}
inline constexpr uid_t nobody = 65534;
inline const std::string as_nobody = as_user(nobody);

// Runs the client tool (after `prefix`, e.g. `as_nobody`) and returns what it printed.
inline std::vector<std::string> run_tool(const std::string& prefix, const std::string& args) {
    const std::string command = prefix + client_tool() + " " + args + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return {};
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
    ::pclose(p);
    return lines_of(text);
}

// Whether this process can run a program as uid 65534 (it must be root, and the tool must
// be reachable by that user).
inline std::optional<std::string> cannot_run_as_nobody() {
    if (::geteuid() != 0) return "a client of another user needs a test run as root";
    const auto out = run_tool(as_nobody, "");
    if (std::none_of(out.begin(), out.end(), [](const std::string& l) { return l.starts_with("pid "); }))
        return "uid 65534 cannot run " + client_tool();
    return std::nullopt;
}

class ServerRig {
public:
    explicit ServerRig(std::optional<uid_t> session_user = ::geteuid()) {
        // Reachable by a client of another user: the access check is the server's own.
        ::chmod(dir_.path().c_str(), 0755);
        places = {dir_.path() / "helper", dir_.path() / "data"};
        uia::HelperServerConfig config;
        config.places = places;
        config.session = 1;
        config.session_user = session_user;
        config.injector = &injector;
        config.clock = &clock;
        config.draw_secret = [s = secret] { return s; };
        server_ = std::make_unique<uia::HelperServer>(std::move(config));
    }
    ~ServerRig() { stop(); }

    std::expected<void, std::string> start_only() { return server_->start(); }
    std::expected<void, std::string> serve_only() { return server_->serve(); }

    // Starts the server and its loop in a thread.
    void run() {
        auto started = server_->start();
        ASSERT_TRUE(started) << started.error();
        thread_ = std::thread([this] {
            result_ = server_->serve();
            done_ = true;
        });
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(places.socket()); }));
    }
    void stop() {
        if (!thread_.joinable()) return;
        server_->interrupt();
        thread_.join();
    }
    bool done() const { return done_.load(); }
    const std::expected<void, std::string>& result() const { return result_; }

    std::vector<std::string> log() const { return log_texts(places); }
    bool wait_log(const std::string& text, std::size_t count = 1) const {
        return wait_until([&] { return count_of(log(), text) >= count; });
    }

    // A client through the whole handshake; none when it got no acknowledgement.
    std::optional<Fd> accepted_client() {
        auto fd = connect_to(places.socket());
        if (!fd) return std::nullopt;
        const auto hello = uia::encode_hello(secret);
        send_bytes(*fd, hello);
        if (reply_of(*fd) != uia::ack_byte) return std::nullopt;
        return fd;
    }

    uia::Secret secret = test_secret();
    core::ManualClock clock;
    platform::sim::HelperInjector injector;
    uia::HelperPlaces places;

private:
    TempDir dir_;
    std::unique_ptr<uia::HelperServer> server_;
    std::thread thread_;
    std::expected<void, std::string> result_;
    std::atomic<bool> done_{false};
};

}  // namespace quillomare::testing::uia_rig
