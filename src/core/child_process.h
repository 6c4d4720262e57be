#pragma once
// Starting other programs, the one way the whole program does it: an argument vector, never
// a shell string; every descriptor above 2 closed in the child (asio opens its sockets
// without close-on-exec, so a child would otherwise hold our listeners and sessions open);
// signals at their defaults and none blocked; and, for a program that may outlive us, a
// session of its own. What a child prints is collected up to a cap and a child that runs
// past its deadline is killed, so no child can stall or flood its caller.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::core::child_process {

struct Command {
    // argv[0] is looked up on PATH.
    std::vector<std::string> argv;
    // "NAME=value" entries laid over the inherited environment.
    std::vector<std::string> env;
    // Written to standard input, which is then closed; none: standard input is /dev/null.
    std::optional<std::string> input;
    // Standard output and error are collected; otherwise both go to /dev/null.
    bool capture = false;
    // A child that writes more than this to standard output is killed (OutputTooLarge).
    std::size_t out_limit = std::size_t{1} << 20;
    // Standard error beyond this is read and dropped.
    std::size_t err_limit = std::size_t{64} << 10;
    // A child still running after this long is killed (Deadline).
    std::optional<std::chrono::milliseconds> deadline;
    // In a session of its own (setsid): for programs that outlive us.
    bool own_session = false;
};

struct Finished {
    int status = 0;  // the exit status, or 128 + the signal that ended the child
    std::string out;
    std::string err;
};

enum class Failure : std::uint8_t {
    Start,           // the program could not be started
    Input,           // standard input could not be written
    Wait,            // the child could not be watched or waited for
    OutputTooLarge,  // it printed more than `out_limit`; it was killed
    Deadline,        // it ran past `deadline`; it was killed
};

struct Error {
    Failure kind = Failure::Start;
    std::string text;  // the system's error text, or what the child did
};

// Starts the command, feeds its input, collects its output and waits for it to end. Every
// failure after the start has killed and reaped the child.
std::expected<Finished, Error> run(const Command& command);

// Starts the command without waiting (standard streams on /dev/null, `input`, `capture`
// and `deadline` unused); a thread named "reap-child" waits for it, so it never lingers as
// a zombie. The process id is for logs and tests only: once the child ends it may be reused.
std::expected<pid_t, Error> start_detached(const Command& command);

}  // namespace quillomare::core::child_process
