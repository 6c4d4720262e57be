#pragma once
// Horizontal bands of a picture converted side by side: how many rows a band has, and a
// small process-wide pool of workers that runs the bands of one call and returns when all
// are done. The calling thread converts bands too, so a call never waits for a worker that
// is busy with another picture.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillomare::platform::video {

// Threads a conversion splits into: the hardware threads the system reports, at most 8;
// 1 when it cannot tell.
unsigned conversion_threads();

struct BandPlan {
    std::uint32_t rows = 0;   // rows per band (even)
    std::uint32_t bands = 0;  // bands of the picture; 1 means the calling thread converts alone
    friend bool operator==(const BandPlan&, const BandPlan&) = default;
};

// ceil(rows / threads) rounded up to an even number, and the bands that cut `rows` into.
// Nothing to convert (0 rows) gives 0 bands.
BandPlan plan_bands(std::uint32_t rows, unsigned threads);

class BandWorkers {
public:
    // The pool shared by every conversion of the process; its threads start on first use.
    static BandWorkers& shared();

    explicit BandWorkers(unsigned threads);
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // The threads a conversion through this pool splits into (the calling one included).
    unsigned threads() const { return threads_; }

    // Calls fn(i) once for every band i in [0, bands); returns when every call returned.
    template <class F>
    void run(std::uint32_t bands, F&& fn) {
        run_job(
            bands, [](void* f, std::uint32_t i) { (*static_cast<std::remove_reference_t<F>*>(f))(i); },
            static_cast<void*>(&fn));
    }

private:
    struct Job {
        void (*call)(void*, std::uint32_t);
        void* fn;
        std::uint32_t bands;
        std::uint32_t next = 0;  // the next band nobody has claimed
        std::uint32_t done = 0;  // bands that have returned
    };
    static constexpr std::size_t kMaxJobs = 8;

    void run_job(std::uint32_t bands, void (*call)(void*, std::uint32_t), void* fn);
    void start_locked();
    void worker();
    void unqueue_locked(Job* job);

    unsigned threads_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    Job* jobs_[kMaxJobs] = {};
    std::size_t queued_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace quillomare::platform::video
