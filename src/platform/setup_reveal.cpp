#include "platform/setup_reveal.h"

#include "core/child_process.h"
#include "core/log.h"
#include "platform/session_bus.h"

#include <dbus/dbus.h>

#include <fmt/format.h>

#include <system_error>

namespace quillomare::platform::setup {

namespace {

auto reveal_log() { return core::log::get("quillomare_platform::setup"); }

constexpr std::chrono::seconds show_items_timeout{5};

// Asks the file manager to show the item selected; false when no file manager answered.
bool show_items(const std::string& uri) {
    auto bus = session_bus::open();
    if (!bus) {
        reveal_log()->debug("no file manager service: {}", bus.error());
        return false;
    }
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
    if (call != nullptr) {
        const char* item = uri.c_str();
        const char* startup = "";
        DBusMessageIter args, list;
        dbus_message_iter_init_append(call, &args);
        const bool built = dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &list) &&
                           dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &item) &&
                           dbus_message_iter_close_container(&args, &list) &&
                           dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &startup);
        if (!built) {
            dbus_message_unref(call);
            call = nullptr;
        }
    }
    auto reply = bus->call(call, show_items_timeout);
    if (!reply) {
        reveal_log()->debug("no file manager service: {}", reply.error().text());
        return false;
    }
    dbus_message_unref(*reply);
    return true;
}

}  // namespace

std::string file_uri(const std::filesystem::path& absolute) {
    std::string out = "file://";
    for (unsigned char c : absolute.native()) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

void open_in_explorer(const std::vector<std::string>& arguments) {
    core::child_process::Command command;
    command.argv.push_back("xdg-open");
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    command.own_session = true;
    if (auto started = core::child_process::start_detached(command); !started)
        reveal_log()->warn("could not launch {}: {}", "xdg-open", started.error().text);
}

void reveal_in_explorer(const std::filesystem::path& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec).lexically_normal();
    const auto& target = ec ? path : absolute;
    if (std::filesystem::is_directory(target, ec)) {
        open_in_explorer({target.string()});
        return;
    }
    if (show_items(file_uri(target))) return;
    open_in_explorer({target.parent_path().string()});
}

}  // namespace quillomare::platform::setup
