#pragma once
// Notes about the send buffers of session sockets.

namespace quillomare::net::session::sock_bounds {

// Called whenever a connection without a send-buffer bound is set up; says so in the log
// once per process.
void note_unbounded_control();

}  // namespace quillomare::net::session::sock_bounds
