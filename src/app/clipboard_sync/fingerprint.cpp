#include "app/clipboard_sync/fingerprint.h"

#include "core/siphash.h"

#include <algorithm>
#include <vector>

namespace quillomare::app::clipboard_sync {

std::uint64_t hash_text(std::string_view text) {
    return core::SipHasher13().write(text).write_u8(0xff).finish();
}

std::uint64_t hash_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
    return core::SipHasher13()
        .write_u32_le(width)
        .write_u32_le(height)
        .write_u64_le(pixels.size())
        .write(pixels)
        .finish();
}

std::uint64_t hash_selection(std::span<const std::filesystem::path> paths) {
    std::vector<const std::filesystem::path*> sorted;
    sorted.reserve(paths.size());
    for (const auto& p : paths) sorted.push_back(&p);
    // path comparison is component-wise, so the order does not depend on separators.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return *a < *b; });

    core::SipHasher13 h;
    h.write_u64_le(sorted.size());
    for (const auto* p : sorted) {
        std::uint64_t components = 0;
        for (auto it = p->begin(); it != p->end(); ++it) ++components;
        h.write_u64_le(components);
        for (const auto& component : *p) h.write(component.native()).write_u8(0xff);
    }
    return h.finish();
}

}  // namespace quillomare::app::clipboard_sync
