// Encoder selection over a scripted encoder walk.

#include "platform/video/select.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillomare::testing::video_select_test {

using namespace quillomare::platform::video;
using namespace quillomare::platform::video::select;
namespace pi = quillomare::platform::input;

// An encoder that never yields a frame. What the tests read from it, such as its size, rate and
// hardware flag, comes from the values handed to the base class, so it shows which request was
// finally granted.
class FakeEncoder final : public VideoEncoder {
public:
    FakeEncoder(std::string name, bool hw, std::vector<std::string> notes, const EncoderRequest& r)
        : VideoEncoder(std::move(name), hw, std::move(notes), r) {}
    std::expected<std::vector<EncodedFrame>, std::string> encode_frame(std::span<const std::uint8_t>, bool) override {
        return std::vector<EncodedFrame>{};
    }
    std::expected<bool, std::string> pump_events(std::vector<EncodedFrame>&,
                                                 std::optional<std::chrono::milliseconds>) override {
        return false;
    }
    std::expected<std::optional<EncodedFrame>, std::string> collect_output() override { return std::nullopt; }
    std::expected<void, std::string> retarget(std::uint32_t) override { return {}; }
};

// A machine's encoders: a hardware one that takes what `hw_takes` accepts, and the
// software one that takes what `sw_takes` accepts. Every request is recorded.
struct Walk {
    // By default no hardware encoder takes anything and the software one takes everything, so a
    // test overrides only the side it is about.
    std::function<bool(const EncoderRequest&)> hw_takes = [](const EncoderRequest&) { return false; };
    std::function<bool(const EncoderRequest&)> sw_takes = [](const EncoderRequest&) { return true; };
    // Given only to software encoders, as the reasons the hardware ones were passed over; a
    // hardware encoder gets an empty list.
    std::vector<std::string> sw_notes = {"hardware encoders: none registered on this PC"};
    std::vector<std::string> calls;

    // The returned function keeps a pointer to this Walk, so the Walk must outlive it. The rules
    // and notes are read at each call, which lets a test change them between two choices.
    EncoderFactory factory() {
        return [this](const EncoderRequest& r) -> std::expected<std::unique_ptr<VideoEncoder>, pi::PlatformError> {
            // Recorded before anything is decided, so refused requests show up in the list too.
            // One entry stands for a whole walk, hardware first and then software.
            calls.push_back(fmt::format("{}x{}@{}", r.width, r.height, r.fps));
            if (hw_takes(r)) return std::make_unique<FakeEncoder>("GPU H.264", true, std::vector<std::string>{}, r);
            if (sw_takes(r)) return std::make_unique<FakeEncoder>("software H.264", false, sw_notes, r);
            // The frame rate goes into the error so that a test can tell which attempt's error
            // came back.
            return std::unexpected(pi::PlatformError{pi::PlatformError::Kind::Api, fmt::format("refused {}", r.fps)});
        };
    }
};

constexpr const char* kTarget = "quillomare_platform::video::select";

// The fallback rate is 30 itself, so a refused 30 must not be asked for a second time.
TEST(OpenEncoder, ThirtyIsTriedOnce) {
    Walk walk;
    walk.sw_takes = [](const EncoderRequest&) { return false; };
    auto r = open_encoder(walk.factory(), 1920, 1080, 30, 18'000'000, Strictness::Contract);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "platform api error: refused 30");
    EXPECT_EQ(walk.calls, std::vector<std::string>{"1920x1080@30"});
}

TEST(OpenEncoder, FallsBackToThirtyWithAWarning) {
    core::log::Capture log;
    Walk walk;
    // Hardware that takes only 30 makes the first attempt fail and the second succeed, which gives
    // two recorded calls and one warning.
    walk.hw_takes = [](const EncoderRequest& r) { return r.fps == 30; };
    walk.sw_takes = [](const EncoderRequest&) { return false; };
    auto r = open_encoder(walk.factory(), 1920, 1080, 60, 18'000'000, Strictness::Contract);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->fps(), 30u);
    EXPECT_EQ(walk.calls, (std::vector<std::string>{"1920x1080@60", "1920x1080@30"}));
    EXPECT_TRUE(log.contains(kTarget, "the encoder refused the requested frame rate refused=60 using=30"));

    Walk none;
    none.sw_takes = [](const EncoderRequest&) { return false; };
    auto failed = open_encoder(none.factory(), 1920, 1080, 60, 18'000'000, Strictness::Contract);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "platform api error: refused 30");  // the second attempt's
}

