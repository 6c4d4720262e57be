/*
 * Exercises the log output from the smallest piece up: the daily writer with its byte cap, the
 * folder sweep, the queue between loggers and disk, line formatting and escaping, the filter, and
 * last the whole pipeline through `init_logging`. Time is a plain day number that a fixture's
 * clock reads back, so a test reaches midnight by adding one. Files go into temporary folders, and
 * the pipeline tests read theirs after the guard returned by `init_logging` has gone out of scope.
 */
#include "exe/logging.h"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <sys/stat.h>

#include <future>

#include "app/temp_dir.h"

namespace quillomare::exe::logging::logging_test {
namespace {

using quillomare::testing::read_all;
using quillomare::testing::TempDir;
using quillomare::testing::write_all;
namespace fs = std::filesystem;
using Level = core::log::Level;

constexpr std::uint64_t day0 = 20000;  // 2024-10-04

// The clock captures `this`, so raising `day` moves a writer made earlier to the next day. A
// writer must not outlive its fixture.
struct CapFixture : ::testing::Test {
    TempDir tmp;
    std::uint64_t day = day0;
    DayClock clock = [this] { return day; };

    // `written` is the byte count the writer starts from, not bytes in the file. A test can so
    // stand ten bytes short of the cap with an empty folder, and the file then holds just what the
    // test wrote.
    DailyCapWriter writer(std::uint64_t written) {
        return DailyCapWriter(std::make_unique<RollingFile>(tmp.path(), clock, max_day_files), clock, daily_cap, day,
                              written);
    }
    std::string file_of(std::uint64_t d) const { return read_all(tmp / day_file_name(d)); }
};

// Days are whole 86400-second blocks since 1970: one second before the third boundary is still day
// 2. A time before 1970 gives day 0 and does not wrap round to a huge unsigned number.
TEST_F(CapFixture, DayFileNames) {
    EXPECT_EQ(day_file_name(0), "quillomare.log.1970-01-01");
    EXPECT_EQ(day_file_name(day0), "quillomare.log.2024-10-04");
    EXPECT_EQ(utc_day(core::WallTime(std::chrono::seconds(86400 * 3 - 1))), 2u);
    EXPECT_EQ(utc_day(core::WallTime(std::chrono::seconds(86400 * 3))), 3u);
    EXPECT_EQ(utc_day(core::WallTime(std::chrono::seconds(-10))), 0u);
    EXPECT_EQ(overflow_line.size(), 94u);
}

// Ten bytes onto `daily_cap - 10` land on the cap, which still counts as inside. The next write,
// even of one byte, puts the overflow line in its place, and later writes add nothing. `write`
// returns true for the dropped lines too, so its result does not tell whether the text was kept.
TEST_F(CapFixture, LineEndingExactlyAtTheCapIsWrittenThenOverflowOnce) {
    auto w = writer(daily_cap - 10);
    ASSERT_TRUE(w.write("123456789\n"));  // reaches the cap exactly
    ASSERT_TRUE(w.write("x"));            // one byte more
    ASSERT_TRUE(w.write("later line\n"));
    ASSERT_TRUE(w.write("y"));
    EXPECT_EQ(file_of(day), "123456789\n" + std::string(overflow_line));
}

// Twelve bytes with ten left: the line is replaced whole, with no first part of it left in the
// file.
TEST_F(CapFixture, LinePastTheCapIsReplacedByTheOverflowLine) {
    auto w = writer(daily_cap - 10);
    ASSERT_TRUE(w.write("12345678901\n"));
    ASSERT_TRUE(w.write("another line\n"));
    EXPECT_EQ(file_of(day), std::string(overflow_line));
}

// Starting at the full cap makes the first write overflow on the old day. The count begins again
// with the new day, so the next line is written as it is.
TEST_F(CapFixture, MidnightStartsANewFileAndANewCount) {
    auto w = writer(daily_cap);
    ASSERT_TRUE(w.write("dropped\n"));
    ++day;
    ASSERT_TRUE(w.write("new day\n"));
    EXPECT_EQ(file_of(day - 1), std::string(overflow_line));
    EXPECT_EQ(file_of(day), "new day\n");
}

// Eight older files plus today's make nine. Today's counts as one of the seven kept, so the six
// days before it stay and days 7 and 8 before it go. `crashes.log` has no day file name and is
// left alone.
TEST_F(CapFixture, KeepsSevenDayFiles) {
    for (int i = 1; i <= 8; ++i) write_all(tmp / day_file_name(day0 - i), "old\n");
    write_all(tmp / "crashes.log", "kept\n");
    auto w = writer(0);
    ASSERT_TRUE(w.write("today\n"));
    for (int i = 1; i <= 6; ++i) EXPECT_TRUE(fs::exists(tmp / day_file_name(day0 - i))) << i;
    EXPECT_FALSE(fs::exists(tmp / day_file_name(day0 - 7)));
    EXPECT_FALSE(fs::exists(tmp / day_file_name(day0 - 8)));
    EXPECT_TRUE(fs::exists(tmp / "crashes.log"));
}

constexpr std::uint64_t mib = 1024 * 1024;

// Growing an empty file by `resize_file` gives it the size without writing that much data. The age
// is set last, because creating and resizing the file would renew its modification time.
void sparse_file(const fs::path& p, std::uint64_t size, int age_hours) {
    write_all(p, "");
    fs::resize_file(p, size);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(age_hours));
}

// Six files of 50 MiB exceed the 256 MB budget, and removing one leaves 250, so the sweep stops
// there. `crashes.log` is older than them all, yet it is neither deleted nor counted: with its 100
// MiB the rest would still be over. The directory and the link carry the log prefix to show that a
// matching name alone does not count.
TEST(Sweep, DeletesOldestUntilInsideTheBudget) {
    TempDir tmp;
    for (int i = 0; i < 6; ++i) sparse_file(tmp / day_file_name(day0 - i), 50 * mib, i + 1);  // 300 MiB
    sparse_file(tmp / "crashes.log", 100 * mib, 100);
    fs::create_directories(tmp / "quillomare.log.dir");
    fs::create_symlink(tmp / "crashes.log", tmp / "quillomare.log.link");

    EXPECT_EQ(sweep_log_folder(tmp.path()), 1u);
    EXPECT_FALSE(fs::exists(tmp / day_file_name(day0 - 5)));  // the oldest
    EXPECT_TRUE(fs::exists(tmp / day_file_name(day0 - 4)));
    EXPECT_TRUE(fs::exists(tmp / "crashes.log"));
    EXPECT_TRUE(fs::exists(tmp / "quillomare.log.dir"));
    EXPECT_EQ(sweep_log_folder(tmp.path()), 0u);  // 250 MiB fits
    // A folder that does not exist counts as nothing to sweep, not as an error.
    EXPECT_EQ(sweep_log_folder(tmp / "missing"), 0u);
}

TEST(LossyWriter, FullQueueDropsNewLinesWithoutWaiting) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<std::string> written;
    std::promise<void> first_taken;
    bool first = true;
    {
        // This callback runs away from the pushing thread and blocks on its first line. It uses
        // the locals above by reference, so they are declared before the writer and outlive it.
        LossyWriter w(queue_capacity, [&](std::string_view line) {
            if (first) {
                first = false;
                first_taken.set_value();
                released.wait();  // a disk that hangs
            }
            written.emplace_back(line);
        });
        ASSERT_TRUE(w.try_push("line 0"));
        first_taken.get_future().wait();
        for (std::size_t i = 1; i <= queue_capacity; ++i) ASSERT_TRUE(w.try_push("line " + std::to_string(i)));
        EXPECT_FALSE(w.try_push("one too many"));
        EXPECT_EQ(w.dropped(), 1u);
        // The callback must be let go before `drain`, which would otherwise wait out its 20
        // seconds.
        release.set_value();
        EXPECT_TRUE(w.drain(std::chrono::seconds(20)));
    }
    // The line in the callback's hands plus a full queue, in the order pushed; the refused line is
    // missing. `written` is read after the writer is gone, so nothing appends to it meanwhile.
    ASSERT_EQ(written.size(), queue_capacity + 1);
    EXPECT_EQ(written.front(), "line 0");
    EXPECT_EQ(written.back(), "line " + std::to_string(queue_capacity));
}

