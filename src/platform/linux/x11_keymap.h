#pragma once
// The live keyboard map of one X connection, read through libxkbcommon: the key table
// resolved against it, the modifier bits that matter here, the text a press types, and
// how to type a character. Internal to the X11 backend.

#include "platform/linux/keys.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace quillomare::platform::linux {

// One key to hold down (with the modifier keys before it) to type a character.
struct TypedKey {
    std::uint8_t keycode = 0;
    std::vector<std::uint8_t> modifier_keycodes;  // pressed in order, released in reverse
};

class Keymap {
public:
    // Reads the core keyboard's map over the connection's XCB side.
    static std::expected<std::unique_ptr<Keymap>, std::string> load(Display* d);
    ~Keymap();
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    const KeyTable& table() const { return table_; }
    // X modifier bits (event state bits) holding Alt, Super, the level-3 shift (AltGr)
    // and Num Lock in this map.
    unsigned alt_mask() const { return alt_mask_; }
    unsigned super_mask() const { return super_mask_; }
    unsigned level3_mask() const { return level3_mask_; }
    unsigned numlock_mask() const { return numlock_mask_; }

    // The text a press of `keycode` types with the event's `state`, when it is sendable
    // text: none with Super down, or Ctrl/Alt down without AltGr. Not thread-safe (one
    // lookup state inside); use from the owning thread.
    std::optional<std::string> text(std::uint8_t keycode, unsigned state);

    // How to type one Unicode code point in the current group; none when no key has it.
    std::optional<TypedKey> key_for(char32_t code_point) const;

private:
    Keymap() = default;
    xkb_context* ctx_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    KeyTable table_;
    unsigned alt_mask_ = 0, super_mask_ = 0, level3_mask_ = 0, numlock_mask_ = 0;
    std::uint8_t shift_keycode_ = 0, level3_keycode_ = 0;
};

// Selects the XKB events that announce a new keymap on this connection; `is_keymap_change`
// tells them apart. Returns the XKB event base (or -1 without XKB).
int select_keymap_changes(Display* d);
bool is_keymap_change(const XEvent& ev, int xkb_event_base);

}  // namespace quillomare::platform::linux
