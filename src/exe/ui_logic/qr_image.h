#pragma once
// The web bridge's address as a QR code picture: the smallest version that holds the text
// at error correction M, raised to H or Q where that version still holds it; 6 pixels a
// module and a quiet zone of 3 modules, black on white, RGBA.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillomare::exe::ui_logic {

struct QrImage {
    int version = 0;  // 1..40; 0 for no image
    int side = 0;     // pixels; modules × 6 + 36
    std::vector<std::uint8_t> rgba;  // side × side × 4

    bool empty() const { return side == 0; }
};

inline constexpr int qr_module_pixels = 6;
inline constexpr int qr_quiet_modules = 3;

// Empty for an empty text and for a text too long for version 40.
QrImage qr_image(std::string_view text);

}  // namespace quillomare::exe::ui_logic
