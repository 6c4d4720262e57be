// The harness's computers themselves: a probe the core never got to is not run after its
// caller has gone, and an extend pair's cores keep going however much they tell their UI.

#include "app/harness/computers.h"
#include "app/harness/extend_pair.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace quillomare::testing::harness_computers_test {
namespace {

using core_ns::CoreState;
using core_ns::Source;

// More than the UI queue holds, each one message for the UI.
void flood_ui(TestCore& core, int n) {
    for (int i = 0; i < n; ++i) core.bridge.try_send(core_ns::BridgeEvent{core_ns::BridgeEvent::PinLockout{}});
}

TEST(HarnessComputers, AProbeTheCoreNeverGotToIsTakenBackAndNotRunWhenTheCoreGoesOn) {
    Harness h;
    auto c = computer(h, "solo");
    flood_ui(*c, 70);
    ASSERT_TRUE(eventually([&] { return c->ui().queued() == core_ns::lifecycle::queue_capacity; }));

    // The core waits for UI room: the probe's time runs out.
    auto ran = std::make_shared<std::atomic<int>>(0);
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        c.run([ran](CoreState&) -> asio::awaitable<void> {
            ++*ran;
            co_return;
        });
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_THAT(failures.GetTestPartResult(0).message(), ::testing::HasSubstr("probe never ran"));

    // The UI goes: the core serves the ResyncUi the lost probe was sent with, a probe of
    // now and the rest of the flood, but never the probe given up on.
    c->ui().close();
    EXPECT_TRUE(c.read<bool>([](CoreState&) { return true; }));
    EXPECT_TRUE(eventually([&] { return c->counters().of(Source::Bridge) == 70u; }));
    EXPECT_EQ(ran->load(), 0);
}

TEST(HarnessComputers, AnExtendPairsCoresAreNotHeldUpByUiMessagesNobodyReads) {
    Pair p;
    flood_ui(*p.a, 150);
    flood_ui(*p.b, 150);
    EXPECT_TRUE(eventually([&] { return p.a->counters().of(Source::Bridge) == 150u; }));
    EXPECT_TRUE(eventually([&] { return p.b->counters().of(Source::Bridge) == 150u; }));
    EXPECT_TRUE(p.a.read<bool>([](CoreState&) { return true; })) << "a probe runs on the host core";
    // Nothing was lost on the way: the test still reads every message.
    EXPECT_GE(p.a->ui().messages().size(), 150u);
    EXPECT_GE(p.b->ui().messages().size(), 150u);
}

}  // namespace
}  // namespace quillomare::testing::harness_computers_test
