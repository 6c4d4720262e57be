#include "core/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillomare::core::log::log_test {
namespace {

TEST(Log, CaptureSeesEventsOfLoggersMadeBeforeAndAfterIt) {
    auto early = get("quillomare_test::early");
    Capture capture(Level::debug);
    early->info("first line device={}", 7);
    get("quillomare_test::late")->debug("second line");
    get("quillomare_test::late")->trace("below the capture's level");
    std::thread([] { get("quillomare_test::thread")->warn("from another thread"); }).join();

    EXPECT_TRUE(capture.contains("quillomare_test::early", "first line device=7"));
    EXPECT_TRUE(capture.contains("quillomare_test::late", "second line"));
    EXPECT_FALSE(capture.contains("quillomare_test::late", "below"));
    EXPECT_TRUE(capture.contains("quillomare_test::thread", "from another thread"));
    EXPECT_FALSE(capture.contains("quillomare_test::early", "second line"));
}

TEST(Log, FilterIsRestoredAfterCapture) {
    set_filter([](std::string_view target) { return target == "quillomare_test::quiet" ? Level::err : Level::info; });
    { Capture capture; }
    Capture outer(Level::trace);
    set_filter([](std::string_view target) { return target == "quillomare_test::quiet" ? Level::err : Level::info; });
    get("quillomare_test::quiet")->warn("filtered out");
    get("quillomare_test::loud")->info("kept");
    EXPECT_FALSE(outer.contains("quillomare_test::quiet", "filtered out"));
    EXPECT_TRUE(outer.contains("quillomare_test::loud", "kept"));
}

}  // namespace
}  // namespace quillomare::core::log::log_test
