#include "core/os_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace quillomare::core::os_kind_test {
namespace {

TEST(OsKind, WordsAreComparedExactly) {
    const struct {
        std::string word;
        OsKind kind;
    } cases[] = {
        {"macos", OsKind::Macos},   {"windows", OsKind::Windows}, {"linux", OsKind::Linux},
        {"Linux", OsKind::Other},   {"linux ", OsKind::Other},    {" linux", OsKind::Other},
        {"", OsKind::Other},        {"unknown", OsKind::Other},   {"WINDOWS", OsKind::Other},
        {std::string("linux\0", 6), OsKind::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_os_kind(c.word), c.kind) << '"' << c.word << '"';
}

TEST(OsKind, EveryKindHasAWordThatReadsBack) {
    EXPECT_EQ(os_kind_word(OsKind::Macos), "macos");
    EXPECT_EQ(os_kind_word(OsKind::Windows), "windows");
    EXPECT_EQ(os_kind_word(OsKind::Linux), "linux");
    EXPECT_EQ(os_kind_word(OsKind::Other), "unknown");
    for (auto k : {OsKind::Macos, OsKind::Windows, OsKind::Linux}) EXPECT_EQ(parse_os_kind(os_kind_word(k)), k);
}

TEST(OsKind, ThisBuildAnnouncesLinux) {
    EXPECT_EQ(current_os_kind(), OsKind::Linux);
    EXPECT_EQ(os_kind_word(current_os_kind()), "linux");
}

}  // namespace
}  // namespace quillomare::core::os_kind_test
