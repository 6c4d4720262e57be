#include "platform/linux/keys.h"

#include <linux/input-event-codes.h>

namespace quillomare::platform::linux {

namespace {

constexpr KeyName kNames[] = {
    {4, "AC01", KEY_A},        {5, "AB05", KEY_B},        {6, "AB03", KEY_C},        {7, "AC03", KEY_D},
    {8, "AD03", KEY_E},        {9, "AC04", KEY_F},        {10, "AC05", KEY_G},       {11, "AC06", KEY_H},
    {12, "AD08", KEY_I},       {13, "AC07", KEY_J},       {14, "AC08", KEY_K},       {15, "AC09", KEY_L},
    {16, "AB07", KEY_M},       {17, "AB06", KEY_N},       {18, "AD09", KEY_O},       {19, "AD10", KEY_P},
    {20, "AD01", KEY_Q},       {21, "AD04", KEY_R},       {22, "AC02", KEY_S},       {23, "AD05", KEY_T},
    {24, "AD07", KEY_U},       {25, "AB04", KEY_V},       {26, "AD02", KEY_W},       {27, "AB02", KEY_X},
    {28, "AD06", KEY_Y},       {29, "AB01", KEY_Z},
    {30, "AE01", KEY_1},       {31, "AE02", KEY_2},       {32, "AE03", KEY_3},       {33, "AE04", KEY_4},
    {34, "AE05", KEY_5},       {35, "AE06", KEY_6},       {36, "AE07", KEY_7},       {37, "AE08", KEY_8},
    {38, "AE09", KEY_9},       {39, "AE10", KEY_0},
    {40, "RTRN", KEY_ENTER},   {41, "ESC", KEY_ESC},      {42, "BKSP", KEY_BACKSPACE}, {43, "TAB", KEY_TAB},
    {44, "SPCE", KEY_SPACE},   {45, "AE11", KEY_MINUS},   {46, "AE12", KEY_EQUAL},   {47, "AD11", KEY_LEFTBRACE},
    {48, "AD12", KEY_RIGHTBRACE}, {49, "BKSL", KEY_BACKSLASH}, {50, "AC12", KEY_BACKSLASH},
    {51, "AC10", KEY_SEMICOLON}, {52, "AC11", KEY_APOSTROPHE}, {53, "TLDE", KEY_GRAVE}, {54, "AB08", KEY_COMMA},
    {55, "AB09", KEY_DOT},     {56, "AB10", KEY_SLASH},   {57, "CAPS", KEY_CAPSLOCK},
    {58, "FK01", KEY_F1},      {59, "FK02", KEY_F2},      {60, "FK03", KEY_F3},      {61, "FK04", KEY_F4},
    {62, "FK05", KEY_F5},      {63, "FK06", KEY_F6},      {64, "FK07", KEY_F7},      {65, "FK08", KEY_F8},
    {66, "FK09", KEY_F9},      {67, "FK10", KEY_F10},     {68, "FK11", KEY_F11},     {69, "FK12", KEY_F12},
    {70, "PRSC", KEY_SYSRQ},   {71, "SCLK", KEY_SCROLLLOCK}, {72, "PAUS", KEY_PAUSE},
    {73, "INS", KEY_INSERT},   {74, "HOME", KEY_HOME},    {75, "PGUP", KEY_PAGEUP},  {76, "DELE", KEY_DELETE},
    {77, "END", KEY_END},      {78, "PGDN", KEY_PAGEDOWN},
    {79, "RGHT", KEY_RIGHT},   {80, "LEFT", KEY_LEFT},    {81, "DOWN", KEY_DOWN},    {82, "UP", KEY_UP},
    {83, "NMLK", KEY_NUMLOCK}, {84, "KPDV", KEY_KPSLASH}, {85, "KPMU", KEY_KPASTERISK}, {86, "KPSU", KEY_KPMINUS},
    {87, "KPAD", KEY_KPPLUS},  {88, "KPEN", KEY_KPENTER},
    {89, "KP1", KEY_KP1},      {90, "KP2", KEY_KP2},      {91, "KP3", KEY_KP3},      {92, "KP4", KEY_KP4},
    {93, "KP5", KEY_KP5},      {94, "KP6", KEY_KP6},      {95, "KP7", KEY_KP7},      {96, "KP8", KEY_KP8},
    {97, "KP9", KEY_KP9},      {98, "KP0", KEY_KP0},      {99, "KPDL", KEY_KPDOT},
    {100, "LSGT", KEY_102ND},  {101, "COMP", KEY_COMPOSE}, {103, "KPEQ", KEY_KPEQUAL},
    {104, "FK13", KEY_F13},    {105, "FK14", KEY_F14},    {106, "FK15", KEY_F15},    {107, "FK16", KEY_F16},
    {108, "FK17", KEY_F17},    {109, "FK18", KEY_F18},    {110, "FK19", KEY_F19},    {111, "FK20", KEY_F20},
    {112, "FK21", KEY_F21},    {113, "FK22", KEY_F22},    {114, "FK23", KEY_F23},    {115, "FK24", KEY_F24},
    {127, "MUTE", KEY_MUTE},   {128, "VOL+", KEY_VOLUMEUP}, {129, "VOL-", KEY_VOLUMEDOWN},
    {135, "AB11", KEY_RO},     {137, "AE13", KEY_YEN},    {138, "HENK", KEY_HENKAN}, {139, "MUHE", KEY_MUHENKAN},
    {144, "HNGL", KEY_HANGEUL}, {145, "HJCV", KEY_HANJA},
    {224, "LCTL", KEY_LEFTCTRL}, {225, "LFSH", KEY_LEFTSHIFT}, {226, "LALT", KEY_LEFTALT}, {227, "LWIN", KEY_LEFTMETA},
    {228, "RCTL", KEY_RIGHTCTRL}, {229, "RTSH", KEY_RIGHTSHIFT}, {230, "RALT", KEY_RIGHTALT},
    {231, "RWIN", KEY_RIGHTMETA},
};

// Other names some keymaps give the same positions.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"COMP", "MENU"}, {"LWIN", "LMTA"}, {"RWIN", "RMTA"},
};

}  // namespace

