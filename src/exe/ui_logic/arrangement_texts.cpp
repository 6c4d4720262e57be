/*
 * Builds the arrangement editor's texts from plain numbers and strings, with sizes going through
 * one rounding helper so that tile and detail line agree.
 */
#include "exe/ui_logic/arrangement_texts.h"

#include <fmt/format.h>

#include <cmath>

namespace quillomare::exe::ui_logic {

std::string whole_pixels(double v) {
    if (!std::isfinite(v)) return "0";
    // Rounding first matters, since the format alone takes halves to even: 2.5 would read "2"
    // instead of "3".
    return fmt::format("{:.0f}", std::round(v) + 0.0);  // halves away from zero; no "-0"
}

std::string tile_caption(double w, double h, bool this_computer) {
    auto size = whole_pixels(w) + " × " + whole_pixels(h);
    return this_computer ? "This computer  ·  " + size : size;
}

std::string detail_line(std::string_view os, double w, double h, bool reachable) {
    // Passing false keeps the "This computer" prefix out, even when the line describes this
    // computer.
    auto line = std::string(os) + "  ·  " + tile_caption(w, h, false);
    if (!reachable) line += "  ·  unreachable — no path from this computer";
    return line;
}

std::string arrangement_subtitle(int connected) {
    if (connected <= 0) return "Drag your computers into the shape of your desk.";
    if (connected == 1) return "Shared with 1 connected computer — arrange once, everywhere.";
    return fmt::format("Shared with {} connected computers — arrange once, everywhere.", connected);
}

std::string unreachable_warning(int count) {
    // Zero or a negative count gives an empty string, so the caller needs no separate test.
    if (count <= 0) return {};
    if (count == 1) return "1 computer is placed where the cursor can't reach it — Auto-arrange fixes this.";
    return fmt::format("{} computers are placed where the cursor can't reach them — Auto-arrange fixes this.", count);
}

}  // namespace quillomare::exe::ui_logic
