#pragma once
// The setup marks of one extend session: when each step from the user's click to the first
// picture on the receiver's screen was reached, as milliseconds since the click, each set
// once; the host's setup phase and its labels; and the round-trip figures the core shares
// with the host task.

#include "core/clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillomare::app::extend::setup_marks {

namespace qc = quillomare::core;

enum class Mark : std::uint8_t {
    click = 0,
    start_sent = 1,
    accepted = 2,
    video_up = 3,
    display_ready = 4,
    capture_started = 5,
    first_encoded = 6,
    first_sent = 7,
    first_arrived = 8,
    first_decoded = 9,
    first_presented = 10,
};
inline constexpr std::size_t mark_count = 11;

std::string_view mark_name(Mark mark);
// A mark index from a peer or a task; none above 10.
std::optional<Mark> mark_from(std::uint8_t index);

class SetupMarks {
public:
    SetupMarks() = default;
    explicit SetupMarks(qc::MonoTime click);

    // Milliseconds from the click to `at` (saturating), then set_once. True when newly set.
    bool mark_now(Mark mark, qc::MonoTime at);
    // Sets the mark unless it is set already; a set mark never changes.
    bool set_once(Mark mark, std::uint32_t ms);
    std::pair<bool, std::uint32_t> get(Mark mark) const;
    bool is_set(Mark mark) const { return get(mark).first; }
    // For the wire: the value clamped to 2^31-1, or -1 when unset.
    std::int32_t wire_value(Mark mark) const;
    qc::MonoTime click() const { return click_; }

    // Writes the setup summary once; later calls do nothing.
    void log_summary(std::string_view role, std::string_view outcome);
    bool summary_logged() const { return summary_logged_; }

private:
    struct Entry {
        std::uint32_t set = 0;
        std::uint32_t ms = 0;
    };
    std::array<Entry, mark_count> marks_{};
    qc::MonoTime click_{};
    bool summary_logged_ = false;
};

// "click=0 start_sent=12 ... first_presented=-1", in index order.
std::string format_marks(const SetupMarks& marks);
// The name of the highest mark that is set.
std::string_view reached(const SetupMarks& marks);
// Milliseconds from the click, saturating at 2^32-1; 0 for an instant before it.
std::uint32_t millis_since(qc::MonoTime click, qc::MonoTime at);

// The host's setup phase, 0..5; a received value above 5 counts as 0.
using SetupPhase = std::uint8_t;
inline constexpr SetupPhase max_phase = 5;
inline constexpr SetupPhase phase_waiting_for_permission = 2;
inline constexpr SetupPhase phase_starting_capture = 4;
inline constexpr SetupPhase phase_sending_first_picture = 5;
inline constexpr SetupPhase received_phase(std::uint8_t v) { return v > max_phase ? 0 : v; }
std::string_view phase_label(SetupPhase phase);

// The extend peer's newest round trip, written by the core and read by the host task.
struct LinkStats {
    std::atomic<std::uint64_t> rtt_ms{0};
    std::atomic<std::uint64_t> rtt_samples{0};
};
using SharedLinkStats = std::shared_ptr<LinkStats>;

}  // namespace quillomare::app::extend::setup_marks
