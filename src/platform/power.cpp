#include "platform/power.h"

#include "core/log.h"
#include "platform/session_bus.h"
#include "platform/thread_name.h"

#include <dbus/dbus.h>

#include <optional>
#include <system_error>
#include <thread>

namespace quillomare::platform::power {

namespace {

auto power_log() { return core::log::get("quillomare_platform::power"); }

constexpr std::chrono::seconds call_timeout{10};
constexpr const char* service = "org.freedesktop.ScreenSaver";
constexpr const char* object = "/org/freedesktop/ScreenSaver";

class ScreenSaver final : public Inhibitor {
public:
    bool apply(KeepAwake level) override {
        const bool want = level != KeepAwake::Off;
        // Both levels are one inhibit: the interface has one kind.
        if (want == cookie_.has_value() && !(want && lost())) return true;
        if (!want) return uninhibit();
        cookie_.reset();
        return inhibit();
    }

    bool lost() override { return cookie_.has_value() && !bus_.connected(); }

private:
    bool inhibit() {
        if (!bus_.connected()) {
            auto bus = session_bus::open();
            if (!bus) return unavailable(bus.error());
            bus_ = std::move(*bus);
        }
        DBusMessage* call = dbus_message_new_method_call(service, object, service, "Inhibit");
        const char* app = "Quillomare";
        const char* reason = "linked to another computer";
        if (call != nullptr && !dbus_message_append_args(call, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &reason,
                                                         DBUS_TYPE_INVALID)) {
            dbus_message_unref(call);
            call = nullptr;
        }
        auto reply = bus_.call(call, call_timeout);
        if (!reply) {
            if (reply.error().service_missing()) return unavailable(reply.error().text());
            power_log()->warn("keep-awake request failed ({}) level=1", reply.error().text());
            return false;
        }
        dbus_uint32_t cookie = 0;
        DBusError e;
        dbus_error_init(&e);
        const bool read = dbus_message_get_args(*reply, &e, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID) != 0;
        dbus_message_unref(*reply);
        if (!read) {
            power_log()->warn("keep-awake request failed ({}) level=1", e.message != nullptr ? e.message : "bad reply");
            dbus_error_free(&e);
            return false;
        }
        cookie_ = cookie;
        return true;
    }

    bool uninhibit() {
        const dbus_uint32_t cookie = *cookie_;
        cookie_.reset();
        if (!bus_.connected()) return true;  // the hold went with the connection
        DBusMessage* call = dbus_message_new_method_call(service, object, service, "UnInhibit");
        if (call != nullptr && !dbus_message_append_args(call, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID)) {
            dbus_message_unref(call);
            call = nullptr;
        }
        auto reply = bus_.call(call, call_timeout);
        if (!reply) {
            power_log()->warn("keep-awake request failed ({}) level=0", reply.error().text());
            // Closing the connection ends the inhibit all the same.
            bus_ = {};
            return false;
        }
        dbus_message_unref(*reply);
        return true;
    }

    // The desktop has no screen saver service (or no bus): said once, then quiet.
    bool unavailable(const std::string& why) {
        if (!told_) power_log()->info("keep-awake unavailable: {}", why);
        else power_log()->debug("keep-awake unavailable: {}", why);
        told_ = true;
        return true;
    }

    session_bus::Connection bus_;
    std::optional<dbus_uint32_t> cookie_;
    bool told_ = false;
};

}  // namespace

std::unique_ptr<Inhibitor> screensaver_inhibitor() { return std::make_unique<ScreenSaver>(); }

std::string level_name(KeepAwake level) {
    switch (level) {
    case KeepAwake::Off: return "Off";
    case KeepAwake::System: return "System";
    case KeepAwake::SystemAndDisplay: return "SystemAndDisplay";
    }
    return "Off";
}

bool Repeats::wanted(KeepAwake level, std::chrono::steady_clock::time_point now) {
    if (last_ == level && now < next_look_) return false;
    last_ = level;
    next_look_ = now + look_every;
    return true;
}

void Worker::push(KeepAwake level) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(level);
    }
    wake_.notify_one();
}

void Worker::step() {
    KeepAwake level;
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        level = queue_.back();
        queue_.clear();
    }
    // A hold the desktop dropped (its bus restarted) is taken again although the level
    // did not change: the core repeats its level, and every 30 s one repeat gets here (Repeats).
    if (level == applied() && !(level != KeepAwake::Off && inhibitor_->lost())) return;
    (void)inhibitor_->apply(level);
    {
        std::lock_guard lock(mutex_);
        applied_ = level;
    }
    power_log()->info("keep-awake inhibitor changed level={}", static_cast<int>(level));
}

KeepAwake Worker::applied() const {
    std::lock_guard lock(mutex_);
    return applied_;
}

void set_keep_awake(KeepAwake level) {
    static std::mutex start_mutex;
    static Worker* worker = nullptr;  // lives as long as the process, like its thread
    static bool missing = false;
    static Repeats repeats;
    Worker* w = nullptr;
    {
        std::lock_guard lock(start_mutex);
        if (missing) return;
        if (worker == nullptr) {
            if (level == KeepAwake::Off) return;  // nothing held, nothing to clear
            auto* fresh = new Worker(screensaver_inhibitor());
            try {
                std::thread([fresh] {
                    thread_name::set("quillomare-power");
                    for (;;) fresh->step();
                }).detach();
            } catch (const std::system_error&) {
                delete fresh;
                missing = true;
                return;
            }
            worker = fresh;
        }
        if (!repeats.wanted(level, std::chrono::steady_clock::now())) return;
        w = worker;
    }
    w->push(level);
}

}  // namespace quillomare::platform::power
