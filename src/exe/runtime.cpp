#include "exe/runtime.h"

#include "platform/crash_signal.h"

#include <pthread.h>

#include <system_error>

namespace quillomare::exe {

Runtime::Runtime() : io_(worker_threads), blocking_(max_blocking_threads) {}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::build() {
    std::unique_ptr<Runtime> rt;
    try {
        rt.reset(new Runtime());
        rt->work_.emplace(asio::make_work_guard(rt->io_));
        for (int i = 0; i < worker_threads; ++i) {
            rt->workers_.emplace_back([io = &rt->io_] {
                pthread_setname_np(pthread_self(), "quillomare-rt");
                platform::crash_signal::ensure_alt_stack();
                io->run();
            });
        }
    } catch (const std::system_error& e) {
        if (rt) rt->shutdown();
        return std::unexpected(std::string("cannot build the runtime: ") + e.what());
    }
    return rt;
}

void Runtime::shutdown() {
    if (down_) return;
    down_ = true;
    work_.reset();
    io_.stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    blocking_.stop();
    blocking_.join();
}

Runtime::~Runtime() { shutdown(); }

}  // namespace quillomare::exe
