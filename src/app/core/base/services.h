#pragma once
// What the core's start-up and stop ask of the rest of the system: the settings folder's
// files, the login item, the platform's input objects, the LAN address, the crash marker,
// desktop notifications, keep-awake, and the background checks it starts. Behind one
// interface, so that a test core runs against recording fakes and several cores can live
// in one process with their own folders.

#include "app/core/base/input_state.h"
#include "app/core/base/events.h"
#include "app/trust_store.h"
#include "core/config.h"
#include "net/cloud_config.h"
#include "net/identity.h"

#include <asio/any_io_executor.hpp>

#include <asio/ip/address.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillomare::app::core {

class Services {
public:
    virtual ~Services() = default;

    // The device's key pair (loaded, or created and saved). Never fails.
    virtual net::identity::Identity load_identity() = 0;
    // Makes the login item match the setting; failures are the callee's to log.
    virtual void set_autostart(bool on) = 0;
    // The platform's input objects; any of them may be absent.
    virtual PlatformObjects create_input_objects() = 0;
    // Writes config.toml in the settings folder; the error is its display text.
    virtual std::expected<void, std::string> save_config(const quillomare::core::Config& config) = 0;
    // Loads the trust store, setting an unreadable file aside.
    virtual trust_store::TrustStore load_trust_store() = 0;
    // The address this computer uses towards the local network, if any.
    virtual std::optional<asio::ip::address> outbound_ip() = 0;
    // The crash marker's text; none when absent or unreadable.
    virtual std::optional<std::string> read_crash_marker() = 0;
    virtual void clear_crash_marker() = 0;
    virtual std::filesystem::path crash_log_path() = 0;
    virtual void show_notification(const std::string& title, const std::string& body) = 0;
    virtual bool is_packaged() = 0;
    // Exit status of the query for an old login item of a copy installed outside the
    // store; none when the query could not run.
    virtual std::optional<int> query_old_login_item() = 0;
    // The running executable's path, if known.
    virtual std::optional<std::filesystem::path> executable_path() = 0;
    // 0 off, 1 system, 2 system and display.
    virtual void set_keep_awake(int level) = 0;
    // Background work on the blocking pool whose results come back as core events: the
    // automatic update check, and the notices fetch (this build's number and the device).
    virtual void start_update_check(events::Sender events, const net::cloud::CloudConfig& cloud) = 0;
    virtual void start_notices_fetch(events::Sender events, const net::cloud::CloudConfig& cloud,
                                     std::optional<std::uint64_t> build, std::string device) = 0;
    // Hides or shows this computer's own mouse cursor (the receiver of an extended display
    // hides it over the picture). Only a change reaches the platform.
    virtual void set_cursor_hidden(bool hidden) { cursor_hidden_ = hidden; }

protected:
    bool cursor_hidden_ = false;
};

// The services of the real program, rooted at a settings folder. Calls that may block on
// another process (desktop notifications) run on `blocking`. A given identity is the one
// the process loaded already (the UI shows it too); none loads it from the folder.
std::unique_ptr<Services> system_services(std::filesystem::path config_dir, asio::any_io_executor blocking,
                                          std::optional<net::identity::Identity> identity = std::nullopt);

}  // namespace quillomare::app::core
