#include "platform/video/annexb.h"

namespace quillomare::platform::video::annexb {

void split_nal_units(std::span<const std::uint8_t> bytes, std::vector<Unit>& units) {
    units.clear();
    const std::uint8_t* b = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t data = 0;  // start of the current unit's data
    bool in_unit = false;
    auto close = [&](std::size_t end) {
        if (in_unit && end > data) units.push_back(bytes.subspan(data, end - data));
    };
    std::size_t k = 0;
    while (k + 3 <= n) {
        if (b[k + 2] > 1) {
            k += 3;  // no start code can begin at k, k + 1 or k + 2 before this byte's successor
            continue;
        }
        if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1) {
            close(k);
            data = k + 3;
            in_unit = true;
            k = data;
        } else if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 0 && k + 3 < n && b[k + 3] == 1) {
            close(k);
            data = k + 4;
            in_unit = true;
            k = data;
        } else {
            ++k;
        }
    }
    close(n);
}

std::vector<Unit> split_nal_units(std::span<const std::uint8_t> bytes) {
    std::vector<Unit> units;
    split_nal_units(bytes, units);
    return units;
}

}  // namespace quillomare::platform::video::annexb
