#pragma once
// Opening a link for the user: only allowed links are handed to the desktop's opener
// (xdg-open, with the link as its one argument), on a short-lived thread of its own, so
// the core never waits for it.

#include <functional>
#include <string>
#include <string_view>

namespace quillomare::app::core::open_url {

// The system settings page of the programs that start at login.
inline constexpr std::string_view startup_apps_settings = "ms-settings:startupapps";

// Links opened for the user: "https://" ones without control characters, the program's
// own store page and the startup-apps settings page.
bool allowed(std::string_view url);

// Runs the opener with the link and returns its exit status (or an error text); the
// desktop's xdg-open by default.
using Opener = std::function<int(const std::string& url)>;
int xdg_open(const std::string& url);

// Refuses a link that is not allowed ("refusing to open a non-https url"); otherwise
// opens it on a thread named qm-shellopen, logging a failure of the opener.
void open(std::string url, Opener opener = xdg_open);

}  // namespace quillomare::app::core::open_url
