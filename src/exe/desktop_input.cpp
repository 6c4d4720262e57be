#include "exe/desktop_input.h"

#include "core/log.h"
#include "platform/linux/input_objects.h"

#include <cstdlib>

namespace quillomare::exe {

namespace {

class DesktopInput final : public app::core::Services {
public:
    explicit DesktopInput(std::unique_ptr<app::core::Services> inner) : inner_(std::move(inner)) {}

    app::core::PlatformObjects create_input_objects() override {
        auto log = quillomare::core::log::get("quillomare_platform::linux::input");
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            log->info("no X display — input sharing is off on this run");
            return {};
        }
        auto objects = platform::linux::create_input_objects(display);
        if (!objects) {
            log->warn("X display not usable — input sharing is off on this run: {}", objects.error().to_string());
            app::core::PlatformObjects none;
            none.unavailable_note = objects.error().detail + " — input sharing is off on this run";
            return none;
        }
        return app::core::PlatformObjects{objects->capture, objects->injector, objects->screens};
    }

    net::identity::Identity load_identity() override { return inner_->load_identity(); }
    void set_autostart(bool on) override { inner_->set_autostart(on); }
    std::expected<void, std::string> save_config(const quillomare::core::Config& c) override {
        return inner_->save_config(c);
    }
    app::trust_store::TrustStore load_trust_store() override { return inner_->load_trust_store(); }
    std::optional<asio::ip::address> outbound_ip() override { return inner_->outbound_ip(); }
    std::optional<std::string> read_crash_marker() override { return inner_->read_crash_marker(); }
    void clear_crash_marker() override { inner_->clear_crash_marker(); }
    std::filesystem::path crash_log_path() override { return inner_->crash_log_path(); }
    void show_notification(const std::string& title, const std::string& body) override {
        inner_->show_notification(title, body);
    }
    bool is_packaged() override { return inner_->is_packaged(); }
    std::optional<int> query_old_login_item() override { return inner_->query_old_login_item(); }
    std::optional<std::filesystem::path> executable_path() override { return inner_->executable_path(); }
    void set_keep_awake(int level) override { inner_->set_keep_awake(level); }
    void set_cursor_hidden(bool hidden) override { inner_->set_cursor_hidden(hidden); }
    void start_update_check(app::core::events::Sender events, const net::cloud::CloudConfig& cloud) override {
        inner_->start_update_check(std::move(events), cloud);
    }
    void start_notices_fetch(app::core::events::Sender events, const net::cloud::CloudConfig& cloud,
                             std::optional<std::uint64_t> build, std::string device) override {
        inner_->start_notices_fetch(std::move(events), cloud, build, std::move(device));
    }

private:
    std::unique_ptr<app::core::Services> inner_;
};

}  // namespace

std::unique_ptr<app::core::Services> with_desktop_input(std::unique_ptr<app::core::Services> inner) {
    return std::make_unique<DesktopInput>(std::move(inner));
}

}  // namespace quillomare::exe
