#pragma once
// Lets a test or bench run code on a core's own task, between its handlers: `run` sends
// OpenUrl("test:run") and the wrapped command handler runs what is queued.

#include "app/core/base/command.h"
#include "app/core/loop/dispatch.h"
#include "app/core/loop/startup.h"
#include "app/harness/core_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillomare::testing {

class OnCore {
public:
    app::core::startup::Handlers handlers() {
        app::core::startup::Handlers h;
        h.command = [this](app::core::CoreState& s, app::core::command::Command c) -> asio::awaitable<void> {
            namespace cmd = app::core::command::cmd;
            if (auto* u = c.get_if<cmd::OpenUrl>(); u && u->url == "test:run") {
                std::vector<std::function<void(app::core::CoreState&)>> now;
                {
                    std::lock_guard lock(mutex_);
                    now.swap(queued_);
                }
                for (auto& fn : now) fn(s);
                co_return;
            }
            co_await app::core::command::handle_command(s, std::move(c));
        };
        return h;
    }
    // Runs `fn` on the core's task and waits for it; false when it did not run in time.
    bool try_run(TestCore& core, std::function<void(app::core::CoreState&)> fn) {
        namespace cmd = app::core::command::cmd;
        auto ran = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard lock(mutex_);
            queued_.push_back([fn = std::move(fn), ran](app::core::CoreState& s) {
                fn(s);
                *ran = true;
            });
        }
        return eventually([&] { return core.commands.send(cmd::OpenUrl{"test:run"}); }) &&
               eventually([&] { return ran->load(); });
    }
    void run(TestCore& core, std::function<void(app::core::CoreState&)> fn) { ASSERT_TRUE(try_run(core, std::move(fn))); }

private:
    std::mutex mutex_;
    std::vector<std::function<void(app::core::CoreState&)>> queued_;
};

}  // namespace quillomare::testing
