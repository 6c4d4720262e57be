#include "platform/linux/x11_keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <string>

namespace quillomare::platform::linux {

Keymap::~Keymap() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (ctx_) xkb_context_unref(ctx_);
}

std::expected<std::unique_ptr<Keymap>, std::string> Keymap::load(Display* d) {
    xcb_connection_t* conn = XGetXCBConnection(d);
    if (!conn) return std::unexpected("no XCB side on the X connection");
    if (!xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return std::unexpected("the X server has no usable XKB extension");
    std::unique_ptr<Keymap> m(new Keymap());
    m->ctx_ = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!m->ctx_) return std::unexpected("cannot create an XKB context");
    std::int32_t device = xkb_x11_get_core_keyboard_device_id(conn);
    if (device < 0) return std::unexpected("no core keyboard device");
    m->keymap_ = xkb_x11_keymap_new_from_device(m->ctx_, conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!m->keymap_) return std::unexpected("cannot read the keyboard map");
    m->state_ = xkb_state_new(m->keymap_);
    if (!m->state_) return std::unexpected("cannot create an XKB state");

    xkb_keymap* km = m->keymap_;
    m->table_ = KeyTable::resolve([km](std::string_view name) -> std::optional<std::uint8_t> {
        std::string n(name);
        xkb_keycode_t kc = xkb_keymap_key_by_name(km, n.c_str());
        if (kc == XKB_KEYCODE_INVALID || kc > 255) return std::nullopt;
        return static_cast<std::uint8_t>(kc);
    });
    m->shift_keycode_ = m->table_.keycode_of_usage[225];

    auto level0_sym = [km](xkb_keycode_t kc) -> xkb_keysym_t {
        const xkb_keysym_t* syms = nullptr;
        int n = xkb_keymap_key_get_syms_by_level(km, kc, 0, 0, &syms);
        return n == 1 ? syms[0] : XKB_KEY_NoSymbol;
    };
    // Which real modifier bit each special key sits on (the server's modifier map).
    if (XModifierKeymap* mm = XGetModifierMapping(d)) {
        for (int bit = 0; bit < 8; ++bit) {
            for (int i = 0; i < mm->max_keypermod; ++i) {
                KeyCode kc = mm->modifiermap[bit * mm->max_keypermod + i];
                if (!kc) continue;
                switch (level0_sym(kc)) {
                    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R:
                        if (bit >= 3) m->alt_mask_ |= 1u << bit;
                        break;
                    case XK_Super_L: case XK_Super_R: case XK_Hyper_L: case XK_Hyper_R:
                        if (bit >= 3) m->super_mask_ |= 1u << bit;
                        break;
                    case XK_ISO_Level3_Shift:
                        m->level3_mask_ |= 1u << bit;
                        if (!m->level3_keycode_) m->level3_keycode_ = kc;
                        break;
                    case XK_Num_Lock: m->numlock_mask_ |= 1u << bit; break;
                    default: break;
                }
            }
        }
        XFreeModifiermap(mm);
    }
    // A modifier bit shared by Alt and AltGr (rare) counts as AltGr only.
    m->alt_mask_ &= ~m->level3_mask_;
    return m;
}

std::optional<std::string> Keymap::text(std::uint8_t keycode, unsigned state) {
    if (state & super_mask_) return std::nullopt;
    bool altgr = state & level3_mask_;
    if (!altgr && (state & (ControlMask | alt_mask_))) return std::nullopt;
    xkb_state_update_mask(state_, state & 0xFF & ~LockMask, 0, state & LockMask, 0, 0, (state >> 13) & 3);
    xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, keycode);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    char buf[64] = {};
    int n = xkb_keysym_to_utf8(sym, buf, sizeof buf);
    if (n <= 1) return std::nullopt;  // the count includes the terminating zero
    std::string s(buf, static_cast<std::size_t>(n - 1));
    if (!is_sendable_text(s)) return std::nullopt;
    return s;
}

std::optional<TypedKey> Keymap::key_for(char32_t cp) const {
    xkb_keysym_t want = xkb_utf32_to_keysym(cp);
    if (want == XKB_KEY_NoSymbol) return std::nullopt;
    xkb_keycode_t lo = xkb_keymap_min_keycode(keymap_), hi = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    for (xkb_level_index_t level = 0; level < 4; ++level) {
        for (xkb_keycode_t kc = lo; kc <= hi; ++kc) {
            if (xkb_keymap_num_layouts_for_key(keymap_, kc) == 0) continue;
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, kc, 0, level, &syms) != 1 || syms[0] != want) continue;
            xkb_mod_mask_t masks[8] = {};
            std::size_t nm = xkb_keymap_key_get_mods_for_level(keymap_, kc, 0, level, masks, 8);
            for (std::size_t i = 0; i < nm; ++i) {
                unsigned mask = masks[i];
                if (mask & ~(ShiftMask | level3_mask_)) continue;  // needs more than Shift and AltGr
                TypedKey t{static_cast<std::uint8_t>(kc), {}};
                if (mask & ShiftMask) {
                    if (!shift_keycode_) continue;
                    t.modifier_keycodes.push_back(shift_keycode_);
                }
                if (mask & level3_mask_) {
                    if (!level3_keycode_) continue;
                    t.modifier_keycodes.push_back(level3_keycode_);
                }
                return t;
            }
        }
    }
    return std::nullopt;
}

int select_keymap_changes(Display* d) {
    int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &event_base, &error_base, &major, &minor)) return -1;
    XkbSelectEvents(d, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    return event_base;
}

bool is_keymap_change(const XEvent& ev, int xkb_event_base) {
    if (ev.type == MappingNotify) return true;
    if (xkb_event_base < 0 || ev.type != xkb_event_base) return false;
    const auto& any = reinterpret_cast<const XkbAnyEvent&>(ev);
    return any.xkb_type == XkbNewKeyboardNotify || any.xkb_type == XkbMapNotify;
}

}  // namespace quillomare::platform::linux
