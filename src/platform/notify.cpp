#include "platform/notify.h"

#include "core/log.h"
#include "platform/session_bus.h"

#include <dbus/dbus.h>

#include <cstdint>

namespace quillomare::platform::notify {

namespace {

auto logger() { return core::log::get("quillomare_platform::notify"); }

// Copies valid UTF-8 sequences, replaces anything else with U+FFFD, drops NUL.
std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == 0) {
            ++i;
            continue;
        }
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len != 0 && i + len <= s.size();
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) {
            bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
            ok = !overlong && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string clean_title(std::string_view text) { return valid_utf8(text); }

std::string clean_body(std::string_view text) {
    std::string out;
    for (char c : valid_utf8(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

void show_notification(std::string_view title, std::string_view body) {
    auto bus = session_bus::open();
    if (!bus) {
        logger()->debug("desktop notification unavailable: {}", bus.error());
        return;
    }
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
    const std::string app = "Quillomare";
    const std::string summary = clean_title(title);
    const std::string text = clean_body(body);
    const char* app_name = app.c_str();
    const char* icon = "dialog-information";
    const char* summary_c = summary.c_str();
    const char* body_c = text.c_str();
    dbus_uint32_t replaces = 0;
    dbus_int32_t timeout_ms = 10000;

    bool built = call != nullptr;
    if (built) {
        DBusMessageIter args, actions, hints;
        dbus_message_iter_init_append(call, &args);
        built = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app_name) &&
                dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
                dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) &&
                dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary_c) &&
                dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body_c) &&
                dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
                dbus_message_iter_close_container(&args, &actions) &&
                dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
                dbus_message_iter_close_container(&args, &hints) &&
                dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &timeout_ms);
    }
    if (!built) {
        if (call != nullptr) dbus_message_unref(call);
        call = nullptr;
    }
    if (!bus->send(call)) logger()->debug("desktop notification unavailable: {}", "the message could not be sent");
}

}  // namespace quillomare::platform::notify
