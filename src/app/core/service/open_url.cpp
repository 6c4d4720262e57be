#include "app/core/service/open_url.h"

#include "core/child_process.h"
#include "core/log.h"
#include "platform/thread_name.h"

#include <system_error>
#include <thread>

namespace quillomare::app::core::open_url {

namespace {
auto log() { return quillomare::core::log::get("quillomare_app::core::open_url"); }
}  // namespace

bool allowed(std::string_view url) { return url.starts_with("https://"); }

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
