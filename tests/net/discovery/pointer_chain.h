#pragma once
// Crafted mDNS datagrams whose names are chains of compression pointers (tests and benches).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillomare::net::discovery::mdns::crafted {

// Questions whose names are one pointer each: question 0 is "a", question i (1 ≤ i ≤ depth)
// points at the name of question i-1, so it is read through i pointers. `fanout` more
// questions point at question `depth`'s name. Without caps, reading the chain costs the
// square of its length.
inline std::vector<std::uint8_t> pointer_chain(std::size_t depth, std::size_t fanout = 0) {
    const std::size_t count = 1 + depth + fanout;
    std::vector<std::uint8_t> d{0, 0, 0, 0, static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count),
                                0, 0, 0, 0, 0, 0};
    auto type_and_class = [&] { d.insert(d.end(), {0, 1, 0, 1}); };
    auto pointer_to = [&](std::size_t at) {
        d.push_back(static_cast<std::uint8_t>(0xC0 | (at >> 8)));
        d.push_back(static_cast<std::uint8_t>(at));
    };
    std::size_t previous = d.size();
    d.insert(d.end(), {1, 'a', 0});
    type_and_class();
    for (std::size_t i = 0; i < depth; ++i) {
        const std::size_t here = d.size();
        pointer_to(previous);
        type_and_class();
        previous = here;
    }
    for (std::size_t i = 0; i < fanout; ++i) {
        pointer_to(previous);
        type_and_class();
    }
    return d;
}

}  // namespace quillomare::net::discovery::mdns::crafted
