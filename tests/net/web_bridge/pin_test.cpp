/*
 * Checks how the web bridge guards its PIN, then its default limits and its disk space figures.
 * The PIN tests send guesses through check_pin on one shared record with a hand-moved clock, and
 * read the outcome from the verdict, the events and the captured log. Three limits overlap there:
 * failures per address, a budget of wrong guesses per minute for everyone, and a total after which
 * the PIN is replaced. Tests of one limit either stay below the others or raise them first.
 */
#include "net/web_bridge/pin.h"

#include <gtest/gtest.h>

#include <set>

#include "core/log.h"
#include "net/web_bridge/shared.h"
#include "net/web_bridge/files.h"
#include "net/web_bridge/space.h"
#include "net/web_bridge/stream.h"
#include "net/web_bridge/upload.h"
#include "net/web_bridge/web_bridge.h"

namespace quillomare::net::web_bridge {
// Failures name the verdict instead of its bytes.
void PrintTo(const PinCheck& c, std::ostream* os) {
    // Indexed by the number of the kind, so the names must stay in the order of the enum.
    static constexpr const char* kinds[] = {"Ok", "Wrong", "Locked"};
    *os << kinds[static_cast<int>(c.kind)];
    if (c.kind == PinCheck::Kind::Locked) *os << "(" << c.retry_after_s << " s)";
}
}  // namespace quillomare::net::web_bridge

