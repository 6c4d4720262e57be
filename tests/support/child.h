#pragma once
// Running a piece of a test in a child process of its own, for what must not happen in the
// test's process (a crash, handlers installed once per process).

#include <sys/wait.h>
#include <unistd.h>

namespace quillomare::testing {

// Runs `body` in a forked child that then exits with 0; the child's wait status.
template <class F>
int in_child(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace quillomare::testing
