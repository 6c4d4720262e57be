#pragma once
// Counts heap allocations of the whole benchmark program (global operator new replaced).

#include <atomic>

// The replaced operators pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quillomare::bench {
inline std::atomic<std::size_t> g_allocations{0};
inline std::atomic<std::size_t> g_live_bytes{0};
inline std::atomic<std::size_t> g_peak_bytes{0};
}  // namespace quillomare::bench

#define QM_DEFINE_COUNTING_ALLOCATOR                                                           \
    void* operator new(std::size_t n) {                                                        \
        quillomare::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);              \
        auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));        \
        if (!p) throw std::bad_alloc();                                                        \
        *p = n;                                                                                \
        const auto live = quillomare::bench::g_live_bytes.fetch_add(n) + n;                    \
        auto peak = quillomare::bench::g_peak_bytes.load();                                    \
        while (live > peak && !quillomare::bench::g_peak_bytes.compare_exchange_weak(peak, live)) { \
        }                                                                                      \
        return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);                          \
    }                                                                                          \
    void operator delete(void* q) noexcept {                                                   \
        if (!q) return;                                                                        \
        auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - sizeof(std::max_align_t)); \
        quillomare::bench::g_live_bytes.fetch_sub(*p);                                         \
        std::free(p);                                                                          \
    }                                                                                          \
    void operator delete(void* q, std::size_t) noexcept { operator delete(q); }                \
    void* operator new[](std::size_t n) { return operator new(n); }                            \
    void operator delete[](void* q) noexcept { operator delete(q); }                           \
    void operator delete[](void* q, std::size_t) noexcept { operator delete(q); }
