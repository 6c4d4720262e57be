#pragma once
// The receiver window's cells with a frame slot on a manual clock, for one peer: the slot is
// handed to the receiver and enabled first, and at the end the window is closed and the
// slot cleared.

// The core's headers before Qt's, whose keyword macros (slots, emit) they would trip on.
#include "app/extend/frame_slot.h"
#include "core/clock.h"

#include "exe/receiver_window.h"
#include "exe/ui_pump.h"
#include "ui_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace quillomare::exe::testing {

struct ReceiverSlotTest : ::testing::Test {
    UiFixture fx;
    core::ManualClock clock;
    std::shared_ptr<app::extend::frame_slot::FrameSlot> slot =
        std::make_shared<app::extend::frame_slot::FrameSlot>(clock);
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};
    core::Uuid peer = *core::parse_uuid("5d1f0c2e-8a3b-4c6d-9e7f-0a1b2c3d4e5f");
    std::uint64_t opening = 0;

    ReceiverSlotTest() {
        fx.cells->receiver().set_slot(slot);
        opening = slot->enable();
    }
    ~ReceiverSlotTest() override {
        apply(app::core::lifecycle::ui::ReceiverOpen{"alpha", "stopped", peer, false, true});
        slot->disable_and_clear(opening);
    }
    receiver::Receiver& r() const { return fx.cells->receiver(); }
    void apply(ui_pump::UiMessage m) { ui_pump::apply_message(std::move(m), ctx); }
    // Both clocks move together: the slot's for the set-up time, the UI timers for the ticks.
    void wait(std::chrono::milliseconds by) {
        clock.advance(by);
        fx.timers.advance(by);
    }
};

}  // namespace quillomare::exe::testing