// `log_msg` keeps views of the target and the text, not copies, so the strings passed in must live
// as long as the message.
spdlog::details::log_msg message(std::string_view target, Level level, std::string_view text) {
    return spdlog::details::log_msg(target, level, text);
}

// The level is padded on the left to five characters, hence two spaces before WARN and one before
// ERROR. `critical` has no name of its own and is written as ERROR. The newline inside the message
// becomes a backslash and an n, so one message stays one line.
TEST(LineFormat, TimeLevelTargetMessage) {
    auto msg = message("quillomare_app::core::lifecycle", Level::warn, "peer left device=7\nforged line");
    msg.time = std::chrono::system_clock::time_point(std::chrono::seconds(1709818496) + std::chrono::microseconds(42));
    EXPECT_EQ(format_line(msg),
              "2024-03-07T13:34:56.000042Z  WARN quillomare_app::core::lifecycle: peer left device=7\\nforged line\n");
    msg.level = Level::critical;
    EXPECT_NE(format_line(msg).find(" ERROR quillomare_app"), std::string::npos);
}

// What a peer put into a message reaches the file and the terminal with every control and
// bidi character escaped: it cannot start a line, recolour or clear a terminal, or reorder
// what follows it.
TEST(LineFormat, ControlAndBidiCharactersAreEscaped) {
    struct Case {
        std::string text;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"plain text, \u00e9t\u00e9 \u2026", "plain text, \u00e9t\u00e9 \u2026"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0bell\a", 9) + "esc\x1b[2Jdel\x7f", "nul\\x00bell\\x07esc\\x1b[2Jdel\\x7f"},
        {"c1\u0085\u009b31m", "c1\\x85\\x9b31m"},
        {"rlo\u202Eevil\u202C lrm\u200E rlm\u200F", "rlo\\u{202e}evil\\u{202c} lrm\\u{200e} rlm\\u{200f}"},
        {"isolates\u2066\u2069 alm\u061C", "isolates\\u{2066}\\u{2069} alm\\u{061c}"},
        {"cut at the end \xE2\x80", "cut at the end \xE2\x80"},
    };
    for (const auto& c : cases) {
        std::string line;
        append_escaped(line, c.text);
        EXPECT_EQ(line, c.logged);
        auto msg = message("quillomare_app::core", Level::warn, c.text);
        const auto formatted = format_line(msg);
        EXPECT_TRUE(formatted.ends_with(": " + c.logged + "\n")) << formatted;
    }
}

TEST(Filter, DirectivesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::string target;
        Level expected;
    };
    // The most specific matching directive wins, so `quillomare_net::session=error` beats
    // `quillomare_net=trace`. A bare level does not raise the Qt targets above warn; they have to
    // be named. With directives but no bare level, a target that none of them matches is off. One
    // malformed directive discards the whole value: `debug,nonsense=loud` gives info, not debug.
    const std::vector<Case> cases = {
        {std::nullopt, "quillomare_net::session", Level::info},
        {std::nullopt, "qt.rhi.general", Level::warn},
        {std::nullopt, "qt.shader.tools", Level::warn},
        {"debug", "quillomare_net::session", Level::debug},
        {"debug", "qt.rhi.general", Level::warn},
        {"warn,quillomare_net=trace", "quillomare_net::session", Level::trace},
        {"warn,quillomare_net=trace,quillomare_net::session=error", "quillomare_net::session", Level::err},
        {"warn,quillomare_net=trace", "quillomare_app::core", Level::warn},
        {"quillomare_net=debug", "quillomare_app::core", Level::off},
        {"qt.rhi=debug", "qt.rhi.general", Level::debug},
        {"info,qt.shader=trace", "qt.shader.tools", Level::trace},
        {"debug,nonsense=loud", "quillomare_net::session", Level::info},
        {"de bug", "quillomare_net::session", Level::info},
        {"\xff", "quillomare_net::session", Level::info},
    };
    for (const auto& c : cases) {
        core::FixedEnvironment env;
        if (c.value) env.set(std::string(filter_variable), *c.value);
        EXPECT_EQ(filter_from_environment(env)(c.target), c.expected) << c.value.value_or("<unset>") << " " << c.target;
    }
}

// `next_log_file` moves the caller's iterator on, so the second call continues after the first
// match and finds the end. Just one entry qualifies, which keeps the result independent of the
// directory's listing order.
TEST(NextLogFile, SkipsOtherNamesDirectoriesAndLinks) {
    TempDir tmp;
    write_all(tmp / "quillomare.log.2024-01-01", "abc");
    write_all(tmp / "crashes.log", "x");
    fs::create_directories(tmp / "quillomare.logs");
    fs::create_symlink(tmp / "crashes.log", tmp / "quillomare.log.x");
    fs::directory_iterator it(tmp.path());
    auto f = next_log_file(it);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path.filename(), "quillomare.log.2024-01-01");
    EXPECT_EQ(f->size, 3u);
    EXPECT_FALSE(next_log_file(it));
}

