#pragma once
// The X11 CLIPBOARD backend: our own selection owner on a thread and connection of its
// own (TARGETS, TIMESTAMP, MULTIPLE, text, image/png, file lists, INCR for large
// replies), and a reader on a second connection for the calling thread. PRIMARY is
// never read or written.

#include "platform/clipboard.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace quillomare::platform::linux {

struct X11ClipboardLimits {
    std::uint64_t max_bytes = 256ull << 20;       // text or PNG read from another program
    std::uint64_t max_rgba_bytes = 64ull << 20;   // a decoded picture
    std::chrono::milliseconds conversion_wait{1000};  // per reply and per INCR piece
    std::size_t incr_above = 256 * 1024;          // replies larger than this go by INCR
};

// Opens both connections to `display` (DISPLAY when empty) and starts the owner thread.
std::expected<std::unique_ptr<clipboard::ClipboardBackend>, std::string> make_x11_clipboard(
    const std::string& display, X11ClipboardLimits limits = {});

}  // namespace quillomare::platform::linux
