#pragma once
// The host pipeline's five-second stage record and its log line, and the running time total
// that the capture loop adds to under a lock.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace quillomare::platform::video::stage {

enum class EncoderKind : std::uint8_t { Software = 0, Hardware = 1, Undetermined = 2 };

// One five-second window of the host pipeline; times in milliseconds.
struct StageCounts {
    std::uint32_t captured = 0;
    std::uint32_t superseded = 0;
    std::uint32_t encoded = 0;
    double gap_ms = 0, gap_p95_ms = 0, gap_max_ms = 0;
    double capture_copy_ms = 0, capture_copy_p95_ms = 0;
    double convert_ms = 0, convert_p95_ms = 0;
    double enc_ms = 0, enc_p95_ms = 0;
    double capture_to_encoded_ms = 0, capture_to_encoded_p95_ms = 0;
    std::uint32_t wire_hold_ms = 0;
    std::uint32_t idr_count = 0;
    std::int64_t frame_bytes_p50 = 0, frame_bytes_p95 = 0;
    std::string encoder;  // the encoder's name
    EncoderKind encoder_kind = EncoderKind::Undetermined;
    std::uint32_t late_output = 0;  // output units of the window that belonged to earlier images
    friend bool operator==(const StageCounts&, const StageCounts&) = default;
};

// "sw", "hw" or "?".
std::string_view encoder_hw_text(EncoderKind kind);

// Logs "extend host stage counts (per 5 s)" at info with every field in order.
void log_stage_counts(const StageCounts& counts);

// A duration that several threads add to.
class RunningTotal {
public:
    std::chrono::nanoseconds value() const {
        std::lock_guard lock(mutex_);
        return total_;
    }

private:
    friend void add_time(RunningTotal& total, std::chrono::nanoseconds d);
    mutable std::mutex mutex_;
    std::chrono::nanoseconds total_{0};
};

void add_time(RunningTotal& total, std::chrono::nanoseconds d);

}  // namespace quillomare::platform::video::stage
