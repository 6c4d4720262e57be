#pragma once
// Stack capture for crash records. Frames are written as signed distances from
// `quillomare_stack_anchor`, a function of our own image, so they do not depend on where
// the image was loaded and can be symbolised later against the same build.

#include "platform/fixed_text.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" void quillomare_stack_anchor() noexcept;

namespace quillomare::platform::stack {

inline constexpr std::size_t max_frames = 48;

// Return addresses of the calling thread, innermost first. Safe in a signal handler once
// `warm_up` has run (the unwinder is loaded lazily on first use).
std::size_t capture(void** out, std::size_t max) noexcept;
void warm_up() noexcept;

// "+0x1a2b" or "-0x40": the distance of `address` from the anchor.
void append_frame_item(FixedText& out, std::uintptr_t address) noexcept;

// The first min(count, 48) frame items separated by blanks.
std::string format_frames(const void* const* addresses, std::size_t count);

// The addresses rendered by the C++ runtime's symboliser, one numbered line each.
std::string symbolic_backtrace(void* const* addresses, std::size_t count);

}  // namespace quillomare::platform::stack
