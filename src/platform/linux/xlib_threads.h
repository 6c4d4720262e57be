#pragma once
// Xlib must be told it is used from several threads before any thread calls it: the toolkit
// opens its own Xlib display on the main thread while the program's X threads start, and an
// XInitThreads racing either of them corrupts Xlib's state.

namespace quillomare::platform::linux {

// Idempotent; call it first in main, before any thread starts. Connection::open calls it too.
void prepare_xlib_for_threads();

}  // namespace quillomare::platform::linux