TEST(StreamChoice, Table) {
    struct Case {
        const char* what;
        // The rate is in millihertz, so 60000 means 60 Hz, while the expected rates and the
        // recorded calls use whole frames per second.
        std::uint32_t w, h, fps_mhz;
        std::function<bool(const EncoderRequest&)> hw;
        std::uint32_t out_w, out_h, out_fps;
        bool hardware;
        std::vector<std::string> calls;
        const char* warning;  // a warning the choice logs, or null for none
    };
    auto never = [](const EncoderRequest&) { return false; };
    auto always = [](const EncoderRequest&) { return true; };
    // Both limits are inclusive, so 1728x1080 is taken while 2560x1600 is refused on either side.
    auto small_only = [](const EncoderRequest& r) { return r.width <= 1920 && r.height <= 1080; };
    // When software takes an oversized stream, the smaller size is first opened at the same rate,
    // which gives hardware another chance; if software answers again, it is reopened at 30. So
    // 2560x1600@60 leads to 1728x1080@60 and then 1728x1080@30. At 3840x1600@30 the last two calls
    // are the same. A stream that already fits 1080p skips the size step, and one also at 30 is
    // opened once but still warned about.
    const Case cases[] = {
        {"hardware takes the stream as it is",
         2560,
         1440,
         60000,
         always,
         2560,
         1440,
         60,
         true,
         {"2560x1440@60"},
         nullptr},
        {"2560x1600 on software only",
         2560,
         1600,
         60000,
         never,
         1728,
         1080,
         30,
         false,
         {"2560x1600@60", "1728x1080@60", "1728x1080@30"},
         "no hardware H.264 encoder took this stream — encoding in SOFTWARE, capped "
         "refused=[\"hardware encoders: none registered on this PC\"] requested=2560x1600@60 using=1728x1080@30"},
        {"3840x1600 on software only",
         3840,
         1600,
         30000,
         never,
         1920,
         800,
         30,
         false,
         {"3840x1600@30", "1920x800@30", "1920x800@30"},
         "using=1920x800@30"},
        {"1920x1080 at 60 Hz on software: reopened at 30, same size",
         1920,
         1080,
         60000,
         never,
         1920,
         1080,
         30,
         false,
         {"1920x1080@60", "1920x1080@30"},
         "requested=1920x1080@60 using=1920x1080@30"},
        {"1920x1080 at 30 Hz on software: one encoder",
         1920,
         1080,
         30000,
         never,
         1920,
         1080,
         30,
         false,
         {"1920x1080@30"},
         "requested=1920x1080@30 using=1920x1080@30"},
        {"30.999 Hz is not above 30",
         1280,
         720,
         30999,
         never,
         1280,
         720,
         30,
         false,
         {"1280x720@30"},
         "using=1280x720@30"},
        {"24 Hz is raised to 30", 1280, 720, 24000, always, 1280, 720, 30, true, {"1280x720@30"}, nullptr},
        {"144 Hz is capped at 60", 1280, 720, 144000, always, 1280, 720, 60, true, {"1280x720@60"}, nullptr},
        {"hardware only at the smaller size",
         2560,
         1600,
         60000,
         small_only,
         1728,
         1080,
         60,
         true,
         {"2560x1600@60", "1728x1080@60"},
         "the hardware encoder refused the receiver's size — streaming a smaller one encoder=GPU H.264 "
         "requested=2560x1600@60 using=1728x1080@60"},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps an earlier case's warning from being counted here, and
        // it has to exist before the choice is made.
        core::log::Capture log;
        Walk walk;
        walk.hw_takes = c.hw;
        auto r = choose_stream(walk.factory(), c.w, c.h, c.fps_mhz, 18'000'000);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->size, (Size{c.out_w, c.out_h})) << c.what;
        EXPECT_EQ(r->fps, c.out_fps) << c.what;
        EXPECT_EQ(r->encoder->hardware(), c.hardware) << c.what;
        // Checks the encoder as well as the reported size, so that the two cannot drift apart.
        EXPECT_EQ(r->encoder->width(), c.out_w) << c.what;
        EXPECT_EQ(walk.calls, c.calls) << c.what;
        // The empty search text matches every message under this target, so a second warning, or
        // one where none is expected, is noticed.
        const auto warnings = log.find(kTarget, "");
        if (c.warning == nullptr) {
            EXPECT_TRUE(warnings.empty()) << c.what << ": " << (warnings.empty() ? "" : warnings[0].message);
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.what;
            // A substring is enough, because several cases give only the end of the line, with the
            // requested and used streams.
            EXPECT_NE(warnings[0].message.find(c.warning), std::string::npos) << c.what << ": " << warnings[0].message;
            EXPECT_EQ(warnings[0].level, spdlog::level::warn) << c.what;
        }
    }
}

