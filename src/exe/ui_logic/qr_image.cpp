#include "exe/ui_logic/qr_image.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace quillomare::exe::ui_logic {

namespace {

struct Free {
    void operator()(QRcode* c) const { QRcode_free(c); }
};
using Code = std::unique_ptr<QRcode, Free>;

Code encode(const std::string& text, int version, QRecLevel level) {
    // Case-sensitive, with numeric and alphanumeric runs picked out of the text.
    return Code(QRcode_encodeString(text.c_str(), version, level, QR_MODE_8, 1));
}

}  // namespace

QrImage qr_image(std::string_view text) {
    // The library reads a C string: a text with a NUL inside cannot be encoded whole.
    if (text.empty() || text.find('\0') != std::string_view::npos) return {};
    const std::string s(text);
    Code code = encode(s, 0, QR_ECLEVEL_M);
    if (!code) return {};
    const int version = code->version;
    // A higher level in the same version, when it still fits (the library would otherwise
    // pick a larger version by itself).
    for (QRecLevel level : {QR_ECLEVEL_H, QR_ECLEVEL_Q}) {
        if (Code better = encode(s, version, level); better && better->version == version) {
            code = std::move(better);
            break;
        }
    }

    const int modules = code->width;
    QrImage img;
    img.version = version;
    img.side = modules * qr_module_pixels + 2 * qr_quiet_modules * qr_module_pixels;
    img.rgba.assign(static_cast<std::size_t>(img.side) * img.side * 4, 255);
    const int offset = qr_quiet_modules * qr_module_pixels;
    for (int my = 0; my < modules; ++my) {
        for (int mx = 0; mx < modules; ++mx) {
            if ((code->data[my * modules + mx] & 1) == 0) continue;
            for (int py = 0; py < qr_module_pixels; ++py) {
                auto* row = img.rgba.data() +
                            (static_cast<std::size_t>(offset + my * qr_module_pixels + py) * img.side + offset +
                             mx * qr_module_pixels) * 4;
                for (int px = 0; px < qr_module_pixels; ++px) {
                    row[px * 4 + 0] = 0;
                    row[px * 4 + 1] = 0;
                    row[px * 4 + 2] = 0;
                }
            }
        }
    }
    return img;
}

}  // namespace quillomare::exe::ui_logic
