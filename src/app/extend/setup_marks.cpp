#include "app/extend/setup_marks.h"

#include "core/log.h"

#include <limits>

namespace quillomare::app::extend::setup_marks {

namespace {
constexpr std::array<std::string_view, mark_count> names{
    "click",         "start_sent",  "accepted",      "video_up",      "display_ready",   "capture_started",
    "first_encoded", "first_sent",  "first_arrived", "first_decoded", "first_presented",
};
constexpr std::array<std::string_view, 6> phases{
    "starting",          "creating the display",          "waiting for permission",
    "installing the display driver", "starting capture", "sending the first picture",
};
constexpr std::size_t at(Mark m) { return static_cast<std::size_t>(m); }
}  // namespace

std::string_view mark_name(Mark mark) { return names[at(mark)]; }

std::optional<Mark> mark_from(std::uint8_t index) {
    if (index >= mark_count) return std::nullopt;
    return static_cast<Mark>(index);
}

SetupMarks::SetupMarks(qc::MonoTime click) : click_(click) { marks_[at(Mark::click)] = {1, 0}; }

std::uint32_t millis_since(qc::MonoTime click, qc::MonoTime at) {
    if (at <= click) return 0;
    const auto d = at - click;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto sub_ms = std::chrono::duration_cast<std::chrono::milliseconds>(d - secs).count();
    const auto total = static_cast<std::uint64_t>(secs.count()) * 1000u + static_cast<std::uint64_t>(sub_ms);
    constexpr std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(total > cap ? cap : total);
}

bool SetupMarks::mark_now(Mark mark, qc::MonoTime at_) { return set_once(mark, millis_since(click_, at_)); }

bool SetupMarks::set_once(Mark mark, std::uint32_t ms) {
    auto& e = marks_[at(mark)];
    if (e.set) return false;
    e = {1, ms};
    return true;
}

std::pair<bool, std::uint32_t> SetupMarks::get(Mark mark) const {
    const auto& e = marks_[at(mark)];
    return {e.set != 0, e.ms};
}

std::int32_t SetupMarks::wire_value(Mark mark) const {
    auto [set, ms] = get(mark);
    if (!set) return -1;
    constexpr std::uint32_t cap = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(ms > cap ? cap : ms);
}

std::string format_marks(const SetupMarks& marks) {
    std::string out;
    for (std::size_t i = 0; i < mark_count; ++i) {
        const auto m = static_cast<Mark>(i);
        auto [set, ms] = marks.get(m);
        if (!out.empty()) out += ' ';
        out += names[i];
        out += '=';
        out += set ? std::to_string(ms) : std::string("-1");
    }
    return out;
}

std::string_view reached(const SetupMarks& marks) {
    for (std::size_t i = mark_count; i-- > 1;)
        if (marks.is_set(static_cast<Mark>(i))) return names[i];
    return names[0];
}

void SetupMarks::log_summary(std::string_view role, std::string_view outcome) {
    if (summary_logged_) return;
    summary_logged_ = true;
    auto [presented, ttff] = get(Mark::first_presented);
    qc::log::get("quillomare_app::extend::setup_marks")
        ->info("extend setup summary (ms since click) role={} outcome={} reached={} ttff_ms={} marks={}", role,
               outcome, reached(*this), presented ? static_cast<std::int64_t>(ttff) : -1, format_marks(*this));
}

std::string_view phase_label(SetupPhase phase) { return phases[received_phase(phase)]; }

}  // namespace quillomare::app::extend::setup_marks
