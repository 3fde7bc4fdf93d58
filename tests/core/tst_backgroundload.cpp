#include "core/BackgroundLoad.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <new>
#include <string>

// Loads off the poll's thread: one at a time, only the newest result taken,
// a discarded one never seen, and nothing taken before it is done.

namespace {

TEST(BackgroundLoad, TheNewestRequestWinsAndNothingIsTakenBeforeItIsDone)
{
    BackgroundLoad<std::string> load;
    EXPECT_FALSE(load.take().has_value());
    EXPECT_FALSE(load.busy());

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    load.request([&] {
        released.wait();
        ++ran;
        return std::string("first");
    });
    load.request([&] { ++ran; return std::string("second"); });
    load.request([&] { ++ran; return std::string("third"); });
    EXPECT_TRUE(load.busy());
    EXPECT_FALSE(load.take().has_value()) << "the first load is still running";

    release.set_value();
    const auto result = load.wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "third");
    EXPECT_EQ(ran.load(), 2) << "the second request was overtaken before it ran";
    EXPECT_FALSE(load.busy());
}

TEST(BackgroundLoad, ADiscardedLoadIsNeverSeen)
{
    BackgroundLoad<int> load;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    load.request([&] {
        released.wait();
        return 1;
    });
    load.discard();
    release.set_value();
    EXPECT_FALSE(load.wait().has_value());
    EXPECT_FALSE(load.busy());

    // A request after a discard is taken as usual.
    load.request([] { return 2; });
    EXPECT_EQ(load.wait(), 2);
}

TEST(BackgroundLoad, ALoadThatThrowsLeavesNothingAndTheNextOneWorks)
{
    BackgroundLoad<int> load;
    load.request([]() -> int { throw std::bad_alloc(); });
    EXPECT_FALSE(load.wait().has_value());
    load.request([] { return 3; });
    EXPECT_EQ(load.wait(), 3);
}

} // namespace
