#pragma once

// Time that behaviour depends on comes from here, so that tests can move it by hand.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class Clock {
public:
    using Monotonic = std::chrono::steady_clock::duration;
    using Wall = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    // Time since an arbitrary fixed start that never goes backwards and counts time asleep.
    virtual Monotonic monotonic() const = 0;
    // The calendar time.
    virtual Wall wall() const = 0;

    // Seconds on the monotonic clock, for arithmetic with limits given in seconds.
    double seconds() const { return std::chrono::duration<double>(monotonic()).count(); }

    // Waits `duration` on the monotonic clock. Cancelling the awaiting task ends the wait at once
    // with TaskCancelled.
    virtual Task<void> sleep(Monotonic duration);

    // The process's clock; tests may replace it with `use` (nullptr restores the system clock).
    static Clock& shared();
    static void use(Clock* clock);
};

// A clock that moves only when told to. Its sleeps end when `advance` reaches their end, at the
// next turn of the main context, so that a test steps through timed waits without waiting.
class ManualClock final : public Clock {
public:
    ManualClock();
    Monotonic monotonic() const override { return mono_; }
    Wall wall() const override { return wall_; }
    Task<void> sleep(Monotonic duration) override;
    void advance(double seconds);
    void setWall(Wall wall) { wall_ = wall; }

private:
    struct Sleeper;
    struct Wait;
    Monotonic mono_{};
    Wall wall_;
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

// ISO 8601 in UTC with whole seconds and "Z", as agents read times: "2026-12-27T13:24:51Z".
std::string iso8601(Clock::Wall time);

}  // namespace brenlo
