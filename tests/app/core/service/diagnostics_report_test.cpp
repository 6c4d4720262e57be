// This computer's diagnostics report: its lines from the core's state, and the size cap
// that trims the oldest log lines and never the head.

#include "app/core/service/diagnostics_report.h"

#include "app/core/base/state.h"
#include "platform/sim/input.h"

#include <gtest/gtest.h>

namespace quillomare::app::core::diagnostics::diagnostics_report_test {
namespace {

namespace qc = quillomare::core;
using quillomare::core::log::Level;

// A newline ends a line instead of starting another: "a\nb\n" gives two entries, not three. Empty
// lines in the middle are kept, and a last line without a newline still counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Compares at the start of a line only, so a match inside another line does not count, and text
// after the given start is ignored.
bool has_line_starting(const std::string& report, std::string_view start) {
    for (const auto& l : lines_of(report))
        if (l.starts_with(start)) return true;
    return false;
}

// Compares the whole report, so an added, missing or reordered line fails the test. Without a
// capture the idle time reads "unknown" and there is no line about the native drop or the left
// button.
TEST(DiagnosticsReport, AComputerWithoutCaptureOrSessions) {
    CoreState s;
    s.settings.device_name = "Desk";
    s.settings.share_keyboard = true;
    s.transfers.drop_dir = "/tmp/drop";
    s.token_slot.set({"extend", "clip-files"});
    diag::RecentLog ring;
    // The last field is left at its default and prints as 00:00:00.000, which keeps the expected
    // line independent of the time of the run.
    ring.push(diag::RecentRecord{Level::warn, "quillomare_net::session", "slow peer", {}});
    const auto report = local_report(s, ring);
    const std::vector<std::string> expected = {
        "Desk (linux) v0.1.0",
        "focus=Local controlled_by=None active_peer=None input_locked=false",
        "share_keyboard=true focus_held=false forwarding_keyboard=false kbd_owner=none local_keys_idle=unknown",
        "pending_drop: none",
        "incoming: []",
        "outgoing: []",
        "sessions: []",
        "our features: [extend+clip-files]",
        "drop_dir=/tmp/drop",
        "extend: none",
        "-- recent log --",
        "00:00:00.000 WARN  quillomare_net::session: slow peer",
    };
    EXPECT_EQ(lines_of(report), expected);
}

TEST(DiagnosticsReport, ControlKeyboardCaptureAndTransfersAreShown) {
    CoreState s;
    qc::ManualClock clock;
    s.clock = &clock;
    const auto peer = *qc::parse_uuid("11111111-2222-4333-8444-555555555555");
    auto& c = s.input.control;
    c.focus_peer = peer;
    c.controlling = peer;
    c.input_locked = true;
    // The owner is stamped with the clock's present time and the clock then moves on, so the
    // report must show an age of 250 ms. The idle time of 1200 ms below comes from the capture's
    // answers and not from this clock.
    c.key_stream_owner = KeyStreamOwner{peer, clock.now()};
    clock.advance(std::chrono::milliseconds(250));
    platform::sim::CaptureAnswers answers;
    answers.since_last_key = std::chrono::milliseconds(1200);
    answers.left_button_down = true;
    s.input.platform.capture =
        std::make_shared<platform::sim::InputCapture>(std::make_shared<platform::sim::CallLog>(), answers);
    // Transfers are keyed by peer and transfer number, and the subscript creates the entry. 10 of
    // 40 bytes prints as "/7 10/40B".
    s.transfers.incoming[{peer, 7}].received = 10;
    s.transfers.incoming[{peer, 7}].total_bytes = 40;
    // The bare subscript is enough to create a default entry; an outgoing transfer is listed by
    // its key alone.
    s.transfers.outgoing[{peer, 3}];
    const auto report = local_report(s, diag::RecentLog{});
    const auto id = peer.to_string();
    EXPECT_TRUE(has_line_starting(report, "focus=Remote(" + id + ") controlled_by=None active_peer=Some(" + id +
                                              ") input_locked=true"))
        << report;
    EXPECT_TRUE(has_line_starting(report, "share_keyboard=false focus_held=false forwarding_keyboard=false kbd_owner=" +
                                              id + " (250ms ago) local_keys_idle=1200ms"))
        << report;
    EXPECT_TRUE(has_line_starting(report, "native_drop_awaiting_press=false left_button_held=Some(true)")) << report;
    EXPECT_TRUE(has_line_starting(report, "incoming: [" + id + "/7 10/40B]")) << report;
    EXPECT_TRUE(has_line_starting(report, "outgoing: [" + id + "/3]")) << report;
}

// Checks fit_report by its properties instead of fixed output: the head stays whole, the kept log
// is a run of whole lines from the end, and no line that would have fitted is dropped.
TEST(DiagnosticsReport, TheCapTrimsTheOldestLogLinesToAWholeLine) {
    struct Case {
        const char* what;
        std::size_t head_bytes;
        std::size_t lines;
    };
    const Case cases[] = {{"a short head, many lines", 200, 400},
                          {"a long head (many sessions)", 30'000, 200},
                          {"a head that fills the cap alone", 33'000, 50},
                          {"all fits", 100, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string head = std::string(c.head_bytes - 17, 'h') + "\n-- recent log --\n";
        std::string log;
        // The two-byte é makes a line longer in bytes than in characters, so sizes here are byte
        // counts.
        for (std::size_t i = 0; i < c.lines; ++i) log += "12:00:00.000 INFO  t: line " + std::to_string(i) + " é\n";
        const auto report = fit_report(head, log);
        ASSERT_TRUE(report.starts_with(head));
        const auto section = report.substr(head.size());
        // Whether trimming is due is worked out from report_cap and not from the case's label, so
        // the labels do not steer the checks.
        if (head.size() + log.size() <= report_cap) {
            EXPECT_EQ(section, log);
            continue;
        }
        // A head longer than the cap is not cut. The report may then exceed the cap, but only by
        // the head, with no log after it.
        EXPECT_LE(report.size(), std::max(report_cap, head.size()));
        // The section is the newest lines, whole: it begins where a line of the log began.
        EXPECT_TRUE(log.ends_with(section));
        if (!section.empty()) {
            EXPECT_TRUE(section.starts_with("12:00:00.000 INFO")) << section.substr(0, 40);
            // Something was trimmed here, so a byte precedes the section. It must be the newline
            // that ends the newest dropped line.
            EXPECT_EQ(log[log.size() - section.size() - 1], '\n');
        }
        if (head.size() >= report_cap) {
            EXPECT_TRUE(section.empty());
        }
        // Nothing newer than needed was dropped: one more line would not have fitted.
        if (head.size() < report_cap && section.size() < log.size()) {
            // Finds where the newest dropped line begins. The search starts two bytes before the
            // section, to step over that line's own newline. With the log "a\nbb\ncc\n" (8 bytes)
            // and the section "cc\n" (3), it starts at 3 and finds the newline at 1, so one_more
            // is 8 - 2 = 6, the size of "bb\ncc\n". If no newline is found, the dropped line is
            // the log's first and one_more is the whole log.
            const auto before = log.rfind('\n', log.size() - section.size() - 2);
            const auto one_more = log.size() - (before == std::string::npos ? 0 : before + 1);
            EXPECT_GT(head.size() + one_more, report_cap);
        }
    }
}

}  // namespace
}  // namespace quillomare::app::core::diagnostics::diagnostics_report_test
