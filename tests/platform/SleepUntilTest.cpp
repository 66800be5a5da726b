/*
 * Suspends a small coroutine on a clock and records in an Outcome whether it woke or was
 * cancelled. With a manual clock the test moves time itself and then turns the main loop, since
 * the wake-up is delivered by the loop and not by the call that advances the clock. The last test
 * uses the shared system clock and real time.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/SleepUntil.h"
#include "tests/support/MainLoop.h"

namespace brenlo {
namespace {

using testing::settle;
using testing::runUntil;

struct Outcome {
    bool woke = false;
    bool cancelled = false;
};

// The clock and the outcome are held by reference across the suspension, so both must outlive the
// wait.
Task<void> sleeper(Clock& clock, double seconds, Outcome& out) {
    try {
        auto wait = sleepOn(seconds, clock);
        co_await wait;
        out.woke = true;
    } catch (const TaskCancelled&) {
        out.cancelled = true;
    }
}

TEST(SleepUntil, AManualClockWakesOnlyOnceItPassesTheDeadline) {
    ManualClock clock;
    Outcome out;
    auto task = sleeper(clock, 2.5, out);
    settle();
    EXPECT_FALSE(out.woke) << "no time passed";
    clock.advance(2.4);
    EXPECT_FALSE(out.woke) << "never inside the call that moves the time";
    settle();
    EXPECT_FALSE(out.woke);
    // 2.4 + 0.1 reaches the deadline of 2.5 without going beyond it, and that is enough to wake.
    clock.advance(0.1);
    EXPECT_TRUE(runUntil([&] { return out.woke; }, 1000));
    EXPECT_FALSE(out.cancelled);
}

TEST(SleepUntil, CancellingEndsTheWaitAndTheClockForgetsIt) {
    ManualClock clock;
    Outcome out;
    auto task = sleeper(clock, 1, out);
    task.cancel();
    EXPECT_TRUE(runUntil([&] { return out.cancelled; }, 1000));
    clock.advance(5);
    settle();
    EXPECT_FALSE(out.woke);
}

TEST(SleepUntil, ADeadlineAlreadyPassedWakesOnTheNextTurn) {
    ManualClock clock;
    Outcome out;
    auto task = sleeper(clock, -1, out);
    EXPECT_FALSE(out.woke);
    EXPECT_TRUE(runUntil([&] { return out.woke; }, 1000));
}

TEST(SleepUntil, TheSystemClockWakesByItselfAndCancelsItsTimer) {
    Outcome done, dropped;
    auto start = std::chrono::steady_clock::now();
    auto task = sleeper(Clock::shared(), 0.05, done);
    auto other = sleeper(Clock::shared(), 0.05, dropped);
    other.cancel();
    EXPECT_TRUE(runUntil([&] { return done.woke; }, 2000));
    // The bound lies 5 ms under the 50 ms asked for, so a slightly early timer still passes.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_TRUE(dropped.cancelled);
    EXPECT_FALSE(dropped.woke);
}

}  // namespace
}  // namespace brenlo
