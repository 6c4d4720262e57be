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
    // "." components and the empty one after a trailing slash name nothing: "/a/./b/" is "/a/b".
    std::vector<std::vector<std::string>> sorted;
    sorted.reserve(paths.size());
    for (const auto& p : paths) {
        auto& components = sorted.emplace_back();
        for (const auto& c : p)
            if (!c.empty() && c != ".") components.push_back(c.native());
    }
    // Component by component, so the order does not depend on separators.
    std::sort(sorted.begin(), sorted.end());

    core::SipHasher13 h;
    h.write_u64_le(sorted.size());
    for (const auto& components : sorted) {
        h.write_u64_le(components.size());
        for (const auto& component : components) h.write(component).write_u8(0xff);
    }
    return h.finish();
}

}  // namespace quillomare::app::clipboard_sync
