#include "core/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillomare::core::env_test {
namespace {

TEST(Environment, ProcessEnvironmentCountsAnEmptyValueAsSet) {
    ::setenv("QUILLOMARE_TEST_ENV_EMPTY", "", 1);
    ::setenv("QUILLOMARE_TEST_ENV_VALUE", "on", 1);
    ::unsetenv("QUILLOMARE_TEST_ENV_UNSET");
    const auto& env = process_environment();
    EXPECT_EQ(env.get("QUILLOMARE_TEST_ENV_EMPTY"), std::optional<std::string>(""));
    EXPECT_TRUE(env.is_set("QUILLOMARE_TEST_ENV_EMPTY"));
    EXPECT_EQ(env.get("QUILLOMARE_TEST_ENV_VALUE"), std::optional<std::string>("on"));
    EXPECT_FALSE(env.is_set("QUILLOMARE_TEST_ENV_UNSET"));
    ::unsetenv("QUILLOMARE_TEST_ENV_EMPTY");
    ::unsetenv("QUILLOMARE_TEST_ENV_VALUE");
}

TEST(Environment, FixedEnvironmentSetsAndUnsets) {
    FixedEnvironment env{{"A", ""}};
    EXPECT_TRUE(env.is_set("A"));
    EXPECT_FALSE(env.is_set("B"));
    env.set("B", "2");
    env.unset("A");
    EXPECT_FALSE(env.is_set("A"));
    EXPECT_EQ(env.get("B"), std::optional<std::string>("2"));
}

}  // namespace
}  // namespace quillomare::core::env_test
