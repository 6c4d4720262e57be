#include "platform/thread_name.h"

#include <pthread.h>

namespace quillomare::platform::thread_name {

namespace {
thread_local std::string full_thread_name;
}

std::string kernel_name(std::string_view full) {
    constexpr std::size_t limit = 15;
    constexpr std::string_view prefix = "quillomare-";
    std::string out(full);
    if (out.size() <= limit) return out;
    if (full.starts_with(prefix)) out = "qm-" + std::string(full.substr(prefix.size()));
    if (out.size() > limit) out.resize(limit);
    return out;
}

void set(std::string_view full) {
    full_thread_name = std::string(full);
    ::pthread_setname_np(::pthread_self(), kernel_name(full).c_str());
}

const std::string& current() { return full_thread_name; }

}  // namespace quillomare::platform::thread_name
