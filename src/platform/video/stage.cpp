/*
 * Turns one window's stage record into a single info log line and adds durations to a running
 * total that several threads share.
 */
#include "platform/video/stage.h"

#include "core/log.h"

namespace quillomare::platform::video::stage {

// The switch has no default; Undetermined, and a value outside the enum, fall through to the "?"
// after it.
std::string_view encoder_hw_text(EncoderKind kind) {
    switch (kind) {
        case EncoderKind::Software:
            return "sw";
        case EncoderKind::Hardware:
            return "hw";
        case EncoderKind::Undetermined:
            break;
    }
    return "?";
}

void log_stage_counts(const StageCounts& c) {
    auto log = core::log::get("quillomare_platform::video::stage");
    // Returns before any argument is formatted when info is off.
    if (!log->should_log(spdlog::level::info)) return;
    log->info(
        "extend host stage counts (per 5 s) captured={} superseded={} encoded={} gap_ms={:.1f} gap_p95_ms={:.1f} "
        "gap_max_ms={:.1f} capture_copy_ms={:.1f} capture_copy_p95_ms={:.1f} convert_ms={:.1f} convert_p95_ms={:.1f} "
        "enc_ms={:.1f} enc_p95_ms={:.1f} capture_to_encoded_ms={:.1f} capture_to_encoded_p95_ms={:.1f} "
        "wire_hold_ms={} idr_count={} frame_bytes_p50={} frame_bytes_p95={} encoder={} encoder_hw={} late_output={}",
        c.captured, c.superseded, c.encoded, c.gap_ms, c.gap_p95_ms, c.gap_max_ms, c.capture_copy_ms,
        c.capture_copy_p95_ms, c.convert_ms, c.convert_p95_ms, c.enc_ms, c.enc_p95_ms, c.capture_to_encoded_ms,
        c.capture_to_encoded_p95_ms, c.wire_hold_ms, c.idr_count, c.frame_bytes_p50, c.frame_bytes_p95, c.encoder,
        encoder_hw_text(c.encoder_kind), c.late_output);
}

void add_time(RunningTotal& total, std::chrono::nanoseconds d) {
    // Takes the same mutex as RunningTotal::value(), so a reader gets the sum before or after this
    // addition, not a torn one.
    std::lock_guard lock(total.mutex_);
    total.total_ += d;
}

}  // namespace quillomare::platform::video::stage
