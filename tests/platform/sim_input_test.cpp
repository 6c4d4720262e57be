#include "platform/sim/input.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

namespace input = quillomare::platform::input;
namespace sim = quillomare::platform::sim;
namespace ce = input::capture_event;

using Events = std::vector<input::CaptureEvent>;

input::CaptureSink into(std::shared_ptr<Events> events) {
    return [events](input::CaptureEvent e) { events->push_back(std::move(e)); };
}

// Each kind of event reaches only its own slot, and a slot that was emptied drops it.
TEST(SimCapture, EventsGoToTheirOwnSinkSlot) {
    auto log = std::make_shared<sim::CallLog>();
    sim::InputCapture capture(log);
    auto captured = std::make_shared<Events>(), chords = std::make_shared<Events>(),
         forwarded = std::make_shared<Events>();
    ASSERT_TRUE(capture.start_capture(into(captured)));
    ASSERT_TRUE(capture.set_hotkeys(into(chords)));
    ASSERT_TRUE(capture.set_keyboard_forward(into(forwarded)));
    EXPECT_TRUE(capture.capturing());
    EXPECT_TRUE(capture.forwarding());

    input::InputEvent key = input::input_event::Key{4, 0, true};
    capture.emit(ce::Input{input::input_event::Motion{3, 4}});
    capture.emit(ce::Chord{input::hotkey_action::SwitchTo{2}});
    capture.emit(ce::ForwardedKey{key});
    EXPECT_EQ(*captured, (Events{ce::Input{input::input_event::Motion{3, 4}}}));
    EXPECT_EQ(*chords, (Events{ce::Chord{input::hotkey_action::SwitchTo{2}}}));
    EXPECT_EQ(*forwarded, (Events{ce::ForwardedKey{key}}));

    ASSERT_TRUE(capture.stop_capture());
    ASSERT_TRUE(capture.set_keyboard_forward(std::nullopt));
    capture.emit(ce::CaptureLost{});
    capture.emit(ce::ForwardedKey{key});
    EXPECT_EQ(captured->size(), 1u);
    EXPECT_EQ(forwarded->size(), 1u);
    EXPECT_FALSE(capture.capturing());
    EXPECT_FALSE(capture.forwarding());
}

// The harvest slot is emptied by the first look, and is not looked at with the button up.
TEST(SimCapture, HarvestedDragIsTakenOnceWithTheButtonDown) {
    sim::InputCapture capture(std::make_shared<sim::CallLog>());
    input::HarvestedDrag drag{{{"/home/u/a.txt", 1}}};
    capture.set_harvest(drag);
    EXPECT_EQ(capture.detect_drag_at_crossing(), std::nullopt);  // button up

    sim::CaptureAnswers answers;
    answers.left_button_down = true;
    capture.set_answers(answers);
    EXPECT_TRUE(capture.left_button_down());
    EXPECT_EQ(capture.detect_drag_at_crossing(), drag);
    EXPECT_EQ(capture.detect_drag_at_crossing(), std::nullopt);

    capture.set_harvest(input::HarvestedDrag{});
    EXPECT_EQ(capture.detect_drag_at_crossing(), std::nullopt);  // an empty harvest is no drag
}

TEST(SimCapture, NativeDragHasOneSessionAndItsOutcomeIsTakenOnce) {
    sim::InputCapture capture(std::make_shared<sim::CallLog>());
    ASSERT_TRUE(capture.start_native_drag({{"a.txt", 3}}, nullptr));
    EXPECT_TRUE(capture.native_drag_live());
    auto again = capture.start_native_drag({{"b.txt", 3}}, nullptr);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "platform api error: a native drag session is already live");

    capture.cancel_native_drag();
    EXPECT_FALSE(capture.native_drag_live());
    EXPECT_EQ(capture.take_native_drag_outcome(), input::NativeDragOutcome::Cancelled);
    EXPECT_EQ(capture.take_native_drag_outcome(), std::nullopt);

    EXPECT_EQ(capture.native_drop_of_paths().error().to_string(),
              "unsupported platform: native drop of real paths on this platform");
    EXPECT_EQ(capture.native_drop_effect(), 2);
}

}  // namespace
