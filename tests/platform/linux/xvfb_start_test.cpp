// The test servers' start: a server that cannot start fails the test at once with its own
// words, instead of waiting out the start's deadline with nothing to go on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/xvfb.h"

namespace quillomare::testing::xvfb_start_test {

TEST(XvfbStart, AServerThatEndsAtStartSaysSoAtOnceWithItsOwnWords) {
    if (!Xvfb::installed()) GTEST_SKIP() << "Xvfb not installed";
    try {
        Xvfb::start("0x0x0");  // a screen no server can add
        FAIL() << "a server without a screen started";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("it ended before naming a display"), std::string::npos) << what;
        EXPECT_NE(what.find("Couldn't add screen 0"), std::string::npos) << what;
    }
}

}  // namespace quillomare::testing::xvfb_start_test
