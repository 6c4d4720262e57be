// FilePromise: the handle behind promised files, with real threads and a hand-driven clock.
// The test plays the core: it takes the pulls the promise sends and answers them.

#include "app/promise.h"
#include "app/harness/core_harness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace quillomare::testing::file_promise_test {
namespace {

using namespace std::chrono_literals;
namespace promise = app::promise;
using platform::clipboard::LandedItem;
using Resolved = std::expected<std::vector<LandedItem>, std::string>;

// The core's end of the pull queue.
class Core {
public:
    promise::FilePromise::PullSender sender() {
        return [this](promise::PastePull pull) {
            std::lock_guard lock(mutex_);
            if (gone_) return false;
            pulls_.push_back(std::move(pull));
            ++sent_;
            changed_.notify_all();
            return true;
        };
    }
    // The next pull, waiting for it.
    std::optional<promise::PastePull> take(std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return !pulls_.empty(); })) return std::nullopt;
        auto p = std::move(pulls_.front());
        pulls_.pop_front();
        return p;
    }
    int sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void go_away() {
        std::lock_guard lock(mutex_);
        gone_ = true;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<promise::PastePull> pulls_;
    int sent_ = 0;
    bool gone_ = false;
};

const promise::PromiseTiming quick{10ms, 2000ms, 120'000ms};
const std::vector<LandedItem> landed{{"report.txt", "/spool/tree/report.txt"}, {"photos", "/spool/tree/photos"}};

struct Fixture {
    quillomare::core::ManualClock clock;
    Core core;
    std::shared_ptr<promise::FilePromise> promise =
        std::make_shared<promise::FilePromise>(core.sender(), clock, quillomare::core::Uuid{}, 7, quick);

    std::future<Resolved> resolve_async() {
        return std::async(std::launch::async, [p = promise] { return p->resolve(); });
    }
};

bool done(std::future<Resolved>& f, std::chrono::milliseconds limit = 5s) {
    return f.wait_for(limit) == std::future_status::ready;
}

TEST(FilePromise, PastesAtTheSameTimeShareOnePull) {
    Fixture fx;
    auto first = fx.resolve_async();
    auto pull = fx.core.take();
    ASSERT_TRUE(pull);
    EXPECT_EQ(pull->clip_seq, 7u);
    EXPECT_TRUE(fx.promise->is_pulling());
    auto second = fx.resolve_async();
    auto third = fx.resolve_async();
    EXPECT_FALSE(done(second, 50ms));  // waits for the same pull
    pull->reply.answer(landed);
    ASSERT_TRUE(done(first) && done(second) && done(third));
    for (auto* f : {&first, &second, &third}) EXPECT_EQ(f->get(), Resolved(landed));
    // Later pastes get the files at once.
    EXPECT_EQ(fx.promise->resolve(), Resolved(landed));
    EXPECT_EQ(fx.core.sent(), 1);
    EXPECT_TRUE(fx.promise->progress()->is_complete());
    EXPECT_FALSE(fx.promise->is_failed());
}

TEST(FilePromise, AFailureAnswersRetriesForTwoSecondsThenPullsAgain) {
    Fixture fx;
    auto first = fx.resolve_async();
    auto pull = fx.core.take();
    ASSERT_TRUE(pull);
    pull->reply.answer(std::unexpected(std::string("the copying machine disconnected")));
    ASSERT_TRUE(done(first));
    EXPECT_EQ(first.get().error(), "the copying machine disconnected");
    EXPECT_EQ(fx.promise->progress()->error(), "the copying machine disconnected");
    EXPECT_FALSE(fx.promise->is_pulling());

    fx.clock.advance(1999ms);
    EXPECT_EQ(fx.promise->resolve().error(), "the copying machine disconnected");
    EXPECT_EQ(fx.core.sent(), 1);

    fx.clock.advance(1ms);
    auto again = fx.resolve_async();
    auto second = fx.core.take();
    ASSERT_TRUE(second);
    second->reply.answer(landed);
    ASSERT_TRUE(done(again));
    EXPECT_EQ(again.get(), Resolved(landed));
    EXPECT_EQ(fx.core.sent(), 2);
}

TEST(FilePromise, GivenUpByTheCoreItWakesEveryWaiterForGood) {
    Fixture fx;
    auto first = fx.resolve_async();
    auto pull = fx.core.take();
    ASSERT_TRUE(pull);
    auto second = fx.resolve_async();
    fx.promise->settle_failed("clipboard changed");
    ASSERT_TRUE(done(first) && done(second));
    EXPECT_EQ(first.get().error(), "clipboard changed");
    EXPECT_EQ(second.get().error(), "clipboard changed");
    EXPECT_TRUE(fx.promise->is_failed());
    // A late answer changes nothing, and no time brings the promise back.
    pull->reply.answer(landed);
    fx.clock.advance(1h);
    EXPECT_EQ(fx.promise->resolve().error(), "clipboard changed");
    EXPECT_EQ(fx.core.sent(), 1);
}

TEST(FilePromise, APullLivesAsLongAsItProgresses) {
    Fixture fx;
    auto first = fx.resolve_async();
    auto pull = fx.core.take();
    ASSERT_TRUE(pull);
    auto follower = fx.resolve_async();
    // Five minutes of a pull that keeps making progress.
    for (int i = 0; i < 10; ++i) {
        fx.clock.advance(30s);
        pull->reply.touch();
    }
    EXPECT_FALSE(done(first, 50ms));
    EXPECT_FALSE(done(follower, 0ms));
    fx.clock.advance(120s);
    EXPECT_FALSE(done(first, 50ms));  // exactly the limit is still waited for
    fx.clock.advance(1ms);
    // Both the paste that pulls and the one that waits for it give up.
    ASSERT_TRUE(done(first) && done(follower));
    EXPECT_EQ(first.get().error(), promise::timeout_text);
    EXPECT_EQ(follower.get().error(), promise::timeout_text);
}

TEST(FilePromise, APullTheCoreDropsOrCannotTakeEnds) {
    {
        Fixture fx;
        auto first = fx.resolve_async();
        { auto pull = fx.core.take(); }  // the core let go of the pull unanswered
        ASSERT_TRUE(done(first));
        EXPECT_EQ(first.get().error(), promise::dropped_text);
    }
    {
        Fixture fx;
        fx.core.go_away();
        EXPECT_EQ(fx.promise->resolve().error(), promise::shutting_down_text);
    }
}

TEST(FilePromise, NothingReadingIsTakenOnce) {
    Fixture fx;
    EXPECT_FALSE(fx.promise->take_nothing_reading());
    fx.promise->nothing_reading();
    EXPECT_TRUE(fx.promise->take_nothing_reading());
    EXPECT_FALSE(fx.promise->take_nothing_reading());
}

TEST(PullProgress, TheFirstOutcomeSticks) {
    app::transfer::spool::PullProgress failed, completed;
    failed.fail("disk full");
    failed.complete();
    failed.fail("later");
    EXPECT_EQ(failed.error(), "disk full");
    EXPECT_FALSE(failed.is_complete());
    completed.complete();
    completed.fail("too late");
    EXPECT_TRUE(completed.is_complete());
    EXPECT_FALSE(completed.error());
}

TEST(PartialFolder, AnEarlierRunsStagingIsSetAsideAndFound) {
    TempDir drop;
    std::filesystem::create_directories(drop / ".partial" / "abcd1234-1-0" / "tree");
    { std::ofstream(drop / ".partial" / "abcd1234-1-0" / "0") << "half"; }
    const auto aside = app::transfer::spool::set_aside_partial(drop.path());
    ASSERT_TRUE(aside);
    EXPECT_FALSE(std::filesystem::exists(drop / ".partial"));
    EXPECT_TRUE(std::filesystem::exists(*aside / "abcd1234-1-0" / "0"));
    EXPECT_EQ(app::transfer::spool::leftover_partials(drop.path()), std::vector<std::filesystem::path>{*aside});
    // Nothing to set aside the second time.
    EXPECT_FALSE(app::transfer::spool::set_aside_partial(drop.path()));
}

}  // namespace
}  // namespace quillomare::testing::file_promise_test
