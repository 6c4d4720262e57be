#pragma once
// SIGTERM and SIGINT end the program the way Quit does: the handler only writes a byte to
// a pipe, and the UI thread, watching the pipe, ends the event loop. SIGPIPE is ignored.

namespace quillomare::exe::stop_signals {

// Installs the handlers once; returns the pipe's read end (-1 when it could not be made).
int install();

// Drains the pipe; true when a stop was asked for.
bool take_request(int read_fd);

}  // namespace quillomare::exe::stop_signals
