#include "exe/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace quillomare::exe::stop_signals {

namespace {

int pipe_fds[2] = {-1, -1};

void on_signal(int) {
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] auto n = ::write(pipe_fds[1], &byte, 1);
    errno = saved;
}

}  // namespace

int install() {
    static std::once_flag once;
    std::call_once(once, [] {
        ignore_sigpipe();
        if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            pipe_fds[0] = pipe_fds[1] = -1;
            return;
        }
        struct sigaction action{};
        action.sa_handler = &on_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    });
    return pipe_fds[0];
}

bool take_request(int read_fd) {
    bool any = false;
    char buf[16];
    while (::read(read_fd, buf, sizeof buf) > 0) any = true;
    return any;
}

bool pending(int read_fd) {
    if (read_fd < 0) return false;
    pollfd p{read_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace quillomare::exe::stop_signals