struct PipelineFixture : ::testing::Test {
    TempDir tmp;
    fs::path logs = tmp / "logs";
    std::uint64_t day = day0;
    core::FixedEnvironment env;

    // The options hold a pointer to `env` and a clock that captures `this`, so the guard has to
    // end before the fixture does; the tests keep it in an inner block.
    WriterGuard start() {
        Options o;
        o.env = &env;
        o.clock = [this] { return day; };
        return init_logging(logs, std::move(o));
    }
    // Sinks and filter belong to the process, not to the fixture, so they are put back here rather
    // than left to whatever logs next.
    ~PipelineFixture() override {
        core::log::install_sinks({});
        core::log::set_filter([](std::string_view) { return Level::info; });
    }
    std::string today() const { return read_all(logs / day_file_name(day)); }
};

// With no filter variable set, info is the limit for the program's targets and warn for Qt's. The
// newline count proves that the kept line is the file's only one.
TEST_F(PipelineFixture, WritesFilteredLinesToTodaysFile) {
    {
        auto guard = start();
        core::log::get("quillomare_test::pipe")->info("kept line n={}", 1);
        core::log::get("quillomare_test::pipe")->debug("filtered line");
        core::log::get("qt.rhi.general")->info("gpu chatter");
    }
    const auto text = today();
    EXPECT_NE(text.find(" INFO quillomare_test::pipe: kept line n=1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("filtered line"), std::string::npos);
    EXPECT_EQ(text.find("gpu chatter"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// The file already has the size of the cap when logging starts, so the count must be taken from
// the file on disk. Five lines then add a single overflow line.
TEST_F(PipelineFixture, RestartOnACappedDayWritesTheOverflowLineOnce) {
    fs::create_directories(logs);
    sparse_file(logs / day_file_name(day), daily_cap, 0);
    {
        auto guard = start();
        for (int i = 0; i < 5; ++i) core::log::get("quillomare_test::pipe")->info("line {}", i);
    }
    EXPECT_EQ(fs::file_size(logs / day_file_name(day)), daily_cap + overflow_line.size());
    EXPECT_TRUE(today().ends_with(overflow_line));
}

// Six old files and today's make seven, which the limit on day files allows. The oldest therefore
// goes because of the 300 MiB total, and the report names that one file.
TEST_F(PipelineFixture, SweepAtStartIsReported) {
    fs::create_directories(logs);
    for (int i = 1; i <= 6; ++i) sparse_file(logs / day_file_name(day0 - i), 50 * mib, i);
    { auto guard = start(); }
    EXPECT_FALSE(fs::exists(logs / day_file_name(day0 - 6)));
    EXPECT_NE(today().find(" INFO quillomare: swept old log files to stay inside the log budget files=1 budget_mb=256\n"),
              std::string::npos);
}

// Four files make 200 MiB, inside the budget, so nothing is deleted and nothing is reported.
TEST_F(PipelineFixture, NoSweepLineInsideTheBudget) {
    fs::create_directories(logs);
    for (int i = 1; i <= 4; ++i) sparse_file(logs / day_file_name(day0 - i), 50 * mib, i);
    {
        auto guard = start();
        core::log::get("quillomare_test::pipe")->info("started");
    }
    EXPECT_EQ(today().find("swept"), std::string::npos);
    EXPECT_TRUE(fs::exists(logs / day_file_name(day0 - 4)));
}

}  // namespace
}  // namespace quillomare::exe::logging::logging_test
