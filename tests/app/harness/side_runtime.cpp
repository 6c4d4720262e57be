/*
 * Gives the core and the network a thread each and blocking work a pool, and keeps them alive
 * while idle until an orderly stop, which the destructor also runs.
 */
#include "app/harness/side_runtime.h"

#include "net/serial.h"

namespace quillomare::testing {

SideRuntime::SideRuntime(int blocking_threads) : blocking_(blocking_threads) {
    net::mark_one_thread(core_);
    net::mark_one_thread(network_);
    // The guards must exist before the threads start: `run` returns at once on a context without
    // work.
    for (auto* io : {&core_, &network_, &blocking_}) work_.push_back(asio::make_work_guard(*io));
    threads_.emplace_back([this] { core_.run(); });
    threads_.emplace_back([this] { network_.run(); });
    for (int i = 0; i < blocking_threads; ++i) threads_.emplace_back([this] { blocking_.run(); });
}

SideRuntime::~SideRuntime() { shutdown(); }

void SideRuntime::shutdown() {
    if (down_) return;
    down_ = true;
    work_.clear();
    for (auto* io : {&core_, &network_, &blocking_}) io->stop();
    // No thread may still be in `run` when the contexts are shut down below.
    for (auto& t : threads_) t.join();
    threads_.clear();
    core_.shutdown();
    network_.shutdown();
    blocking_.shutdown();
}

}  // namespace quillomare::testing
