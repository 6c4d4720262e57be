// A client of the administrator-prompt helper in a process of its own, so that a test can
// run it as another user or as another process id.
//   qm-test-uia-client raw <socket> <secret as hex> [times]
//                                                     hello and secret, on `times` connections
//                                                     one after the other (1); prints "ack",
//                                                     "closed" or "connect: <error>" for each
//   qm-test-uia-client client <secret file> <socket> <attempts>
//                                                     the injection thread's client, one
//                                                     attempt a (hand-driven) second; prints
//                                                     its warnings, then "ready N"
// Every run first prints "pid N".

#include "core/clock.h"
#include "core/log.h"
#include "platform/uia/uia_client.h"
#include "platform/uia/uia_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace uia = quillomare::platform::uia;

namespace {

void raw_once(const char* socket_path, const uia::Secret& secret) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path, sizeof addr.sun_path - 1);
    int fd = -1;
    int error = 0;
    // The helper is between two listeners for a moment after each client.
    for (int i = 0; i < 500; ++i) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        error = errno;
        ::close(fd);
        fd = -1;
        if (error != ECONNREFUSED && error != ENOENT) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) {
        std::printf("connect: %s\n", std::strerror(error));
        return;
    }
    const auto hello = uia::encode_hello(secret);
    (void)::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    std::uint8_t b = 0;
    const bool ack = ::poll(&p, 1, 5000) > 0 && ::recv(fd, &b, 1, 0) == 1 && b == uia::ack_byte;
    std::printf("%s\n", ack ? "ack" : "closed");
    ::close(fd);
}

int raw(const char* socket_path, const std::string& hex, int times) {
    uia::Secret secret{};
    for (std::size_t i = 0; i < secret.size() && 2 * i + 1 < hex.size(); ++i)
        secret[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    for (int i = 0; i < times; ++i) raw_once(socket_path, secret);
    return 0;
}

int client(const char* secret_file, const char* socket_path, int attempts) {
    quillomare::core::ManualClock clock;
    quillomare::core::log::Capture capture;
    uia::HelperPipeClient c({secret_file, socket_path, &clock});
    int ready = 0;
    for (int i = 0; i < attempts; ++i) {
        if (c.ready()) ++ready;
        clock.advance(std::chrono::milliseconds(1100));
    }
    for (const auto& e : capture.events())
        if (e.level == quillomare::core::log::Level::warn) std::printf("warn %s\n", e.message.c_str());
    std::printf("ready %d\n", ready);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("pid %d\n", static_cast<int>(::getpid()));
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "raw" && (argc == 4 || argc == 5)) return raw(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 1);
    if (mode == "client" && argc == 5) return client(argv[2], argv[3], std::atoi(argv[4]));
    std::fprintf(stderr, "usage: qm-test-uia-client raw <socket> <hex> [times] | client <secret file> <socket> <attempts>\n");
    return 2;
}
