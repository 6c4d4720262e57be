#pragma once
// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications). Failures are never the caller's problem: without a
// session bus the notification is only logged.

#include <string>
#include <string_view>

namespace quillomare::platform::notify {

void show_notification(std::string_view title, std::string_view body);

// The texts as they travel: NULs dropped, invalid UTF-8 replaced (the bus refuses it).
// The body is also escaped, since notification servers read it as simple markup.
std::string clean_title(std::string_view text);
std::string clean_body(std::string_view text);

}  // namespace quillomare::platform::notify
