#include "exe/runtime.h"

#include "net/serial.h"
#include "platform/crash_signal.h"
#include "platform/thread_name.h"

#include <system_error>

namespace quillomare::exe {

// Each worker context is run by exactly one thread, and asio and our serial work are told so.
Runtime::Runtime() : core_(1), network_(1), blocking_(max_blocking_threads) {
    net::mark_one_thread(core_);
    net::mark_one_thread(network_);
}

namespace {

// Named threads with a signal stack of their own, so a crash record can say where it was.
std::thread runtime_thread(const char* name, asio::io_context* io) {
    return std::thread([name, io] {
        platform::thread_name::set(name);
        platform::crash_signal::ensure_alt_stack();
        io->run();
    });
}

}  // namespace

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::build() {
    std::unique_ptr<Runtime> rt;
    try {
        rt.reset(new Runtime());
        rt->core_work_.emplace(asio::make_work_guard(rt->core_));
        rt->network_work_.emplace(asio::make_work_guard(rt->network_));
        rt->blocking_work_.emplace(asio::make_work_guard(rt->blocking_));
        rt->workers_.push_back(runtime_thread("quillomare-core", &rt->core_));
        rt->workers_.push_back(runtime_thread("quillomare-net", &rt->network_));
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
    core_work_.reset();
    network_work_.reset();
    core_.stop();
    network_.stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    // Work already running on the blocking threads finishes; work not yet started is dropped.
    blocking_work_.reset();
    blocking_.stop();
    for (auto& t : blocking_threads_)
        if (t.joinable()) t.join();
    blocking_threads_.clear();
    // Every context drops its tasks before any is destroyed (see Context).
    core_.shutdown();
    network_.shutdown();
    blocking_.shutdown();
}

Runtime::~Runtime() { shutdown(); }

}  // namespace quillomare::exe
