#pragma once
// Fingerprints of clipboard contents. Peers compare them, so the text and image forms
// are fixed: SipHash-1-3 with both keys zero over the layouts below.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace quillomare::app::clipboard_sync {

// The UTF-8 bytes followed by one 0xFF byte.
std::uint64_t hash_text(std::string_view text);

// Width (u32 LE), height (u32 LE), the number of pixel bytes (u64 LE), the pixel bytes.
std::uint64_t hash_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

// The same value for the same set of copied paths, in whatever order they are given:
// the paths are sorted, then their count (u64 LE) and, per path, its number of
// components (u64 LE) and each component's bytes followed by 0xFF.
std::uint64_t hash_selection(std::span<const std::filesystem::path> paths);

}  // namespace quillomare::app::clipboard_sync
