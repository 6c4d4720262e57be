// The desktop's session-bus services as tests need them: a screen saver that hands out
// inhibit cookies, a notification server and a file manager. It owns the names given on
// its command line (all three when none), answers every call, and appends one line per
// call to the record file: the member and its arguments, tab-separated. An inhibit whose
// holder leaves the bus is recorded as "Released <cookie>", as a real screen saver drops it.
// Prints "ready" once the names are owned. Only libdbus: none of the program's code.
//
//   qm-test-desktop-services RECORD [NAME...]      (bus: DBUS_SESSION_BUS_ADDRESS)

#include <dbus/dbus.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

FILE* record = nullptr;

void write_line(const std::vector<std::string>& fields) {
    std::string line;
    for (const auto& f : fields) line += (line.empty() ? "" : "\t") + f;
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), record);
    std::fflush(record);
}

// Every string and number argument, arrays of strings flattened.
std::vector<std::string> arguments(DBusMessage* m) {
    std::vector<std::string> out;
    DBusMessageIter it;
    if (!dbus_message_iter_init(m, &it)) return out;
    do {
        const int type = dbus_message_iter_get_arg_type(&it);
        if (type == DBUS_TYPE_STRING) {
            const char* s = nullptr;
            dbus_message_iter_get_basic(&it, &s);
            out.emplace_back(s);
        } else if (type == DBUS_TYPE_UINT32 || type == DBUS_TYPE_INT32) {
            dbus_uint32_t v = 0;
            dbus_message_iter_get_basic(&it, &v);
            out.push_back(type == DBUS_TYPE_INT32 ? std::to_string(static_cast<dbus_int32_t>(v)) : std::to_string(v));
        } else if (type == DBUS_TYPE_ARRAY && dbus_message_iter_get_element_type(&it) == DBUS_TYPE_STRING) {
            DBusMessageIter a;
            dbus_message_iter_recurse(&it, &a);
            while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRING) {
                const char* s = nullptr;
                dbus_message_iter_get_basic(&a, &s);
                out.emplace_back(s);
                dbus_message_iter_next(&a);
            }
        }
    } while (dbus_message_iter_next(&it));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RECORD [NAME...]\n", argv[0]);
        return 2;
    }
    record = std::fopen(argv[1], "a");
    if (record == nullptr) return 1;
    std::vector<std::string> names(argv + 2, argv + argc);
    if (names.empty())
        names = {"org.freedesktop.ScreenSaver", "org.freedesktop.Notifications", "org.freedesktop.FileManager1"};

    DBusError e;
    dbus_error_init(&e);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &e);
    if (bus == nullptr) {
        std::fprintf(stderr, "no bus: %s\n", e.message);
        return 1;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    for (const auto& n : names) {
        if (dbus_bus_request_name(bus, n.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &e) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            std::fprintf(stderr, "cannot own %s\n", n.c_str());
            return 1;
        }
    }
    dbus_bus_add_match(bus, "type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged'", &e);
    std::printf("ready\n");
    std::fflush(stdout);

    std::map<dbus_uint32_t, std::string> holders;  // cookie -> the holder's unique name
    dbus_uint32_t next_cookie = 41;
    dbus_uint32_t next_notification = 1;
    // Messages read while the names were requested are queued already: take them first,
    // then wait for more.
    for (;;) {
        while (DBusMessage* m = dbus_connection_pop_message(bus)) {
            if (dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged")) {
                auto args = arguments(m);
                // A unique name that lost its owner: that client has left the bus.
                if (args.size() == 3 && args[0].starts_with(":") && args[2].empty()) {
                    for (auto it = holders.begin(); it != holders.end();) {
                        if (it->second == args[0]) {
                            write_line({"Released", std::to_string(it->first)});
                            it = holders.erase(it);
                        } else {
                            ++it;
                        }
                    }
                }
            } else if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                const std::string member = dbus_message_get_member(m) ? dbus_message_get_member(m) : "";
                const std::string sender = dbus_message_get_sender(m) ? dbus_message_get_sender(m) : "";
                auto fields = arguments(m);
                fields.insert(fields.begin(), member);
                DBusMessage* reply = dbus_message_new_method_return(m);
                if (member == "Inhibit") {
                    const dbus_uint32_t cookie = next_cookie++;
                    holders[cookie] = sender;
                    dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
                    fields.push_back("cookie=" + std::to_string(cookie));
                } else if (member == "UnInhibit") {
                    if (fields.size() > 1) holders.erase(static_cast<dbus_uint32_t>(std::stoul(fields[1])));
                } else if (member == "Notify") {
                    const dbus_uint32_t id = next_notification++;
                    dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
                }
                write_line(fields);
                if (!dbus_message_get_no_reply(m)) dbus_connection_send(bus, reply, nullptr);
                dbus_message_unref(reply);
                dbus_connection_flush(bus);
            }
            dbus_message_unref(m);
        }
        if (!dbus_connection_read_write(bus, -1)) break;
    }
    return 0;
}
