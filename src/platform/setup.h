#pragma once
// The setup checklist as this platform sees it, and the steps behind its buttons: the
// firewall rules for the program and the helper that lets a controlling computer click
// administrator prompts. The Windows facilities behind them do not exist on Linux: the
// Linux backend reports both as not needed on this computer and never acts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillomare::platform::setup {

struct ActionButton {
    std::string label;
    friend bool operator==(const ActionButton&, const ActionButton&) = default;
};
struct CopyButton {
    std::string label;
    std::string commands;  // the text put on the clipboard
    friend bool operator==(const CopyButton&, const CopyButton&) = default;
};
using Button = std::variant<std::monostate, ActionButton, CopyButton>;

// State bytes of an item.
inline constexpr std::uint8_t state_done = 0;
inline constexpr std::uint8_t state_broken = 1;
inline constexpr std::uint8_t state_pending = 2;  // not set up, unknown, or a change in progress

struct ChecklistItem {
    std::string id;  // "local-network", "firewall", "mac-firewall", "uac-control"
    std::string title;
    std::string body;
    Button button;
    std::uint8_t state = state_pending;
    friend bool operator==(const ChecklistItem&, const ChecklistItem&) = default;
};

enum class FirewallStatus : std::uint8_t { Allowed, Blocked, WrongNetworkKind, NoRule, Unknown, NotNeeded };

struct NetworkProfiles {
    bool is_public = false;
    bool is_private = false;
    bool is_domain = false;
};

enum class HelperStatus : std::uint8_t { NotInstalled, Running, Stale, Stopped, NotNeeded };
enum class HelperTarget : std::uint8_t { Installed, Removed };

// What the core asks of the platform for the checklist. One object per program.
class SetupPlatform {
public:
    virtual ~SetupPlatform() = default;

    virtual std::vector<ChecklistItem> checklist() = 0;

    virtual FirewallStatus firewall_status() = 0;
    virtual NetworkProfiles connected_profiles() = 0;
    // The argument for the program's rules: "-Program '<path>'" or "-Package '<family>'".
    virtual std::optional<std::string> firewall_application_argument() = 0;
    // Starts the elevated, hidden repair with this argument text; the shell's result code
    // (32 or less: not started).
    virtual int start_elevated_powershell(const std::string& arguments) = 0;
    // Opens the firewall's settings for allowed programs; a failure is logged here.
    virtual void open_firewall_settings() = 0;

    virtual HelperStatus helper_status() = 0;
    // A launched install or removal has not landed and its 30 s are not over.
    virtual bool change_in_flight() = 0;
    // Runs this program elevated with `verb`; whether it was launched.
    virtual bool run_elevated(const std::string& verb) = 0;
    virtual void note_change_launched(HelperTarget target) = 0;
};

// This computer's backend.
std::shared_ptr<SetupPlatform> system_setup();

// The text shown for an item this computer does not need.
inline constexpr std::string_view not_needed_body = "Not needed on this computer.";

}  // namespace quillomare::platform::setup
