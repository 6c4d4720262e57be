#include "platform/session_bus.h"

#include <dbus/dbus.h>

#include <cstdlib>

namespace quillomare::platform::session_bus {

bool CallError::service_missing() const {
    return name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER;
}

std::string CallError::text() const {
    if (name.empty()) return message;
    return message.empty() ? name : name + ": " + message;
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        Connection gone(c_);
        c_ = o.c_;
        o.c_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    if (c_ == nullptr) return;
    dbus_connection_close(c_);
    dbus_connection_unref(c_);
}

bool Connection::connected() {
    if (c_ == nullptr) return false;
    dbus_connection_read_write(c_, 0);
    while (DBusMessage* m = dbus_connection_pop_message(c_)) dbus_message_unref(m);
    return dbus_connection_get_is_connected(c_) != 0;
}

std::expected<DBusMessage*, CallError> Connection::call(DBusMessage* call, std::chrono::milliseconds timeout) {
    if (call == nullptr) return std::unexpected(CallError{"", "the message could not be built"});
    DBusError e;
    dbus_error_init(&e);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(c_, call, static_cast<int>(timeout.count()), &e);
    dbus_message_unref(call);
    if (reply == nullptr) {
        CallError error{e.name != nullptr ? e.name : "", e.message != nullptr ? e.message : "no reply"};
        dbus_error_free(&e);
        return std::unexpected(std::move(error));
    }
    return reply;
}

bool Connection::send(DBusMessage* call) {
    if (call == nullptr) return false;
    dbus_message_set_no_reply(call, TRUE);
    const bool sent = dbus_connection_send(c_, call, nullptr) != 0;
    dbus_connection_flush(c_);
    dbus_message_unref(call);
    return sent;
}

std::expected<Connection, std::string> open() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return std::unexpected(std::string("no session bus"));
    // Opened by address, not as libdbus's "session bus": libdbus reads the address once
    // per process and would keep using it after the variable changed.
    DBusError e;
    dbus_error_init(&e);
    DBusConnection* bus = dbus_connection_open_private(address, &e);
    if (bus != nullptr && !dbus_bus_register(bus, &e)) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        bus = nullptr;
    }
    if (bus == nullptr) {
        std::string text = e.message != nullptr ? e.message : "no bus";
        dbus_error_free(&e);
        return std::unexpected(std::move(text));
    }
    // A bus that goes away must not end the program.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    return Connection(bus);
}

}  // namespace quillomare::platform::session_bus