namespace quillomare::net::web_bridge::pin_test {
namespace {

using namespace std::chrono_literals;

const auto addr_a = asio::ip::make_address("192.168.1.20");
const auto addr_b = asio::ip::make_address("192.168.1.21");

TEST(PinDraw, SixDigitsFromTheFirstFourBytesLittleEndian) {
    struct Row {
        std::array<std::uint8_t, 4> first;
        const char* pin;
    };
    // The four bytes form a number whose last six decimal digits are the PIN, padded with zeros.
    // 9F 86 01 00 is 99,999 and gives "099999"; 40 42 0F 00 is 1,000,000 and gives "000000"; four
    // FF bytes are 4,294,967,295 and give "967295".
    const Row rows[] = {
        {{0x2A, 0x00, 0x00, 0x00}, "000042"},
        {{0x9F, 0x86, 0x01, 0x00}, "099999"},
        {{0x40, 0x42, 0x0F, 0x00}, "000000"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "967295"},
    };
    for (const auto& row : rows) {
        for (std::uint8_t fill : {0x00, 0xFF}) {
            std::array<std::uint8_t, 16> random;
            random.fill(fill);  // the version and variant bytes never reach the PIN
            // Must come after the fill, which would otherwise overwrite these four bytes.
            std::copy(row.first.begin(), row.first.end(), random.begin());
            EXPECT_EQ(pin_from_random(random), row.pin);
        }
    }
}

TEST(PinDraw, EachDrawIsFreshAndSixDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto pin = draw_pin();
        ASSERT_EQ(pin.size(), 6u);
        EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
        seen.insert(pin);
    }
    EXPECT_GT(seen.size(), 15u);  // 20 draws of 10^6 values practically never repeat much
}

TEST(PinMatch, SameLengthAndBytesOnly) {
    // Nothing is trimmed or cut to length: a blank at either end or a digit too many is a
    // mismatch, and so is an absent PIN.
    EXPECT_TRUE(pin_matches("012345", "012345"));
    for (auto given : {"123456 ", "0123456", " 12345", "12345", "", "123457"})
        EXPECT_FALSE(pin_matches(std::string_view(given), "123456")) << given;
    EXPECT_FALSE(pin_matches(std::nullopt, "123456"));
}

// The table as the connection tasks reach it: through check_pin on one server's record.
struct PinFixture : ::testing::Test {
    PinFixture() {
        BridgeConfig config;
        config.pin = "123456";
        config.ip = asio::ip::make_address("127.0.0.1");
        // The record works with this clock, so lock times pass only when a test advances it.
        config.clock = &clock;
        config.events = [this](BridgeEvent e) { events.push_back(std::move(e)); };
        // A fixed replacement lets a test know the new PIN beforehand.
        config.next_pin = [] { return std::string("654321"); };
        shared = std::make_unique<BridgeShared>(config, 41418);
    }
    PinCheck from(const asio::ip::address& a, std::optional<std::string_view> pin) { return check_pin(*shared, a, pin); }
    template <class Event>
    std::size_t count() const {
        return std::count_if(events.begin(), events.end(),
                             [](const BridgeEvent& e) { return std::holds_alternative<Event>(e.event); });
    }
    std::size_t lockouts() const { return count<BridgeEvent::PinLockout>(); }
    // The n-th address of 10.0.0.0/8: a host that speaks from as many as it likes.
    static asio::ip::address nth(std::uint32_t i) {
        // The low three bytes of i become the last three of the address, so 1000 ends in 0, 3,
        // 232. Numbers below 2^24 give distinct addresses.
        return asio::ip::address_v4(asio::ip::address_v4::bytes_type{
            10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
    }
    // Lifts the two limits that count across all addresses far above what a test sends, leaving
    // only the table and the count per address. Call it before the first guess.
    void unlimited_budget() {
        shared->limits.pin_budget = 1'000'000;
        shared->limits.pin_new_after = 1'000'000;
    }

    // The record holds a pointer to the clock and a callback that fills the events. Members are
    // destroyed in reverse order, so shared must stay last for both to outlive it.
    core::ManualClock clock;
    std::vector<BridgeEvent> events;
    std::unique_ptr<BridgeShared> shared;
};

TEST_F(PinFixture, FourWrongThenRightStartsTheCountAfresh) {
    // Eight wrong guesses in all, more than the five that lock an address, yet no lockout, because
    // the right PIN in between clears the count.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(from(addr_a, "000000"), PinCheck::wrong());
    EXPECT_EQ(from(addr_a, "123456"), PinCheck::ok());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(from(addr_a, "000000"), PinCheck::wrong());
    EXPECT_EQ(from(addr_a, "123456"), PinCheck::ok());
    EXPECT_EQ(lockouts(), 0u);
}

TEST_F(PinFixture, FifthWrongAnswersWrongAndTheSixthIsLockedForThatAddressOnly) {
    core::log::Capture capture;
    // Four counted failures, one short of the lock. Near misses count like any other wrong PIN.
    for (auto pin : {"123456 ", "0123456", "000000", "12345"}) EXPECT_EQ(from(addr_a, std::string_view(pin)), PinCheck::wrong());
    // No PIN, or an empty one, is refused without being counted.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(from(addr_a, std::nullopt), PinCheck::wrong());
        EXPECT_EQ(from(addr_a, ""), PinCheck::wrong());
    }
    EXPECT_EQ(lockouts(), 0u);
    // The guess that trips the lock is still answered Wrong. The event and the log line come with
    // it, and Locked appears from the next request on.
    EXPECT_EQ(from(addr_a, "999999"), PinCheck::wrong());  // the fifth
    EXPECT_EQ(lockouts(), 1u);
    EXPECT_TRUE(capture.contains(log_target, "web bridge PIN lockout tripped peer_ip=192.168.1.20"));

    EXPECT_EQ(from(addr_a, "000000"), PinCheck::locked(60));
    EXPECT_EQ(from(addr_a, "123456"), PinCheck::locked(60));  // the right PIN is refused too
    EXPECT_EQ(from(addr_b, "123456"), PinCheck::ok());
    // The second address has its own count, untouched by the lock on the first.
    EXPECT_EQ(from(addr_b, "000000"), PinCheck::wrong());

    // Half a second of the 60 is left, and the wait is rounded up to whole seconds.
    clock.advance(59'500ms);
    EXPECT_EQ(from(addr_a, "123456"), PinCheck::locked(1));  // never 0 while locked
    // Exactly 60 s after the fifth failure the lock is over and the old failures no longer count.
    clock.advance(500ms);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(from(addr_a, "000000"), PinCheck::wrong());  // a fresh five
    EXPECT_EQ(lockouts(), 1u);
    EXPECT_EQ(from(addr_a, "000000"), PinCheck::wrong());
    EXPECT_EQ(lockouts(), 2u);
    EXPECT_EQ(from(addr_a, "123456"), PinCheck::locked(60));
}

TEST_F(PinFixture, AddressesThatEachGuessOnceKeepTheTableBoundedAndForgetNobody) {
    unlimited_budget();  // the table alone
    const auto cap = shared->limits.pin_table_cap;
    for (std::uint32_t i = 0; i < 10'000; ++i) {
        EXPECT_EQ(from(nth(i), "000000"), PinCheck::wrong());
        clock.advance(1ms);
        // Checked after each guess, so that growth beyond the cap in between would show as well.
        ASSERT_LE(shared->pin_failures.size(), cap);
    }
    // The first addresses fill the table and keep their places; later ones are answered Wrong
    // without getting an entry.
    EXPECT_EQ(shared->pin_failures.size(), cap);
    // The first comers are still counted: four more wrong PINs lock the very first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(from(nth(0), "000000"), PinCheck::wrong());
    // One failure from the long loop and three from just now. The next one is the fifth and locks
    // the address.
    EXPECT_EQ(shared->pin_failures.find(nth(0))->failures, 4u);
    EXPECT_EQ(from(nth(0), "000000"), PinCheck::wrong());
    EXPECT_EQ(from(nth(0), "123456").kind, PinCheck::Kind::Locked);
}

TEST_F(PinFixture, AFullTableTakesNoNewcomerAndFreesNoCountedOrLockedAddress) {
    unlimited_budget();
    shared->limits.pin_table_cap = 3;
    // With room for three, the table now holds one locked address, one with a single failure and,
    // after the next lines, one with two. The fourth address finds it full.
    for (int i = 0; i < 5; ++i) from(addr_a, "000000");  // locked
    from(addr_b, "000000");
    const auto c = asio::ip::make_address("192.168.1.22");
    from(c, "000000");
    from(c, "000000");
    const auto d = asio::ip::make_address("192.168.1.23");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(from(d, "000000"), PinCheck::wrong());  // counted by the budget only
    EXPECT_EQ(shared->pin_failures.size(), 3u);
    // Without an entry there is no count for this address, which is why its sixth wrong guess is
    // still answered Wrong and not Locked.
    EXPECT_EQ(shared->pin_failures.find(d), nullptr);
    ASSERT_NE(shared->pin_failures.find(addr_b), nullptr);
    EXPECT_EQ(shared->pin_failures.find(addr_b)->failures, 1u);
    ASSERT_NE(shared->pin_failures.find(c), nullptr);
    EXPECT_EQ(shared->pin_failures.find(c)->failures, 2u);
    EXPECT_EQ(from(addr_a, "123456").kind, PinCheck::Kind::Locked);
    EXPECT_EQ(from(d, "123456"), PinCheck::ok());  // a newcomer with the right PIN needs no room
}

// One host rotating its source address: after the minute's budget every address waits, the
// user's among them, whatever PIN it brings, until the minute is over.
TEST_F(PinFixture, OnceTheMinutesBudgetIsSpentEveryAddressWaits) {
    core::log::Capture capture;
    const auto budget = shared->limits.pin_budget;
    ASSERT_EQ(budget, 20u);
    // Each address fails once, far from its own limit, so the single lockout event below belongs
    // to the shared budget. The loop takes 20 times 100 ms, which leaves 58 s of the minute.
    for (std::uint32_t i = 0; i < budget; ++i) {
        EXPECT_EQ(from(nth(i), "000000"), PinCheck::wrong()) << i;
        clock.advance(100ms);
    }
    EXPECT_TRUE(capture.contains(log_target, "web bridge wrong-PIN budget spent — every address waits budget=20 window_s=60"));
    EXPECT_EQ(lockouts(), 1u);
    EXPECT_EQ(from(nth(budget), "000000"), PinCheck::locked(58));  // the minute began with the first
    EXPECT_EQ(from(addr_a, "123456"), PinCheck::locked(58));      // the right PIN waits too
    // Once the budget is spent even a request without a PIN is told to wait; otherwise that would
    // be a plain Wrong.
    EXPECT_EQ(from(addr_b, std::nullopt), PinCheck::locked(58));
    // 2 s and 57.9 s make 59.9 s, so a tenth of a second remains and is reported as 1.
    clock.advance(57'900ms);
    EXPECT_EQ(from(nth(0), "123456"), PinCheck::locked(1));

    clock.advance(100ms);  // the minute is over: it is summed up, and guesses are looked at again
    EXPECT_EQ(from(addr_a, "123456"), PinCheck::ok());
    // The four refusals are the Locked answers above. The summary counts them apart from the 20
    // wrong guesses.
    EXPECT_TRUE(capture.contains(log_target, "web bridge wrong PINs in the last minute wrong=20 addresses=20 refused=4"));
    EXPECT_EQ(from(nth(1000), "000000"), PinCheck::wrong());
    EXPECT_EQ(lockouts(), 1u);
}

TEST_F(PinFixture, ThousandsOfAddressesGetTheBudgetAMinuteAndANewPinAfterAHundred) {
    core::log::Capture capture;
    std::uint32_t next = 0;
    std::vector<std::size_t> looked_at;
    std::size_t wrong_before_change = 0;
    for (int minute = 0; minute < 8; ++minute) {
        std::size_t wrong = 0;
        for (int i = 0; i < 600; ++i) {  // 4,800 addresses in all: more than the table holds
            // Read before the guess, because the hundredth wrong guess itself brings the change
            // and still belongs to the old PIN.
            const bool first_pin = count<BridgeEvent::PinChanged>() == 0;
            const auto check = from(nth(next++), "000000");
            if (check.kind == PinCheck::Kind::Wrong) ++wrong;
            if (first_pin && check.kind == PinCheck::Kind::Wrong) ++wrong_before_change;
        }
        looked_at.push_back(wrong);
        // All 600 guesses of a round happen at one instant, so a full 60 s ends the minute that
        // began with the first of them.
        clock.advance(60s);
    }
    // Round brackets make eight elements of 20: in each minute 20 guesses are looked at and 580
    // are refused. Five such minutes reach the 100 at which the PIN changes.
    EXPECT_EQ(looked_at, std::vector<std::size_t>(8, 20));
    EXPECT_EQ(wrong_before_change, 100u);
    // Must stop the test on failure, since the search result below is dereferenced.
    ASSERT_EQ(count<BridgeEvent::PinChanged>(), 1u);  // 160 guesses: 60 against the new PIN
    const auto changed = std::find_if(events.begin(), events.end(), [](const BridgeEvent& e) {
        return std::holds_alternative<BridgeEvent::PinChanged>(e.event);
    });
    EXPECT_EQ(std::get<BridgeEvent::PinChanged>(changed->event).pin, "654321");
    EXPECT_TRUE(capture.contains(log_target, "web bridge PIN replaced after too many wrong PINs wrong=100"));
    EXPECT_EQ(from(addr_a, "123456"), PinCheck::wrong());
    EXPECT_EQ(from(addr_b, "654321"), PinCheck::ok());
    EXPECT_EQ(shared->current_pin(), "654321");
    // Neither the old nor the new PIN may appear in a log message, not even in the line that
    // reports the replacement.
    for (const auto& e : capture.events()) {
        EXPECT_EQ(e.message.find("123456"), std::string::npos) << e.message;
        EXPECT_EQ(e.message.find("654321"), std::string::npos) << e.message;
    }
}

TEST(BridgeLimits, ProductionValues) {
    const BridgeLimits limits;
    struct Row {
        const char* name;
        std::uint64_t value;
        std::uint64_t expected;
    };
    // Pins the default limits together with constants from the upload, file and listing code, so a
    // changed default shows up here. Everything is cast to one unsigned type to fit a single
    // table. count() gives a number in the duration's own unit, so changing that unit also breaks
    // the row.
    const Row rows[] = {
        {"head deadline ms", static_cast<std::uint64_t>(limits.head_deadline.count()), 30'000},
        {"write deadline ms", static_cast<std::uint64_t>(limits.write_deadline.count()), 30'000},
        {"drain read ms", static_cast<std::uint64_t>(limits.drain_read.count()), 500},
        {"drain total ms", static_cast<std::uint64_t>(limits.drain_total.count()), 2'000},
        {"drain bytes", limits.drain_bytes, 4'194'304},
        {"busy write ms", static_cast<std::uint64_t>(limits.busy_write.count()), 2'000},
        {"accept pause ms", static_cast<std::uint64_t>(limits.accept_pause.count()), 200},
        {"connections", limits.connections, 16},
        {"connections per address", limits.connections_per_address, 6},
        {"pin attempts", limits.pin_attempts, 5},
        {"lockout s", static_cast<std::uint64_t>(limits.lockout.count()), 60},
        {"pin table cap", limits.pin_table_cap, 4'096},
        {"wrong PINs a minute", limits.pin_budget, 20},
        {"PIN minute s", static_cast<std::uint64_t>(limits.pin_window.count()), 60},
        {"wrong PINs before a new PIN", limits.pin_new_after, 100},
        {"head bytes", max_head_bytes, 8'192},
        {"header lines", max_header_lines, 32},
        {"head read step", head_read_step, 2'048},
        {"default port", default_port, 41418},
        {"space reserve", space_reserve, 1'073'741'824},
        {"body read ms", static_cast<std::uint64_t>(limits.body_read.count()), 30'000},
        {"body piece", body_piece, 65'536},
        {"listings kept", ListingQueue::capacity, 16},
        {"text bytes", files::max_text_bytes, 65'536},
        {"open uploads", max_open_uploads, 8},
        {"finished uploads kept", max_finished_uploads, 32},
        {"chunk bytes", upload::max_chunk, 33'554'432},
        {"upload idle s", static_cast<std::uint64_t>(upload::idle_limit.count()), 1'800},
        {"progress every ms", static_cast<std::uint64_t>(upload::progress_every.count()), 250},
    };
    for (const auto& row : rows) EXPECT_EQ(row.value, row.expected) << row.name;
}

TEST(Space, UsableKeepsOneGibibyteBack) {
    // The arguments are free, then total, while the result lists total, free, usable.
    // 5,000,000,000 less 1,073,741,824 leaves 3,926,258,176.
    EXPECT_EQ(space_info(5'000'000'000, 9'000'000'000), (SpaceInfo{9'000'000'000, 5'000'000'000, 3'926'258'176}));
    // One byte less than the reserve gives 0 and does not wrap round to a huge number; exactly the
    // reserve gives 0 too.
    EXPECT_EQ(space_info(1'073'741'823, 2'000'000'000), (SpaceInfo{2'000'000'000, 1'073'741'823, 0}));
    EXPECT_EQ(space_info(1'073'741'824, 2'000'000'000).usable, 0u);
}

TEST(Space, AMissingFolderIsMeasuredOnItsNearestParent) {
    // The process number in the name keeps test runs at the same time out of each other's folder.
    const auto root = std::filesystem::temp_directory_path() / ("qm-space-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    const auto on_root = measure_space(root);
    const auto below = measure_space(root / "a" / "b" / "c");
    EXPECT_GT(on_root.total, 0u);
    EXPECT_EQ(below.total, on_root.total);
    // Other programs may write to the disk between the two measurements, so the free space may
    // differ by up to 64 MiB, while the total must be equal.
    EXPECT_NEAR(static_cast<double>(below.free), static_cast<double>(on_root.free), 64.0 * 1024 * 1024);
    // A bare relative name has an empty parent path, so there is no folder to fall back on and all
    // figures are zero.
    EXPECT_EQ(measure_space("relative-and-missing"), SpaceInfo{});
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quillomare::net::web_bridge::pin_test
