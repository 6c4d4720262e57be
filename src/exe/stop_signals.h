#pragma once
// SIGTERM and SIGINT end the program the way Quit does: the handler only writes a byte to
// a pipe, and the UI thread, watching the pipe, ends the event loop.
// SIGPIPE is ignored.

#include <csignal>

namespace quillomare::exe::stop_signals {

// A socket, pipe or X server whose far end closed answers writes with EPIPE; the signal
// would end the program instead (writing a report into a curl that died, say). Called
// first thing, before any child is started; children start with it at its default.
inline void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

// Installs the handlers once; returns the pipe's read end (-1 when it could not be made).
int install();

// Drains the pipe; true when a stop was asked for.
bool take_request(int read_fd);

// True when a stop was asked for and not yet taken; leaves it in the pipe.
bool pending(int read_fd);

}  // namespace quillomare::exe::stop_signals
