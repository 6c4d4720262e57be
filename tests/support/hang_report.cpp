// A test process that is still running shortly before CTest's timeout (300 s) writes every
// thread's stack to stderr, so that a hang that shows up once in a loaded run leaves more than
// its test's name behind. CTest then ends it as before.

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

struct HangReport {
    HangReport() {
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer refuses new threads in the child of a process that already had more
        // than one (the crash tests fork and then start one): no watcher thread there.
        return;
#endif
        const char* env = std::getenv("QM_HANG_REPORT_S");
        const long seconds = env ? std::atol(env) : 270;
        if (seconds <= 0) return;
        std::thread([seconds] {
            ::prctl(PR_SET_NAME, "qm-hang-report");
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            std::fprintf(stderr, "\n=== still running after %ld s: the stacks of every thread ===\n", seconds);
            std::fflush(stderr);
            // gdb's output goes to the test's stderr, which CTest keeps.
            const std::string command = "gdb -p " + std::to_string(::getpid()) +
                                        " -batch -nx -ex 'thread apply all bt' 1>&2 </dev/null";
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "(gdb could not be run)\n");
            std::fflush(stderr);
        }).detach();
    }
};

const HangReport hang_report;

}  // namespace
