#include "core/chunk_buffers.h"

#include <mutex>
#include <new>
#include <utility>

namespace quillomare::core::chunk_buffers {
namespace {

struct Pool {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> free;
};

// Built in place and never destroyed: threads may give back during exit, and a decoder's
// first chunk allocates nothing for it.
Pool& pool() {
    alignas(Pool) static unsigned char storage[sizeof(Pool)];
    static Pool* p = ::new (storage) Pool;
    return *p;
}

}  // namespace

std::vector<std::uint8_t> take_kept() {
    auto& p = pool();
    std::lock_guard lock(p.mutex);
    if (p.free.empty()) return {};
    auto out = std::move(p.free.back());
    p.free.pop_back();
    return out;
}

std::vector<std::uint8_t> take() {
    auto out = take_kept();
    if (out.capacity() == 0) out.reserve(chunk_bytes);
    return out;
}

void give(std::vector<std::uint8_t>&& buffer) {
    if (buffer.capacity() < chunk_bytes || buffer.capacity() > 2 * chunk_bytes) return;
    auto& p = pool();
    std::vector<std::uint8_t> kept_one = std::move(buffer);
    std::lock_guard lock(p.mutex);
    if (p.free.size() >= kept_most) return;  // freed once the lock is let go
    if (p.free.capacity() == 0) p.free.reserve(kept_most);
    p.free.push_back(std::move(kept_one));
}

std::size_t kept() {
    auto& p = pool();
    std::lock_guard lock(p.mutex);
    return p.free.size();
}

}  // namespace quillomare::core::chunk_buffers
