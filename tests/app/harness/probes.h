#pragma once
// Code a test runs on a core's own task, between two handlers: the core's command handler
// runs a queued probe in place of the ResyncUi it was sent with.

#include "app/harness/core_harness.h"

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace quillomare::testing {

using Probe = std::function<asio::awaitable<void>(core_ns::CoreState&)>;
using CommandHandler = std::function<asio::awaitable<void>(core_ns::CoreState&, core_ns::command::Command)>;

// The probes waiting for one core. Shared with its command handler, so that a probe the
// caller gave up on can be taken back out of the queue without leaving the core a dangling
// promise.
class Probes {
public:
    // Runs `probe` on `core`'s task and waits for it; false, with a test failure, when it did
    // not run within 10 s.
    bool run(TestCore& core, Probe probe);
    // Runs the probe first in line, if any; false when none was waiting.
    asio::awaitable<bool> serve_next(core_ns::CoreState& s);

private:
    struct Job {
        Probe probe;
        std::promise<void> done;
    };
    std::mutex mutex_;
    std::deque<std::shared_ptr<Job>> queue_;
};

// A core command handler that runs `probes`: only the ResyncUi a probe is sent with runs it,
// and every other command (or a ResyncUi with no probe waiting) goes to `rest`, or nowhere.
CommandHandler probe_handler(std::shared_ptr<Probes> probes, CommandHandler rest);

}  // namespace quillomare::testing
