#pragma once
// Records heap allocations made by the current thread while a probe is active (the test
// binary replaces the global operator new to feed it).

#include <cstddef>

namespace quillomare::test {

struct AllocStats {
    std::size_t count = 0;
    std::size_t largest = 0;
    std::size_t total = 0;
};

class AllocProbe {
public:
    AllocProbe();
    ~AllocProbe();
    AllocStats stats() const;
};

}  // namespace quillomare::test
