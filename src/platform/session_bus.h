#pragma once
// The session bus, the way the desktop services (notifications, keep-awake, the file
// manager) are reached: a private connection of our own, so that no other part of the
// process shares its state, and calls that wait a bounded time for their reply.

#include <chrono>
#include <expected>
#include <string>

struct DBusConnection;
struct DBusMessage;

namespace quillomare::platform::session_bus {

// What the bus or the service answered instead of a reply.
struct CallError {
    std::string name;  // the D-Bus error name; empty when the call never left this process
    std::string message;
    // Nobody owns the name the call went to: the desktop lacks that service.
    bool service_missing() const;
    std::string text() const;
};

// A private connection; closed when the object goes. Not for use from two threads at once.
class Connection {
public:
    Connection() = default;
    explicit Connection(DBusConnection* c) : c_(c) {}
    Connection(Connection&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    DBusConnection* get() const { return c_; }
    explicit operator bool() const { return c_ != nullptr; }
    // Reads what the bus sent (dropping it) and tells whether the connection still stands.
    bool connected();
    // Sends `call` (taking it over) and waits up to `timeout` for the reply, which the
    // caller then owns (dbus_message_unref).
    std::expected<DBusMessage*, CallError> call(DBusMessage* call, std::chrono::milliseconds timeout);
    // Sends `call` (taking it over) without asking for a reply.
    bool send(DBusMessage* call);

private:
    DBusConnection* c_ = nullptr;
};

// Connects to the bus named by DBUS_SESSION_BUS_ADDRESS; the error text when it is unset
// (libdbus would otherwise try to launch a bus of its own) or cannot be reached.
std::expected<Connection, std::string> open();

}  // namespace quillomare::platform::session_bus
