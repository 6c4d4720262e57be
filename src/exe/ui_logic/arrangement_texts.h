#pragma once
// Texts of the arrangement editor: tile captions, the selected computer's detail line, the
// page's subtitle and the unreachable warning.

#include <string>
#include <string_view>

namespace quillomare::exe::ui_logic {

// Whole pixels, halves away from zero; a size that is not finite reads "0".
std::string whole_pixels(double v);
// "This computer  ·  W × H" for this computer, else "W × H".
std::string tile_caption(double w, double h, bool this_computer);
// "{os}  ·  W × H", with "  ·  unreachable — no path from this computer" when not reachable.
std::string detail_line(std::string_view os, double w, double h, bool reachable);
std::string arrangement_subtitle(int connected);
// Empty for 0.
std::string unreachable_warning(int count);

}  // namespace quillomare::exe::ui_logic