std::span<const KeyName> key_names() { return kNames; }

KeyTable KeyTable::resolve(const std::function<std::optional<std::uint8_t>(std::string_view)>& keycode_of) {
    KeyTable t;
    bool any_name = false;
    for (const auto& k : kNames) {
        auto kc = keycode_of(k.name);
        for (const auto& [name, alias] : kAliases)
            if (!kc && name == k.name) kc = keycode_of(alias);
        if (!kc || *kc == 0) continue;
        any_name = true;
        t.keycode_of_usage[k.usage] = *kc;
        if (!t.usage_of_keycode[*kc]) t.usage_of_keycode[*kc] = k.usage;
    }
    if (any_name) return t;
    for (const auto& k : kNames) {
        auto kc = static_cast<std::uint8_t>(k.evdev_code + 8);
        t.keycode_of_usage[k.usage] = kc;
        if (!t.usage_of_keycode[kc]) t.usage_of_keycode[kc] = k.usage;
    }
    return t;
}

std::optional<input::ModifierKind> modifier_of_usage(std::uint32_t usage) {
    switch (usage) {
        case 224: case 228: return input::ModifierKind::Ctrl;
        case 225: case 229: return input::ModifierKind::Shift;
        case 226: case 230: return input::ModifierKind::Alt;
        case 227: case 231: return input::ModifierKind::Gui;
        default: return std::nullopt;
    }
}

bool is_sendable_text(std::string_view s) {
    if (s.empty() || s.size() > 32) return false;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0;
        std::size_t n = 0;
        if (c < 0x80) cp = c, n = 1;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
        else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
        else return false;
        if (i + n > s.size()) return false;
        for (std::size_t j = 1; j < n; ++j) {
            auto cc = static_cast<unsigned char>(s[i + j]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < 32 || (cp >= 127 && cp <= 159)) return false;
        i += n;
    }
    return true;
}

}  // namespace quillomare::platform::linux
