#pragma once
// PNG in and out of 8-bit RGBA, with limits: a decode never allocates more than the
// caller allows, whatever the header claims.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillomare::platform::png {

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    bool was_rgba8 = false;  // the file itself is 8-bit RGBA, not interlaced
};

struct Size {
    std::uint32_t width = 0, height = 0;
};
// The picture's size from its header, without decoding it; none when it is no PNG.
std::optional<Size> size_of(std::span<const std::uint8_t> png);

// Any PNG, converted to 8-bit RGBA; refused when width × height × 4 exceeds max_rgba_bytes.
std::expected<Decoded, std::string> decode_to_rgba(std::span<const std::uint8_t> png, std::uint64_t max_rgba_bytes);

// Only a PNG that already is 8-bit RGBA (the form peers send).
std::expected<Decoded, std::string> decode_rgba8(std::span<const std::uint8_t> png, std::uint64_t max_rgba_bytes);

// 8-bit RGBA at a fast compression level.
std::expected<std::vector<std::uint8_t>, std::string> encode_rgba(std::uint32_t width, std::uint32_t height,
                                                                   std::span<const std::uint8_t> rgba);

}  // namespace quillomare::platform::png
