/*
 * Keeps process-wide heap figures in atomics that code in any translation unit can read. One macro
 * replaces operator new and delete, recording the call count, the live bytes and their peak. The
 * other puts counting wrappers over the malloc family, and these record only large requests before
 * handing them to glibc. Including the header replaces nothing: a program has to expand a macro at
 * global scope, in exactly one source file, because the macros define ordinary non-inline
 * functions.
 */
#pragma once
// Counts heap allocations of the whole benchmark program (global operator new replaced).

#include <atomic>

// The replaced operators pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quillomare::bench {
// Counts calls, not bytes, and does not go down when memory is freed. To measure a stretch of
// code, take the difference of two readings.
inline std::atomic<std::size_t> g_allocations{0};
// Sums the sizes callers asked for. The header placed in front of each block and malloc's own
// overhead are not included.
inline std::atomic<std::size_t> g_live_bytes{0};
inline std::atomic<std::size_t> g_peak_bytes{0};
}  // namespace quillomare::bench

// Each block starts with a header the size of max_align_t that holds the requested size, because a
// plain delete is not told it. Using that full size keeps the returned pointer aligned. With a
// 16-byte max_align_t, new of 100 bytes mallocs 116, stores 100 and returns the address 16 bytes
// in; delete steps back 16 and subtracts 100. The loop raises the peak only while this thread's
// live total is higher, and a failed exchange reloads peak. The array and sized forms forward
// here, so each block is counted once.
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

// Counts allocations of `kLargeAllocation` bytes or more made anywhere in the program, the
// C libraries' (libavcodec's av_malloc, for one) as well as operator new's: the malloc family
// is replaced by counting wrappers around glibc's own allocator.
#include <cerrno>

namespace quillomare::bench {
// The limit is inclusive: a request of 524288 bytes counts, one of 524287 does not.
inline constexpr std::size_t kLargeAllocation = 512 * 1024;
inline std::atomic<std::size_t> g_large_allocations{0};
// Runs inside malloc itself, so it must not allocate; it does no more than compare and bump an
// atomic.
inline void note_allocation(std::size_t n) {
    if (n >= kLargeAllocation) g_large_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace quillomare::bench

// These are glibc's internal entry points. The wrappers must call them, since calling malloc from
// the replaced malloc would recurse without end.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);

// free is not replaced, as the blocks still come from glibc's allocator. A realloc is judged by
// its new size, so a large buffer that is resized counts again at each step. aligned_alloc and
// posix_memalign go through memalign and therefore count once. posix_memalign returns its error
// code and leaves *out alone on failure; an alignment of 24 is refused because 24 & 23 is 16, not
// zero.
#define QM_DEFINE_LARGE_ALLOCATION_COUNTER                                                           \
    extern "C" void* malloc(std::size_t n) noexcept {                                                \
        quillomare::bench::note_allocation(n);                                                       \
        return __libc_malloc(n);                                                                     \
    }                                                                                                \
    extern "C" void* calloc(std::size_t a, std::size_t b) noexcept {                                 \
        quillomare::bench::note_allocation(a * b);                                                   \
        return __libc_calloc(a, b);                                                                  \
    }                                                                                                \
    extern "C" void* realloc(void* p, std::size_t n) noexcept {                                      \
        quillomare::bench::note_allocation(n);                                                       \
        return __libc_realloc(p, n);                                                                 \
    }                                                                                                \
    extern "C" void* memalign(std::size_t a, std::size_t n) noexcept {                               \
        quillomare::bench::note_allocation(n);                                                       \
        return __libc_memalign(a, n);                                                                \
    }                                                                                                \
    extern "C" void* aligned_alloc(std::size_t a, std::size_t n) noexcept { return memalign(a, n); } \
    extern "C" int posix_memalign(void** out, std::size_t a, std::size_t n) noexcept {               \
        if (a < sizeof(void*) || (a & (a - 1)) != 0) return EINVAL;                                  \
        void* p = memalign(a, n);                                                                    \
        if (p == nullptr) return ENOMEM;                                                             \
        *out = p;                                                                                    \
        return 0;                                                                                    \
    }
