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

using quillomare::test::t_active;
using quillomare::test::t_stats;

void* operator new(std::size_t n) {
    if (t_active) {
        ++t_stats.count;
        t_stats.total += n;
        if (n > t_stats.largest) t_stats.largest = n;
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
