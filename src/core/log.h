#pragma once
// Process-wide structured logging: one spdlog logger per target (a module path such as
// "quillomare_net::session"). Every logger writes to one shared fan-out sink, so the
// pipeline installed at start-up (or a capture in a test) receives every event, whichever
// thread logged it and whenever its logger was made.
//
// Named fields follow the message as " name=value": log->info("device connected device={}", id).

#include <spdlog/spdlog.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::core::log {

using Logger = std::shared_ptr<spdlog::logger>;
using Level = spdlog::level::level_enum;

// The logger of one target; made on first use.
Logger get(std::string_view target);

// Replaces the sinks that every logger writes to.
void install_sinks(std::vector<spdlog::sink_ptr> sinks);
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

// The filter: the lowest level written for a target. Applies to existing and new loggers.
void set_filter(std::function<Level(std::string_view target)> filter);

struct Captured {
    std::string target;
    Level level;
    std::string message;
};

// Records every event while alive (for tests). Lowers the filter to `min_level` and puts
// the previous filter back on destruction.
class Capture {
public:
    explicit Capture(Level min_level = Level::trace);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Captured> events() const;
    // Events of `target` whose message contains `text`.
    std::vector<Captured> find(std::string_view target, std::string_view text) const;
    bool contains(std::string_view target, std::string_view text) const {
        return !find(target, text).empty();
    }
    void clear();

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
    std::function<Level(std::string_view)> previous_;
};

}  // namespace quillomare::core::log
