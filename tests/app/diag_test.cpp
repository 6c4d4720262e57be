// The recent-log ring: what one event becomes, what the ring keeps, and how a report shows it.

#include "app/diag.h"

#include <gtest/gtest.h>

#include <spdlog/logger.h>

#include <memory>
#include <thread>
#include <vector>

namespace quillomare::app::diag::diag_test {
namespace {

using namespace std::chrono_literals;
using quillomare::core::log::Level;

const std::string ellipsis = "\xE2\x80\xA6";

TEST(RecentLog, LongMessagesAreCutAtACharacterBoundary) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const std::string a499(499, 'a');
    const Case cases[] = {
        {"600 ASCII characters", std::string(600, 'x'), std::string(500, 'x') + ellipsis},
        {"exactly 500 bytes stay whole", std::string(500, 'x'), std::string(500, 'x')},
        // "€" is three bytes: from byte 499 to 501, so byte 500 falls inside it.
        {"a character across byte 500", a499 + "\xE2\x82\xAC" + "tail", a499 + ellipsis},
        {"a character ending at byte 500", std::string(497, 'a') + "\xE2\x82\xAC" + "tail",
         std::string(497, 'a') + "\xE2\x82\xAC" + ellipsis},
        {"short", "hello", "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cap_message(c.in), c.out);
    }
}

TEST(RecentLog, TheLayerRecordsTheMessageWithItsFieldsLevelAndTarget) {
    RecentLog ring;
    spdlog::logger logger("quillomare_net::session", std::make_shared<RecentLogLayer>(ring));
    logger.set_level(spdlog::level::trace);
    logger.warn("peer is slow peer_ip={} port={}", "10.0.0.2", 41420);
    logger.info("{}", std::string(600, 'y'));
    ASSERT_EQ(ring.size(), 2u);
    const auto lines = ring.newest_lines();
    // "HH:MM:SS.mmm WARN  quillomare_net::session: peer is slow peer_ip=10.0.0.2 port=41420"
    const auto first = lines.substr(0, lines.find('\n'));
    ASSERT_GT(first.size(), 13u);
    EXPECT_EQ(first.substr(12), " WARN  quillomare_net::session: peer is slow peer_ip=10.0.0.2 port=41420");
    EXPECT_NE(lines.find("INFO  quillomare_net::session: " + std::string(500, 'y') + ellipsis + "\n"),
              std::string::npos);
}

TEST(RecentLog, RecordLinesShowTheUtcTimeOfDayAndAPaddedLevel) {
    struct Case {
        Level level;
        std::int64_t ms;
        const char* line;
    };
    // 2026-12-17 21:05:09.042 UTC, and a time before 1970.
    const Case cases[] = {{Level::info, 1'797'541'509'042, "21:05:09.042 INFO  t: m"},
                          {Level::warn, 1'797'541'509'042, "21:05:09.042 WARN  t: m"},
                          {Level::err, 0, "00:00:00.000 ERROR t: m"},
                          {Level::critical, 1, "00:00:00.001 ERROR t: m"},
                          {Level::trace, 86'399'999, "23:59:59.999 TRACE t: m"},
                          {Level::debug, -5'000, "00:00:00.000 DEBUG t: m"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RecentRecord r{c.level, "t", "m", std::chrono::system_clock::time_point(std::chrono::milliseconds(c.ms))};
        EXPECT_EQ(format_record(r), c.line);
    }
}

TEST(RecentLog, KeepsTheLast300AndShowsTheLast200) {
    RecentLog ring;
    for (int i = 1; i <= 301; ++i) ring.push(RecentRecord{Level::info, "t", std::to_string(i), {}});
    EXPECT_EQ(ring.size(), 300u);
    const auto lines = ring.newest_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 200);
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "00:00:00.000 INFO  t: 102");
    EXPECT_TRUE(lines.ends_with("t: 301\n"));
    EXPECT_EQ(ring.newest_lines(1000).substr(0, 27), "00:00:00.000 INFO  t: 2\n00:");
}

TEST(RecentLog, TwoWritersLoseNothingAndKeepEachOnesOrder) {
    RecentLog ring;
    auto write = [&ring](std::string who) {
        for (int i = 0; i < 5000; ++i) ring.push(RecentRecord{Level::info, who, std::to_string(i), {}});
    };
    std::thread a(write, "a"), b(write, "b");
    a.join();
    b.join();
    EXPECT_EQ(ring.size(), 300u);
    // Whatever the interleaving, each writer's records stay in its own order, and the last
    // of both made it.
    const auto lines = ring.newest_lines(300);
    int last_a = -1, last_b = -1;
    for (std::size_t at = 0; at < lines.size();) {
        const auto end = lines.find('\n', at);
        const auto line = lines.substr(at, end - at);
        const auto who = line.substr(19, 1);
        const int n = std::stoi(line.substr(22));
        int& last = who == "a" ? last_a : last_b;
        EXPECT_GT(n, last) << line;
        last = n;
        at = end + 1;
    }
    EXPECT_TRUE(last_a == 4999 || last_b == 4999);
}

}  // namespace
}  // namespace quillomare::app::diag::diag_test
