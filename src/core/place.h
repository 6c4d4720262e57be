#pragma once
// The shared arrangement of screens: one rectangle per placed device.

#include <cstdint>
#include <map>

#include "core/uuid.h"

namespace quillomare::core {

// A rectangle in pixels of the arrangement's space, y growing downwards.
struct Place {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    friend bool operator==(const Place&, const Place&) = default;
};

struct Layout {
    std::uint64_t revision = 0;
    Uuid edited_by{};
    // Ascending by the UUID's bytes, which is also the order of the lower-case texts.
    std::map<Uuid, Place> places;
    friend bool operator==(const Layout&, const Layout&) = default;
};

}  // namespace quillomare::core
