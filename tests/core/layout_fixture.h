#pragma once
// Small arrangements for the geometry tests: screens named by one-byte UUIDs, so that map
// order is the order of the numbers.

#include <cmath>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <utility>

#include "core/layout.h"
#include "core/place.h"
#include "core/uuid.h"

namespace quillomare::core {

inline void PrintTo(const Place& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ", " << p.w << ", " << p.h << ")";
}
inline void PrintTo(const Uuid& u, std::ostream* os) { *os << "#" << int(u.bytes[15]); }

namespace layout {
inline void PrintTo(const SideSpan& s, std::ostream* os) {
    *os << "{#" << int(s.uuid.bytes[15]) << " " << s.from << ".." << s.to << "}";
}
inline void PrintTo(const OpenSpan& s, std::ostream* os) {
    *os << "{side " << int(s.side) << " at " << s.across << ": " << s.from << ".." << s.to << "}";
}
inline void PrintTo(const Interval& i, std::ostream* os) { *os << "(" << i.from << ", " << i.to << ")"; }
}  // namespace layout

namespace layout_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

inline Uuid id(int n) {
    Uuid u;
    u.bytes[15] = static_cast<std::uint8_t>(n);
    return u;
}

inline Place hd(double x, double y) { return Place{x, y, 1920, 1080}; }

inline Layout arrangement(std::initializer_list<std::pair<int, Place>> places) {
    Layout l;
    for (const auto& [n, p] : places) l.places[id(n)] = p;
    return l;
}

inline bool is_finite(const Place& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.w) && std::isfinite(p.h);
}

}  // namespace layout_test
}  // namespace quillomare::core
