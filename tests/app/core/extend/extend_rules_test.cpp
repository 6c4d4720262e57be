// The rules of an extend session that need no second computer: the stream the host
// negotiates from a catalog (with the guard against catalogs that overflow or give no
// picture), the frame-rate cap, what the receiver offers, the receiver's set-up texts and
// the cursor-image limit.

#include "app/core/extend/extend_events.h"
#include "app/core/extend/extend_inbound.h"
#include "app/core/extend/extend_session.h"
#include "app/core/extend/extend_setup.h"
#include "core/env.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillomare::testing::extend_rules_test {
namespace {

namespace xe = quillomare::app::core::extend_events;
namespace xs = quillomare::app::core::extend_session;
using quillomare::app::core::DisplayCatalog;
using quillomare::core::FixedEnvironment;

// Sizes are in pixels, `scale` is in thousandths (1500 is 150 %) and `refresh` in millihertz. The
// fixed codec list offers 2 ahead of 1, so each negotiated case also shows which one the host
// picks.
DisplayCatalog catalog(std::uint32_t w, std::uint32_t h, std::uint32_t scale = 1000, std::uint32_t refresh = 60'000) {
    return DisplayCatalog{{2, 1}, w, h, scale, refresh};
}

// The size is divided by the scale, then shrunk with its proportions kept until it fits the pixel
// budget, then rounded down to even sides. 3840 x 2160 at 1500 gives 2560 x 1440, which fits. At
// 1000 it has 8,294,400 pixels, so both sides shrink by about 0.668 to 2564.7 x 1442.7, hence 2564
// x 1442. The rate is held between 24'000 and the cap: 23'976 rises to 24'000, 144'000 falls to
// 60'000.
TEST(ExtendNegotiation, StreamSizeAndRate) {
    constexpr std::uint32_t cap = 60'000;
    const struct {
        const char* name;
        std::optional<DisplayCatalog> in;
        std::uint32_t fps_cap;
        std::uint32_t w, h, fps;
    } cases[] = {
        {"4K at 150 %", catalog(3840, 2160, 1500), cap, 2560, 1440, 60'000},
        {"4K at 100 %", catalog(3840, 2160), cap, 2564, 1442, 60'000},
        {"5K at 200 %", catalog(5120, 2880, 2000), cap, 2560, 1440, 60'000},
        {"super-wide", catalog(5120, 1440), cap, 3626, 1020, 60'000},
        {"2560 x 1600", catalog(2560, 1600), cap, 2432, 1520, 60'000},
        {"odd size", catalog(1921, 1081), cap, 1920, 1080, 60'000},
        {"no catalog", std::nullopt, cap, 1920, 1080, 60'000},
        {"144 Hz, no cap", catalog(1920, 1080, 1000, 144'000), cap, 1920, 1080, 60'000},
        {"144 Hz, cap 120", catalog(1920, 1080, 1000, 144'000), 120'000, 1920, 1080, 120'000},
        {"23.976 Hz", catalog(1920, 1080, 1000, 23'976), cap, 1920, 1080, 24'000},
        {"20 Hz", catalog(1920, 1080, 1000, 20'000), cap, 1920, 1080, 24'000},
        {"scale below 100 % is ignored", catalog(1920, 1080, 500), cap, 1920, 1080, 60'000},
    };
    for (const auto& c : cases) {
        const auto n = xe::negotiate(c.in, c.fps_cap);
        EXPECT_EQ(n.width_px, c.w) << c.name;
        EXPECT_EQ(n.height_px, c.h) << c.name;
        EXPECT_EQ(n.fps_mhz, c.fps) << c.name;
        EXPECT_EQ(n.codec, 1) << c.name;  // an offered HEVC is not used
        // A missing catalog gives the default size too, but it does not count as an unusable one.
        EXPECT_FALSE(n.catalog_unusable) << c.name;
    }
}

// A peer's catalog never gives a stream the encoder cannot take: no overflow, no 0 x 0, no
// side past the caps, always even.
TEST(ExtendNegotiation, CatalogGuard) {
    // Multiplying this by 1000 to undo the scale no longer fits 32 bits, so these rows fail if the
    // arithmetic is not done wider.
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    // Unusable means that a side comes to nothing: 1 rounds down to an even 0, and 3840 * 1000 /
    // max is 0. The default 1920 x 1080 then replaces both sides. A very long, thin screen stays
    // usable: shrinking its long side to the cap would take the other below 2, yet it must come
    // out as at least 2.
    const struct {
        const char* name;
        DisplayCatalog in;
        bool unusable;
        std::uint32_t w, h;  // 0: only the bounds are checked
    } cases[] = {
        {"0 x 0", catalog(0, 0), true, 1920, 1080},
        {"1 x 1", catalog(1, 1), true, 1920, 1080},
        {"0 wide", catalog(0, 1080), true, 1920, 1080},
        {"scale larger than the size", catalog(3840, 2160, max), true, 1920, 1080},
        {"largest sides", catalog(max, max), false, 0, 0},
        {"largest sides scaled by 1001", catalog(max, max, 1001), false, 0, 0},
        {"largest width, 2 high", catalog(max, 2), false, 0, 0},
        {"2 wide, largest height", catalog(2, max), false, 0, 0},
        {"3 x 3", catalog(3, 3), false, 2, 2},
    };
    for (const auto& c : cases) {
        const auto n = xe::negotiate(c.in, 60'000);
        EXPECT_EQ(n.catalog_unusable, c.unusable) << c.name;
        if (c.w) {
            EXPECT_EQ(n.width_px, c.w) << c.name;
            EXPECT_EQ(n.height_px, c.h) << c.name;
        }
        EXPECT_GE(n.width_px, 2u) << c.name;
        EXPECT_GE(n.height_px, 2u) << c.name;
        EXPECT_LE(n.width_px, 4096u) << c.name;
        EXPECT_LE(n.height_px, 2304u) << c.name;
        // A separate limit from the two side caps, as 4096 x 2304 would be 9,437,184 pixels. The
        // product is taken in 64 bits so that it cannot wrap even when a side check above has
        // failed, since EXPECT lets the test go on.
        EXPECT_LE(std::uint64_t{n.width_px} * n.height_px, 3'700'000u) << c.name;
        EXPECT_EQ(n.width_px % 2, 0u) << c.name;
        EXPECT_EQ(n.height_px % 2, 0u) << c.name;
    }
}

// The variable is in whole hertz, the result in millihertz. A number is clamped to 24..240, so
// "10" gives 24'000 and "300" gives 240'000. Text that is not wholly a number gives the default:
// "1e2" is read neither as 1 nor as 100. 4294967295 still fits 32 bits and is clamped, which has
// to come before the multiplication by 1000; 4294967296 does not fit and gives the default.
TEST(ExtendRates, FrameRateCap) {
    const std::pair<std::optional<std::string>, std::uint32_t> cases[] = {
        {std::nullopt, 60'000}, {"120", 120'000},  {"+120", 120'000}, {"10", 24'000},  {"300", 240'000},
        {"24", 24'000},         {"240", 240'000},  {"-5", 60'000},    {"abc", 60'000}, {"", 60'000},
        {"+", 60'000},          {"4294967296", 60'000}, {"4294967295", 240'000}, {"60 ", 60'000}, {"1e2", 60'000},
    };
    for (const auto& [value, mhz] : cases) {
        FixedEnvironment env;
        // Unset and empty are separate cases here, both ending at the default.
        if (value) env.set("QUILLOMARE_EXTEND_FPS_CAP", *value);
        EXPECT_EQ(xs::fps_cap_mhz(env), mhz) << value.value_or("(unset)");
    }
}

// A screen source with fixed answers, so that the offer does not depend on the machine running the
// test.
class Screens final : public platform::input::ScreenSource {
public:
    Screens(std::optional<quillomare::core::DisplayMode> mode, std::vector<platform::input::ScreenRect> rects)
        : mode_(mode), rects_(std::move(rects)) {}
    std::expected<std::vector<platform::input::ScreenRect>, platform::input::PlatformError> screen_rects() const override {
        return rects_;
    }
    std::expected<platform::input::Point, platform::input::PlatformError> cursor_pos() const override {
        return platform::input::Point{};
    }
    std::optional<quillomare::core::DisplayMode> primary_mode() const override { return mode_; }

private:
    std::optional<quillomare::core::DisplayMode> mode_;
    std::vector<platform::input::ScreenRect> rects_;
};

// Three steps: the primary mode if its size and scale are acceptable, with the refresh clamped to
// 24'000..240'000; else the first screen's size at scale 1000 and 60 Hz; else 1920 x 1080. A
// negative width must be refused before it becomes unsigned, where it would look huge.
TEST(ExtendOffer, LocalDisplayMode) {
    using M = quillomare::core::DisplayMode;
    const struct {
        const char* name;
        std::optional<M> mode;
        std::vector<platform::input::ScreenRect> rects;
        M out;
    } cases[] = {
        {"the primary mode", M{2560, 1440, 1250, 144'000}, {{0, 0, 100, 100}}, M{2560, 1440, 1250, 144'000}},
        {"refresh 0 raised", M{1920, 1080, 1000, 0}, {}, M{1920, 1080, 1000, 24'000}},
        {"refresh 500 Hz lowered", M{1920, 1080, 1000, 500'000}, {}, M{1920, 1080, 1000, 240'000}},
        {"too small: the first screen", M{600, 400, 1000, 60'000}, {{0, 0, 1280, 800}}, M{1280, 800, 1000, 60'000}},
        {"scale below 100 %", M{1920, 1080, 900, 60'000}, {{0, 0, 1366, 768}}, M{1366, 768, 1000, 60'000}},
        {"no mode, small screen", std::nullopt, {{0, 0, 320, 200}}, M{1920, 1080, 1000, 60'000}},
        {"no mode, negative screen", std::nullopt, {{0, 0, -1920, 1080}}, M{1920, 1080, 1000, 60'000}},
        {"nothing at all", std::nullopt, {}, M{1920, 1080, 1000, 60'000}},
    };
    for (const auto& c : cases) {
        Screens s(c.mode, c.rects);
        EXPECT_EQ(xs::local_display_mode(&s), c.out) << c.name;
    }
    // No source at all ends at the same default. The extra parentheses keep the macro from
    // splitting its argument at the commas inside the braces.
    EXPECT_EQ(xs::local_display_mode(nullptr), (M{1920, 1080, 1000, 60'000}));
}

// Codec 1 is offered in every case. Codec 2 needs a capable receiver, and only the exact texts
// "off" and "0" withdraw it: "OFF" and "false" leave it in. The variable cannot add it either, as
// "1" without the capability shows.
TEST(ExtendOffer, CodecsTheReceiverOffers) {
    const struct {
        bool hevc;
        std::optional<std::string> env;
        std::vector<std::uint8_t> out;
    } cases[] = {
        {true, std::nullopt, {2, 1}}, {true, "off", {1}},  {true, "0", {1}},         {true, "false", {2, 1}},
        {true, "OFF", {2, 1}},        {false, std::nullopt, {1}}, {false, "1", {1}},
    };
    for (const auto& c : cases) {
        FixedEnvironment env;
        if (c.env) env.set("QUILLOMARE_EXTEND_HEVC", *c.env);
        EXPECT_EQ(app::core::extend_inbound::offered_codecs(c.hevc, env), c.out) << c.env.value_or("(unset)");
    }
}

// An unknown phase, here 9, falls back to the text of phase 0.
TEST(ExtendOffer, ReceiverSetupTexts) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0, "Connecting to Desk…"},
        {1, "Desk is creating its extra display…"},
        {2, "Waiting for permission on Desk. Check that computer's screen."},
        {3, "Desk is installing its display driver. This happens once."},
        {4, "Desk is starting the picture…"},
        {5, "The picture from Desk is on its way…"},
        {9, "Connecting to Desk…"},
    };
    // The phase is cast for the failure message because a std::uint8_t would be printed as a
    // character.
    for (const auto& [phase, text] : cases)
        EXPECT_EQ(app::core::extend_setup::receiver_status_text(phase, "Desk"), text) << int(phase);
}

// The length must be exactly width * height * 4 and stay under a limit: 128 x 112 gives 57,344 and
// passes, 128 x 128 gives 65,536 and does not. A zero side is refused although its length of 0
// matches. 65535 * 65535 exceeds a 32-bit int, to which the two std::uint16_t sides are promoted,
// so the product needs a wider type.
TEST(ExtendCursor, SpriteLimits) {
    namespace xi = app::core::extend_inbound;
    const struct {
        std::uint16_t w, h;
        std::size_t len;
        bool ok;
    } cases[] = {
        {32, 32, 4096, true},   {32, 32, 4095, false},    {64, 64, 16'384, true}, {128, 112, 57'344, true},
        {128, 128, 65'536, false}, {0, 32, 0, false},      {32, 0, 0, false},      {1, 1, 4, true},
        {65535, 65535, 4, false},
    };
    for (const auto& c : cases) EXPECT_EQ(xi::valid_sprite(c.w, c.h, c.len), c.ok) << c.w << "x" << c.h << " " << c.len;
}

}  // namespace
}  // namespace quillomare::testing::extend_rules_test
