#include "core/log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <map>

namespace quillomare::core::log {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, Logger, std::less<>> loggers;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::function<Level(std::string_view)> filter = [](std::string_view) { return Level::info; };
};

Registry& registry() {
    static auto* r = new Registry();  // never destroyed: loggers may be used during exit
    return *r;
}

}  // namespace

Logger get(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.fanout);
    logger->set_level(r.filter(target));
    logger->flush_on(Level::off);
    r.loggers.emplace(std::string(target), logger);
    return logger;
}

void install_sinks(std::vector<spdlog::sink_ptr> sinks) { registry().fanout->set_sinks(std::move(sinks)); }
void add_sink(const spdlog::sink_ptr& sink) { registry().fanout->add_sink(sink); }
void remove_sink(const spdlog::sink_ptr& sink) { registry().fanout->remove_sink(sink); }

void set_filter(std::function<Level(std::string_view)> filter) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.filter = std::move(filter);
    for (auto& [target, logger] : r.loggers) logger->set_level(r.filter(target));
}

struct Capture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<Captured> events;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        events.push_back(Captured{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                                  std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

public:
    std::mutex& lock() { return mutex_; }
};

Capture::Capture(Level min_level) : sink_(std::make_shared<Sink>()) {
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        previous_ = r.filter;
    }
    set_filter([min_level](std::string_view) { return min_level; });
    add_sink(sink_);
}

Capture::~Capture() {
    remove_sink(sink_);
    set_filter(previous_);
}

std::vector<Captured> Capture::events() const {
    std::lock_guard lock(sink_->lock());
    return sink_->events;
}

std::vector<Captured> Capture::find(std::string_view target, std::string_view text) const {
    std::vector<Captured> out;
    for (auto& e : events())
        if (e.target == target && e.message.find(text) != std::string::npos) out.push_back(e);
    return out;
}

void Capture::clear() {
    std::lock_guard lock(sink_->lock());
    sink_->events.clear();
}

}  // namespace quillomare::core::log
