#pragma once
// Names of the program's own threads. The kernel keeps at most 15 bytes of a name, so the
// full name stays in a thread-local for crash records, and the kernel gets a short form
// for ps, top and debuggers.

#include <string>
#include <string_view>

namespace quillomare::platform::thread_name {

// The kernel's form of a name: itself when it fits in 15 bytes, else "quillomare-" becomes
// "qm-" and the result is cut at 15 bytes.
std::string kernel_name(std::string_view full);

// Names the calling thread.
void set(std::string_view full);

// The full name the calling thread was given with `set`; empty when it was given none.
const std::string& current();

}  // namespace quillomare::platform::thread_name
