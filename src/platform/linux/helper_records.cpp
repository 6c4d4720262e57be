#include "platform/linux/helper_records.h"

namespace quillomare::platform::linux {

namespace {

namespace mf = uia::mouse_flag;
using Kind = InjectRecord::Kind;

constexpr std::int32_t wheel_notch_value = 120;
constexpr std::uint32_t xbutton1 = 1, xbutton2 = 2;

uia::InputRecord button_record(int button, bool press) {
    auto flags = [&](std::uint32_t down, std::uint32_t up) { return press ? down : up; };
    switch (button) {
        case 1: return uia::mouse_record(0, 0, 0, flags(mf::left_down, mf::left_up));
        case 2: return uia::mouse_record(0, 0, 0, flags(mf::middle_down, mf::middle_up));
        case 3: return uia::mouse_record(0, 0, 0, flags(mf::right_down, mf::right_up));
        case 8: return uia::mouse_record(0, 0, xbutton1, flags(mf::x_down, mf::x_up));
        case 9: return uia::mouse_record(0, 0, xbutton2, flags(mf::x_down, mf::x_up));
        default: return uia::mouse_record(0, 0, static_cast<std::uint32_t>(button), flags(mf::x_down, mf::x_up));
    }
}

}  // namespace

std::vector<uia::InputRecord> helper_records(std::span<const InjectRecord> records) {
    std::vector<uia::InputRecord> out;
    out.reserve(records.size());
    for (const auto& r : records) {
        switch (r.kind) {
            case Kind::MotionAbs: out.push_back(uia::mouse_record(r.a, r.b, 0, mf::move | mf::absolute)); break;
            case Kind::MotionRel: out.push_back(uia::mouse_record(r.a, r.b, 0, mf::move)); break;
            case Kind::Button:
                // Wheel clicks come as press and release of buttons 4 to 7: one notch per press.
                if (r.a >= 4 && r.a <= 7) {
                    if (!r.press) break;
                    const bool vertical = r.a <= 5;
                    const bool away = r.a == 4 || r.a == 7;
                    const auto data = static_cast<std::uint32_t>(away ? wheel_notch_value : -wheel_notch_value);
                    out.push_back(uia::mouse_record(0, 0, data, vertical ? mf::wheel : mf::hwheel));
                    break;
                }
                out.push_back(button_record(r.a, r.press));
                break;
            case Kind::Key:
                out.push_back(uia::keyboard_record(0, static_cast<std::uint16_t>(r.a),
                                                   uia::key_flag::scan_code | (r.press ? 0 : uia::key_flag::key_up)));
                break;
        }
    }
    return out;
}

}  // namespace quillomare::platform::linux
