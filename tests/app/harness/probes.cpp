#include "app/harness/probes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillomare::testing {

bool Probes::run(TestCore& core, Probe probe) {
    auto job = std::make_shared<Job>();
    job->probe = std::move(probe);
    auto finished = job->done.get_future();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(job);
    }
    // ResyncUi is never dropped for want of room: only a core that has gone refuses it.
    const bool sent = core.commands.send(core_ns::command::cmd::ResyncUi{});
    if (sent && finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    // Probes refer to their caller's stack: one still queued is taken back, so that a core
    // that wakes up later never runs it; one the core has begun is waited for.
    bool begun = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find(queue_.begin(), queue_.end(), job);
        begun = it == queue_.end();
        if (!begun) queue_.erase(it);
    }
    if (begun) finished.wait();
    ADD_FAILURE() << (!sent ? "probe not sent: the core takes no commands"
                      : begun ? "probe ran only after 10 s"
                              : "probe never ran");
    return false;
}

asio::awaitable<bool> Probes::serve_next(core_ns::CoreState& s) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) co_return false;
        job = std::move(queue_.front());
        queue_.pop_front();
    }
    co_await job->probe(s);
    job->done.set_value();
    co_return true;
}

CommandHandler probe_handler(std::shared_ptr<Probes> probes, CommandHandler rest) {
    return [probes = std::move(probes), rest = std::move(rest)](core_ns::CoreState& s,
                                                                 core_ns::command::Command c) -> asio::awaitable<void> {
        // A command the test sent itself while a probe waits is still handled.
        if (c.get_if<core_ns::command::cmd::ResyncUi>()) {
            const bool served = co_await probes->serve_next(s);
            if (served) co_return;
        }
        if (rest) co_await rest(s, std::move(c));
    };
}

}  // namespace quillomare::testing
