#include "exe/runtime.h"

#include "platform/crash_signal.h"

#include <pthread.h>

#include <system_error>

namespace quillomare::exe {

Runtime::Runtime() : io_(worker_threads), blocking_(max_blocking_threads) {}

namespace {

// Named threads with a signal stack of their own, so a crash record can say where it was.
std::thread runtime_thread(const char* name, asio::io_context* io) {
    return std::thread([name, io] {
        pthread_setname_np(pthread_self(), name);
        platform::crash_signal::ensure_alt_stack();
        io->run();
    });
}

}  // namespace

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::build() {
    std::unique_ptr<Runtime> rt;
    try {
        rt.reset(new Runtime());
        rt->work_.emplace(asio::make_work_guard(rt->io_));
        rt->blocking_work_.emplace(asio::make_work_guard(rt->blocking_));
        for (int i = 0; i < worker_threads; ++i) rt->workers_.push_back(runtime_thread("quillomare-rt", &rt->io_));
        for (int i = 0; i < max_blocking_threads; ++i)
            rt->blocking_threads_.push_back(runtime_thread("quillomare-blk", &rt->blocking_));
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
    // Work already running on the blocking threads finishes; work not yet started is dropped.
    blocking_work_.reset();
    blocking_.stop();
    for (auto& t : blocking_threads_)
        if (t.joinable()) t.join();
    blocking_threads_.clear();
}

Runtime::~Runtime() { shutdown(); }

}  // namespace quillomare::exe
