#pragma once
// Starting other programs: always with an argument vector (never a shell string), every
// descriptor above 2 closed in the child (sockets and listeners are not inherited), and,
// for programs that may outlive us, in a session of their own.

#include <expected>
#include <span>
#include <string>
#include <sys/types.h>

namespace quillomare::platform::child_process {

// `argv[0]` is looked up on PATH. The error is a display text.
std::expected<pid_t, std::string> spawn(std::span<const std::string> argv, bool own_session);

// Spawns, then waits for the child: its exit status, or 128 + the signal that ended it.
std::expected<int, std::string> run(std::span<const std::string> argv, bool own_session);

}  // namespace quillomare::platform::child_process
