#pragma once
// Notes about the send buffers of session sockets.

#include <atomic>

namespace quillomare::net::session::sock_bounds {

// Called whenever a connection without a send-buffer bound is set up; says so in the log
// once per process.
void note_unbounded_control();
// The same with the flag that remembers the note given (tests pass one of their own).
void note_unbounded_control(std::atomic<bool>& noted);

}  // namespace quillomare::net::session::sock_bounds
