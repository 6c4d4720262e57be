#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/core/base/services.h"

#include "app/core/service/notices.h"
#include "app/core/service/updates.h"
#include "app/trust_store.h"
#include "core/log.h"
#include "net/blocking.h"
#include "net/discovery/lan_addresses.h"
#include "platform/autostart.h"
#include "platform/cursor.h"
#include "platform/notify.h"
#include "platform/power.h"
#include "platform/sim/input.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace quillomare::app::core {
namespace {

namespace fs = std::filesystem;

class SystemServices final : public Services {
public:
    SystemServices(fs::path dir, asio::any_io_executor blocking, std::optional<net::identity::Identity> identity)
        : dir_(std::move(dir)), blocking_(std::move(blocking)), identity_(std::move(identity)) {}

    net::identity::Identity load_identity() override {
        if (identity_) return *identity_;
        return config_store::load_or_create_identity(dir_, config_store::desktop_notifier());
    }
    void set_autostart(bool on) override { platform::autostart::set_enabled(on); }
    PlatformObjects create_input_objects() override {
        // No desktop input backend in this build: the in-memory objects keep the core's
        // input paths running without touching the desktop.
        auto calls = std::make_shared<platform::sim::CallLog>();
        return PlatformObjects{std::make_shared<platform::sim::InputCapture>(calls),
                               std::make_shared<platform::sim::Injector>(calls),
                               std::make_shared<platform::sim::ScreenSource>()};
    }
    std::expected<void, std::string> save_config(const quillomare::core::Config& config) override {
        if (auto r = config_store::save_config_in(dir_, config); !r) return std::unexpected(r.error().to_string());
        return {};
    }
    trust_store::TrustStore load_trust_store() override {
        return trust_store::load_trust_store(dir_ / "trusted_devices.toml");
    }
    std::optional<asio::ip::address> outbound_ip() override { return net::discovery::outbound_ip(); }
    std::optional<std::string> read_crash_marker() override {
        std::ifstream in(dir_ / "logs" / "last-crash.txt", std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) return std::nullopt;
        return text.str();
    }
    void clear_crash_marker() override {
        std::error_code ec;
        fs::remove(dir_ / "logs" / "last-crash.txt", ec);
    }
    fs::path crash_log_path() override { return dir_ / "logs" / "crashes.log"; }
    void show_notification(const std::string& title, const std::string& body) override {
        // Connecting to the session bus is a round trip to another process.
        net::blocking::detach(blocking_, [title, body] { platform::notify::show_notification(title, body); });
    }
    bool is_packaged() override { return false; }
    std::optional<int> query_old_login_item() override { return std::nullopt; }
    std::optional<fs::path> executable_path() override {
        std::error_code ec;
        auto p = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::nullopt;
        return p;
    }
    void set_keep_awake(int level) override {
        platform::power::set_keep_awake(level >= 2   ? platform::power::KeepAwake::SystemAndDisplay
                                        : level == 1 ? platform::power::KeepAwake::System
                                                     : platform::power::KeepAwake::Off);
    }
    void set_cursor_hidden(bool hidden) override {
        cursor_hidden_ = hidden;
        platform::set_cursor_hidden(hidden);
    }
    void start_update_check(events::Sender events, const net::cloud::CloudConfig& cloud) override {
        net::blocking::detach(blocking_, [cloud, events = std::move(events)]() mutable {
            updates::check_at_startup(cloud, std::move(events));
        });
    }
    void start_notices_fetch(events::Sender events, const net::cloud::CloudConfig& cloud,
                             std::optional<std::uint64_t> build, std::string device) override {
        net::blocking::detach(blocking_, [cloud, build, device = std::move(device), events = std::move(events)]() mutable {
            command::fetch_notices(cloud, build, std::move(device), std::move(events));
        });
    }

private:
    static quillomare::core::log::Logger log() { return quillomare::core::log::get("quillomare_app::core::startup"); }
    fs::path dir_;
    asio::any_io_executor blocking_;
    std::optional<net::identity::Identity> identity_;
};

}  // namespace

std::unique_ptr<Services> system_services(std::filesystem::path config_dir, asio::any_io_executor blocking,
                                          std::optional<net::identity::Identity> identity) {
    return std::make_unique<SystemServices>(std::move(config_dir), std::move(blocking), std::move(identity));
}

}  // namespace quillomare::app::core