TEST(StreamChoice, ErrorsAndMergedNotes) {
    // The first encoder cannot be had: that error ends the choice.
    Walk none;
    // The request is for 60, yet the error names 30, because opening falls back to 30 before
    // giving up and returns the last attempt's error.
    none.sw_takes = [](const EncoderRequest&) { return false; };
    auto r = choose_stream(none.factory(), 2560, 1600, 60000, 18'000'000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "platform api error: refused 30");

    // The capped reopening fails: its error ends the choice.
    Walk capped;
    // Software that takes only 60 lets the first opening succeed and the reopening at 30 fail. The
    // choice then fails as a whole and does not fall back on the encoder it already had.
    capped.sw_takes = [](const EncoderRequest& r) { return r.fps == 60; };
    auto c = choose_stream(capped.factory(), 1920, 1080, 60000, 18'000'000);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "platform api error: refused 30");

    // The notes of the reopened encoder join the refusals, a repeat merged into one.
    core::log::Capture log;
    Walk notes;
    // Both openings, at 60 and at 30, bring these two notes. Joined they read a, b, a, b, and
    // nothing is merged because no two equal notes stand side by side.
    notes.sw_notes = {"a: busy", "b: too big"};
    auto n = choose_stream(notes.factory(), 1920, 1080, 60000, 18'000'000);
    ASSERT_TRUE(n);
    EXPECT_TRUE(log.contains(kTarget, "refused=[\"a: busy\", \"b: too big\", \"a: busy\", \"b: too big\"]"));
    // With a single note the joined list is x, x; the equal neighbours become one. The log is
    // cleared next so that only the new choice can match.
    notes.sw_notes = {"x"};
    log.clear();
    ASSERT_TRUE(choose_stream(notes.factory(), 1920, 1080, 60000, 18'000'000));
    EXPECT_TRUE(log.contains(kTarget, "refused=[\"x\"] "));
}

TEST(FitTo1080p, KeepsTheAspectOnEvenSides) {
    struct Case {
        std::uint32_t w, h;
        Size fit;
    };
    // The tighter side sets the scale, and the other is rounded down to an even number, not to the
    // nearest. For 100x5000 the scale is 1080 / 5000, the width comes to 21.6 and the result is
    // 20. For 100000x1 the height would come to 0 and is raised to 2, the smallest even side.
    const Case cases[] = {
        {2560, 1600, {1728, 1080}}, {3840, 1600, {1920, 800}}, {3840, 2160, {1920, 1080}}, {1921, 1081, {1918, 1080}},
        {5000, 100, {1920, 38}},    {100, 5000, {20, 1080}},   {100000, 1, {1920, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_1080p(c.w, c.h), c.fit) << c.w << "x" << c.h;
}

}  // namespace quillomare::testing::video_select_test
