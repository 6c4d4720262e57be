#include "platform/video/bands.h"

#include "platform/thread_name.h"

#include <algorithm>

namespace quillomare::platform::video {

unsigned conversion_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : std::min(n, 8u);
}

BandPlan plan_bands(std::uint32_t rows, unsigned threads) {
    if (rows == 0) return {};
    const std::uint64_t n = std::max(threads, 1u);
    std::uint64_t per = (rows + n - 1) / n;
    per += per & 1;
    return {static_cast<std::uint32_t>(per), static_cast<std::uint32_t>((rows + per - 1) / per)};
}

BandWorkers& BandWorkers::shared() {
    // Never destroyed: a decode thread (detached, so that a slow decode never holds up the
    // end of a session) may still be converting while the process exits, and must not meet
    // a pool that static destruction has taken down. Its threads end with the process.
    static BandWorkers* pool = new BandWorkers(conversion_threads());
    return *pool;
}

BandWorkers::BandWorkers(unsigned threads) : threads_(std::max(threads, 1u)) {}

BandWorkers::~BandWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : workers_) t.join();
}

void BandWorkers::start_locked() {
    // The calling thread is one of the `threads_`.
    workers_.reserve(threads_ - 1);
    for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back([this] { worker(); });
}

void BandWorkers::unqueue_locked(Job* job) {
    auto* end = jobs_ + queued_;
    auto* it = std::find(jobs_, end, job);
    if (it == end) return;
    std::move(it + 1, end, it);
    --queued_;
}

void BandWorkers::run_job(std::uint32_t bands, void (*call)(void*, std::uint32_t), void* fn) {
    std::unique_lock lock(mutex_);
    if (bands <= 1 || threads_ <= 1 || queued_ == kMaxJobs) {
        lock.unlock();
        for (std::uint32_t i = 0; i < bands; ++i) call(fn, i);
        return;
    }
    if (workers_.empty()) start_locked();
    Job job{call, fn, bands};
    jobs_[queued_++] = &job;
    work_.notify_all();
    while (job.next < job.bands) {
        const std::uint32_t i = job.next++;
        if (job.next == job.bands) unqueue_locked(&job);
        lock.unlock();
        call(fn, i);
        lock.lock();
        ++job.done;
    }
    // Workers touch the job only under the lock, and none does after its last `done`.
    finished_.wait(lock, [&] { return job.done == job.bands; });
}

void BandWorkers::worker() {
    thread_name::set("extend-convert");
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || queued_ > 0; });
        if (stopping_) return;
        Job* job = jobs_[0];
        const std::uint32_t i = job->next++;
        if (job->next == job->bands) unqueue_locked(job);
        lock.unlock();
        job->call(job->fn, i);
        lock.lock();
        if (++job->done == job->bands) finished_.notify_all();
    }
}

}  // namespace quillomare::platform::video
