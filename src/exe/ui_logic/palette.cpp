/*
 * Picks colours from state words and fills the roles of the light or dark scheme. The word maps
 * compare exactly, case included, and a word they do not know falls through to the last return
 * instead of failing. Their results come from the constants that both schemes share, so they need
 * no scheme argument.
 */
#include "exe/ui_logic/palette.h"

namespace quillomare::exe::ui_logic::palette {

Rgba device_state_colour(std::string_view link_state) {
    if (link_state == "connected") return connected;
    if (link_state == "offline") return offline;
    if (link_state == "discovered") return discovered;
    return attention;
}

// Unlike in device_state_colour, "discovered" has no branch here and comes out as attention.
Rgba tile_state_colour(std::string_view link_state) {
    if (link_state == "connected") return connected;
    if (link_state == "offline") return offline;
    return attention;
}

Rgba setup_step_colour(std::string_view step_state) {
    if (step_state == "ready") return connected;
    if (step_state == "needs-action") return attention;
    return active;
}

Rgba transfer_fill_colour(std::string_view state) {
    if (state == "failed") return transfer_window_failed;
    if (state == "done" || state == "landed") return transfer_window_done;
    return transfer_window_action;
}

SchemeColours scheme_colours(bool dark) {
    SchemeColours c;
    // The dark scheme's text is opaque white, the light one's is black at alpha 230, about 90%, so
    // it blends slightly with its background.
    const Rgba fg = dark ? rgb(0xFFFFFF) : rgb(0x000000, 230);
    c.window_text = c.text = c.button_text = c.tool_tip_text = fg;
    c.bright_text = dark ? rgb(0x000000) : rgb(0xFFFFFF);
    c.window = dark ? rgb(0x1C1C1C) : rgb(0xFAFAFA);
    c.base = dark ? rgb(0x262626) : rgb(0xFFFFFF);
    // The control background: buttons, cards, the canvas.
    c.alternate_base = c.button = dark ? rgb(0x2C2C2C) : rgb(0xF0F0F0);
    c.tool_tip_base = dark ? rgb(0x2B2B2B) : rgb(0xFFFFFF);
    c.light = dark ? rgb(0x3C3C3C) : rgb(0xFFFFFF);
    c.midlight = dark ? rgb(0x343434) : rgb(0xE3E3E3);
    c.mid = dark ? rgb(0x4A4A4A) : rgb(0xB8B8B8);
    c.dark = dark ? rgb(0x1A1A1A) : rgb(0x9F9F9F);
    c.shadow = dark ? rgb(0x000000) : rgb(0x767676);
    c.highlight = c.link = dark ? rgb(0x60CDFF) : rgb(0x005FB8);
    c.highlighted_text = dark ? rgb(0x000000) : rgb(0xFFFFFF);
    c.placeholder_text = dark ? rgb(0xFFFFFF, 128) : rgb(0x000000, 128);
    // Fainter than the placeholder text: alpha 100 is about 39%, against 50% for 128.
    c.disabled_text = dark ? rgb(0xFFFFFF, 100) : rgb(0x000000, 100);
    // Translucent, so the outline takes on the surface beneath: about 8% white in the dark scheme,
    // 45% black in the light one.
    c.border = dark ? rgb(0xFFFFFF, 0x14) : rgb(0x000000, 0x73);
    // The accent: well above 3:1 against the window and the control background alike.
    c.focus_ring = c.highlight;
    c.control_mark = dark ? rgb(0xFFFFFF, 0x99) : rgb(0x000000, 0x8C);
    return c;
}

}  // namespace quillomare::exe::ui_logic::palette
