#include "core/uuid.h"

#include <gtest/gtest.h>

namespace quillomare::core::uuid_test {
namespace {

TEST(Uuid, ParsesEveryAcceptedFormAndRefusesTheRest) {
    const std::string canonical = "0123abcd-4567-89ef-0123-456789abcdef";
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"0123abcd456789ef0123456789abcdef", true},
        {"0123ABCD-4567-89EF-0123-456789ABCDEF", true},
        {"{0123abcd-4567-89ef-0123-456789abcdef}", true},
        {"urn:uuid:0123abcd-4567-89ef-0123-456789abcdef", true},
        {"URN:UUID:0123abcd-4567-89ef-0123-456789abcdef", true},
        {" 0123abcd-4567-89ef-0123-456789abcdef", false},
        {"0123abcd-4567-89ef-0123-456789abcdef ", false},
        {"0123abcd-456789ef-0123-4567-89abcdef", false},
        {"{0123abcd456789ef0123456789abcdef}", false},
        {"0123abcg456789ef0123456789abcdef", false},
        {"(0123abcd-4567-89ef-0123-456789abcdef)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto u = parse_uuid(c.text);
        EXPECT_EQ(u.has_value(), c.ok) << c.text;
        if (u && c.ok) {
            EXPECT_EQ(u->to_string(), canonical) << c.text;
        }
    }
}

TEST(Uuid, OrdersByBytesLikeLowerCaseText) {
    auto a = *parse_uuid("00000000-0000-0000-0000-0000000000ff");
    auto b = *parse_uuid("00000000-0000-0000-0000-000000000100");
    EXPECT_LT(a, b);
    EXPECT_LT(a.to_string(), b.to_string());
    EXPECT_TRUE(Uuid::nil().is_nil());
    EXPECT_FALSE(a.is_nil());
}

}  // namespace
}  // namespace quillomare::core::uuid_test
