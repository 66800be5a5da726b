/*
 * Checks the replaceable clock, its ISO 8601 text and sleeps that follow a clock moved by hand.
 * Coroutines wait on a ManualClock, and the main loop is run after each advance so that due
 * sleepers can resume.
 */
#include <gtest/gtest.h>

#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/SleepUntil.h"
#include "tests/support/MainLoop.h"

using namespace brenlo;

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock;
    double start = clock.seconds();
    clock.advance(119.9);
    EXPECT_NEAR(clock.seconds() - start, 119.9, 1e-6);
    Clock::use(&clock);
    EXPECT_EQ(&Clock::shared(), &clock);
    // Passing null puts another clock back in place. Without it, the shared pointer would outlive
    // this local clock.
    Clock::use(nullptr);
    EXPECT_NE(&Clock::shared(), &clock);
}

TEST(Clock, Iso8601IsUtcWithWholeSecondsAndZ) {
    // The 750 milliseconds are cut off, not rounded: the text ends in 51 seconds, not 52.
    auto t = std::chrono::system_clock::from_time_t(1798378491) + std::chrono::milliseconds(750);
    EXPECT_EQ(iso8601(t), "2026-12-27T13:34:51Z");
}

TEST(Clock, AManualClocksSleepEndsWhenTheClockPassesItsEnd) {
    ManualClock clock;
    int woken = 0;
    auto sleeper = [](Clock& c, double s, int& count) -> Task<void> {
        auto wait = sleepOn(s, c);
        co_await wait;
        ++count;
    };
    auto three = sleeper(clock, 3, woken);
    auto five = sleeper(clock, 5, woken);
    clock.advance(2.9);
    brenlo::testing::settle();
    // At 2.9 seconds neither sleep is due; a further 0.1 reaches the end of the first alone.
    EXPECT_EQ(woken, 0);
    clock.advance(0.1);
    EXPECT_TRUE(brenlo::testing::runUntil([&] { return three.done(); }));
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(five.done());
    // Cancelling ends the wait at once, and the clock passing its end later wakes nothing.
    five.cancel();
    EXPECT_THROW(brenlo::testing::runTask(five), TaskCancelled);
    clock.advance(10);
    brenlo::testing::settle();
    EXPECT_EQ(woken, 1);
}
