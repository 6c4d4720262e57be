#include "platform/linux/helper_records.h"

#include <gtest/gtest.h>

namespace quillomare::platform::linux::helper_records_test {
namespace {

namespace mf = uia::mouse_flag;
using Kind = InjectRecord::Kind;

TEST(HelperRecords, TheInjectionThreadsRecordsInThePipesLayout) {
    const std::vector<InjectRecord> in = {
        {Kind::MotionAbs, 640, 480, false}, {Kind::MotionRel, -3, 4, false}, {Kind::Button, 1, 0, true},
        {Kind::Button, 1, 0, false},        {Kind::Button, 3, 0, true},      {Kind::Button, 9, 0, true},
        {Kind::Button, 4, 0, true},         {Kind::Button, 4, 0, false},     {Kind::Button, 5, 0, true},
        {Kind::Button, 7, 0, true},         {Kind::Key, 38, 0, true},        {Kind::Key, 38, 0, false},
    };
    const std::vector<uia::InputRecord> want = {
        uia::mouse_record(640, 480, 0, mf::move | mf::absolute),
        uia::mouse_record(-3, 4, 0, mf::move),
        uia::mouse_record(0, 0, 0, mf::left_down),
        uia::mouse_record(0, 0, 0, mf::left_up),
        uia::mouse_record(0, 0, 0, mf::right_down),
        uia::mouse_record(0, 0, 2, mf::x_down),
        uia::mouse_record(0, 0, 120, mf::wheel),  // one notch per click; the release adds nothing
        uia::mouse_record(0, 0, static_cast<std::uint32_t>(-120), mf::wheel),
        uia::mouse_record(0, 0, 120, mf::hwheel),
        uia::keyboard_record(0, 38, uia::key_flag::scan_code),
        uia::keyboard_record(0, 38, uia::key_flag::scan_code | uia::key_flag::key_up),
    };
    EXPECT_EQ(helper_records(in), want);
}

}  // namespace
}  // namespace quillomare::platform::linux::helper_records_test
