#include "core/protocol/alloc_probe.h"

#include <cstdlib>
#include <new>

namespace quillomare::test {
namespace {
thread_local bool t_active = false;
thread_local AllocStats t_stats;
}  // namespace

AllocProbe::AllocProbe() {
    t_stats = {};
    t_active = true;
}
AllocProbe::~AllocProbe() { t_active = false; }
AllocStats AllocProbe::stats() const { return t_stats; }

}  // namespace quillomare::test

namespace {
void record(std::size_t n) {
    using quillomare::test::t_active;
    using quillomare::test::t_stats;
    if (!t_active) return;
    ++t_stats.count;
    t_stats.total += n;
    if (n > t_stats.largest) t_stats.largest = n;
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns operator new; it reports every allocation to a hook instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                          void (*)(const volatile void*));
namespace {
void on_malloc(const volatile void*, std::size_t n) { record(n); }
void on_free(const volatile void*) {}
const int kHooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace
#else
void* operator new(std::size_t n) {
    record(n);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
