#include "core/pid_text.h"

#include <gtest/gtest.h>

namespace quillomare::core {
namespace {

TEST(PidText, DigitsWithAnOptionalPlusAndNothingAround) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {"0", 0u},          {"1234", 1234u},     {"+7", 7u},          {"007", 7u},
        {"4294967295", 4294967295u},              {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},   {"", std::nullopt},  {"+", std::nullopt},
        {"-1", std::nullopt}, {"-0", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"++1", std::nullopt}, {"0x10", std::nullopt}, {"1e3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << '"' << c.text << '"';
}

}  // namespace
}  // namespace quillomare::core
