#include <gtest/gtest.h>

#include "Brenlo/platform/Clock.h"

using namespace brenlo;

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock;
    double start = clock.seconds();
    clock.advance(119.9);
    EXPECT_NEAR(clock.seconds() - start, 119.9, 1e-6);
    Clock::use(&clock);
    EXPECT_EQ(&Clock::shared(), &clock);
    Clock::use(nullptr);
    EXPECT_NE(&Clock::shared(), &clock);
}

TEST(Clock, Iso8601IsUtcWithWholeSecondsAndZ) {
    auto t = std::chrono::system_clock::from_time_t(1798378491) + std::chrono::milliseconds(750);
    EXPECT_EQ(iso8601(t), "2026-12-27T13:34:51Z");
}
