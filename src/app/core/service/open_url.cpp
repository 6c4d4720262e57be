#include "app/core/service/open_url.h"

#include "app/core/service/updates.h"
#include "core/child_process.h"
#include "core/log.h"
#include "platform/thread_name.h"

#include <system_error>
#include <thread>

namespace quillomare::app::core::open_url {

namespace {
auto log() { return quillomare::core::log::get("quillomare_app::core::open_url"); }
}  // namespace

namespace {
// No real link holds a control character; a line feed or NUL in one could only mislead the
// program that opens it.
bool has_control(std::string_view url) {
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080 to U+009F in UTF-8
        if (c == 0xC2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(url[i + 1]) >= 0x80)
            return true;
    }
    return false;
}
}  // namespace

bool allowed(std::string_view url) {
    if (url == updates::store_product_page || url == startup_apps_settings) return true;
    return url.starts_with("https://") && !has_control(url);
}

int xdg_open(const std::string& url) {
    // "--" is not understood by xdg-open; an https link never begins with "-" anyway.
    quillomare::core::child_process::Command command;
    command.argv = {"xdg-open", url};
    command.own_session = true;
    auto done = quillomare::core::child_process::run(command);
    if (!done) {
        log()->warn("the shell could not open the link error={}", done.error().text);
        return -1;
    }
    return done->status;
}

void open(std::string url, Opener opener) {
    if (!allowed(url)) {
        log()->warn("refusing to open a non-https url url={:?}", url);
        return;
    }
    try {
        std::thread([url = std::move(url), opener = std::move(opener)] {
            platform::thread_name::set("quillomare-shellopen");
            if (const int code = opener(url); code != 0) log()->warn("the shell could not open the link code={}", code);
        }).detach();
    } catch (const std::system_error& e) {
        log()->warn("could not start the shell-open thread: {}", e.what());
    }
}

}  // namespace quillomare::app::core::open_url
