// The reference-counted extend session priority over a recording backend, and the capture
// thread's registration fallbacks.

#include "platform/video/session_priority.h"

#include "core/log.h"

#include <gtest/gtest.h>

namespace quillomare::testing::session_priority_test {

using namespace quillomare::platform::video::session_priority;

constexpr const char* kTarget = "quillomare_platform::linux::video::session_priority";

// A system with all three settings, whose calls succeed unless told otherwise.
struct RecordingBackend final : PriorityBackend {
    // The starting values that a full release must bring back. The setters write into this state,
    // so a later snapshot shows what really took effect.
    PrioritySnapshot state{std::pair<std::uint32_t, std::uint32_t>{0, 0}, 2};
    bool refuse_throttling = false;
    // Goes up on begin and down on end, so zero after the last release means that the two calls
    // were paired.
    int timer_depth = 0;
    std::vector<std::string> calls;

    PrioritySnapshot snapshot() override { return state; }
    bool set_throttling(std::uint32_t c, std::uint32_t s) override {
        // Recorded before the refusal is decided, so an attempt that fails is still listed while
        // the state stays as it was.
        calls.push_back(fmt::format("throttling {} {}", c, s));
        if (refuse_throttling) return false;
        state.throttling = {c, s};
        return true;
    }
    bool begin_timer_period() override {
        calls.push_back("timer begin");
        ++timer_depth;
        return true;
    }
    void end_timer_period() override {
        calls.push_back("timer end");
        --timer_depth;
    }
    bool set_gpu_class(std::int32_t g) override {
        calls.push_back(fmt::format("gpu {}", g));
        state.gpu_class = g;
        return true;
    }
};

TEST(SessionPriority, FirstEngageChangesLastReleaseRestoresOnce) {
    core::log::Capture log;
    // Declared before the SessionPriority that works on it, so that the backend is destroyed after
    // its user.
    RecordingBackend b;
    SessionPriority p(b);
    const auto before = b.state;
    p.engage();
    p.engage();
    EXPECT_EQ(p.count(), 2u);
    // Two engagements but one set of calls: the second only raises the count.
    EXPECT_EQ(b.calls, (std::vector<std::string>{"throttling 5 0", "timer begin", "gpu 4"}));
    EXPECT_TRUE(log.contains(kTarget,
                             "extend session priority engaged throttling_before=Some((0, 0)) throttling_now=Some((5, 0)) "
                             "throttling_set=true timer_1ms=true gpu_class_before=Some(2) gpu_class_now=Some(4)"));
    p.release();
    EXPECT_EQ(b.calls.size(), 3u);  // still engaged by the other user
    EXPECT_EQ(b.state.gpu_class, 4);
    p.release();
    EXPECT_EQ(b.state, before);
    EXPECT_EQ(b.timer_depth, 0);
    EXPECT_EQ(log.find(kTarget, "extend session priority released").size(), 1u);
    EXPECT_TRUE(log.contains(kTarget, "released throttling=Some((0, 0)) gpu_class=Some(2) restored=true"));
    // A surplus release must leave the count at 0 and not take it below. The calls stay at six,
    // three from the first engagement and three from the restoring release.
    p.release();  // without an engagement: nothing
    EXPECT_EQ(p.count(), 0u);
    EXPECT_EQ(b.calls.size(), 6u);
}

TEST(SessionPriority, HighGpuClassIsKeptAndOnlyWhatTookIsUndone) {
    RecordingBackend b;
    // Class 5 is already above the 4 that engaging would set, so setting it would lower the
    // priority.
    b.state.gpu_class = 5;  // real-time already
    b.refuse_throttling = true;
    SessionPriority p(b);
    // Throttling is tried and refused, the timer period begins, and the GPU class is left alone.
    // The release therefore has only the timer to end.
    p.engage();
    p.release();
    // No GPU call at all, and the refused throttling is not "restored".
    EXPECT_EQ(b.calls, (std::vector<std::string>{"throttling 5 0", "timer begin", "timer end"}));
    EXPECT_EQ(b.state.gpu_class, 5);
}

// With no settings to read or change, engaging and releasing still work and still log. The release
// reports restored=true because nothing was left to undo.
TEST(SessionPriority, TheSystemBackendHasNothingAndSaysSo) {
    core::log::Capture log;
    SessionPriority p(system_backend());
    p.engage();
    EXPECT_TRUE(log.contains(kTarget,
                             "throttling_before=None throttling_now=None throttling_set=false timer_1ms=false "
                             "gpu_class_before=None gpu_class_now=None"));
    p.release();
    EXPECT_TRUE(log.contains(kTarget, "released throttling=None gpu_class=None restored=true"));
}

TEST(CaptureThreadRegistration, TriesBothTaskNamesThenLogsTheRefusal) {
    core::log::Capture log;
    std::vector<std::string> tried;
    bool reverted = false;
    // Refuses the first task name and accepts the second, so the order of the attempts shows in
    // the list.
    auto refuse_first = [&](std::string_view task) -> std::expected<ThreadRegistration, std::string> {
        tried.emplace_back(task);
        if (task == "DisplayPostProcessing") return std::unexpected(std::string("busy"));
        return ThreadRegistration([&] { reverted = true; });
    };
    {
        // The inner block ends the registration's life, which is what runs the undo callback.
        // Handing the registration back to the caller must not run it early, hence the check on
        // reverted inside the block.
        auto r = register_capture_thread(refuse_first);
        EXPECT_TRUE(r.has_value());
        EXPECT_FALSE(reverted);
    }
    EXPECT_TRUE(reverted);  // undone when the loop's thread lets go
    EXPECT_EQ(tried, (std::vector<std::string>{"DisplayPostProcessing", "Capture"}));

    auto refuse = [](std::string_view) -> std::expected<ThreadRegistration, std::string> {
        return std::unexpected(std::string("Permission denied"));
    };
    // When both names are refused the caller gets an empty result, and the reason appears only in
    // the log.
    EXPECT_FALSE(register_capture_thread(refuse));
    EXPECT_TRUE(log.contains("quillomare_platform::linux::video::host",
                             "MMCSS registration refused — default thread priority error=Permission denied"));
}

}  // namespace quillomare::testing::session_priority_test
