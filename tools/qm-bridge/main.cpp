// qm-bridge: runs the web bridge alone, without the core or a window.
//   qm-bridge --dir <drop folder> [--ip 127.0.0.1] [--port 0] [--text <latest copied text>]
//             [--space <free>,<total>,<usable>] [--pin-window <seconds>] [--log]
// The first line on standard output is {"pin":…,"url":…}; then every event the bridge sends
// to the core follows as one JSON line (a new PIN as {"event":"PinChanged","pin":…}).
// --pin-window shortens the minute of the wrong-PIN budget, for tests that spend it often;
// --log writes the bridge's log lines to standard error.
// Ends on SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/log.h"

#include "net/web_bridge/pin.h"
#include "net/web_bridge/space.h"
#include "net/web_bridge/web_bridge.h"

namespace {

using namespace quillomare;
using net::web_bridge::BridgeEvent;

// Turns the command line into a BridgeConfig, starts the bridge as a coroutine on an io_context
// run by two threads, and reports on standard output in JSON lines. The main thread runs no
// handlers: it blocks on futures for the start, for the stop signal and for the shutdown. Bridge
// events go through the config.events callback to event_json and then print, where this mutex
// keeps lines from different threads whole. Shutdown needs its order: stop the bridge while the io
// threads still run, then release them, then join the pool.
std::mutex out_mutex;

// std::endl flushes each line, so a test reading through a pipe gets an event at once instead of
// when the buffer fills.
void print(const nlohmann::json& line) {
    std::lock_guard lock(out_mutex);
    std::cout << line.dump() << std::endl;
}

// The last branch takes whatever alternative the others leave and reads its pin, so a new event
// type without a pin fails to compile here until it has its own branch.
nlohmann::json event_json(const BridgeEvent& e) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, BridgeEvent::UploadStarted>)
                return {{"event", "UploadStarted"}, {"name", v.name}, {"size", v.size}};
            else if constexpr (std::is_same_v<T, BridgeEvent::UploadProgress>)
                return {{"event", "UploadProgress"}, {"name", v.name}, {"received", v.received}, {"total", v.total}};
            else if constexpr (std::is_same_v<T, BridgeEvent::FileReceived>)
                return {{"event", "FileReceived"}, {"name", v.name}, {"path", v.path}, {"size", v.size}};
            else if constexpr (std::is_same_v<T, BridgeEvent::UploadFailed>)
                return {{"event", "UploadFailed"}, {"name", v.name}, {"reason", v.reason}};
            else if constexpr (std::is_same_v<T, BridgeEvent::TextReceived>)
                return {{"event", "TextReceived"}, {"text", v.text}};
            else if constexpr (std::is_same_v<T, BridgeEvent::PinLockout>)
                return {{"event", "PinLockout"}};
            else
                return {{"event", "PinChanged"}, {"pin", v.pin}};
        },
        e.event);
}

// Returns 2 so that main can return it directly; status 1 is kept for a bridge that fails to
// start.
int usage() {
    std::fprintf(stderr,
                 "usage: qm-bridge --dir <folder> [--ip A] [--port P] [--text T] [--space free,total,usable]"
                 " [--pin-window S] [--log]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir, ip = "127.0.0.1", text, space_arg;
    unsigned long port = 0, pin_window = 0;
    bool log = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--log") {
            log = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--dir") dir = v;
        else if (a == "--ip") ip = v;
        else if (a == "--port") port = std::strtoul(v.c_str(), nullptr, 10);
        else if (a == "--text") text = v;
        else if (a == "--space") space_arg = v;
        else if (a == "--pin-window") pin_window = std::strtoul(v.c_str(), nullptr, 10);
        else return usage();
    }
    // The upper bound keeps the later cast to 16 bits from cutting the port.
    if (dir.empty() || port > 65535) return usage();
    if (log) core::log::install_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});

    // sendfile to a browser that hung up must answer EPIPE, not end the tool, as in the program.
    std::signal(SIGPIPE, SIG_IGN);
    asio::io_context io;
    asio::thread_pool blocking(4);
    net::web_bridge::BridgeConfig config;
    config.pin = net::web_bridge::draw_pin();
    config.drop_dir = dir;
    config.latest_text.set(text);
    net::web_bridge::SpaceInfo space = net::web_bridge::measure_space(dir);
    if (!space_arg.empty()) {
        // The flag gives free before total, but SpaceInfo is filled total first: "10,100,5"
        // becomes {100, 10, 5}.
        unsigned long long f = 0, t = 0, u = 0;
        if (std::sscanf(space_arg.c_str(), "%llu,%llu,%llu", &f, &t, &u) != 3) return usage();
        space = {t, f, u};
    }
    config.space.set(space);
    config.events = [](BridgeEvent e) { print(event_json(e)); };
    config.port = static_cast<std::uint16_t>(port);
    std::error_code ec;
    config.ip = asio::ip::make_address(ip, ec);
    if (ec) return usage();
    config.executor = io.get_executor();
    config.blocking = blocking.get_executor();
    if (pin_window > 0) config.limits.pin_window = std::chrono::seconds(pin_window);
    // Copied now because config is moved into start below and the PIN is printed after that.
    const auto pin = config.pin;

    // Without the guard, run() could return in both threads before the first coroutine is queued.
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });

    auto started = asio::co_spawn(io, net::web_bridge::WebBridge::start(std::move(config)), asio::use_future).get();
    if (!started) {
        std::fprintf(stderr, "qm-bridge: %s\n", started.error().to_string().c_str());
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
        return 1;
    }
    auto bridge = std::move(*started);
    // nlohmann::json sorts object keys, so "pin" is written before "url" despite the order here.
    print(nlohmann::json{{"url", bridge.url()}, {"pin", pin}});

    std::promise<void> stop;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // The handler runs on an io thread, not in signal context, so it may fulfil the promise. The
    // wait is not renewed, so set_value runs at most once.
    signals.async_wait([&stop](const std::error_code&, int) { stop.set_value(); });
    stop.get_future().wait();

    // The lambda holds bridge by reference, which stays valid because main blocks on the future
    // until the stop has finished.
    asio::co_spawn(io, [&bridge]() -> asio::awaitable<std::size_t> { co_return co_await bridge.stop(); },
                   asio::use_future)
        .get();
    // With the guard gone, run() returns once its remaining work is done. The pool is joined last,
    // when no io thread is left to hand it work.
    work.reset();
    for (auto& t : threads) t.join();
    blocking.join();
    return 0;
}
