#pragma once

// Time that behaviour depends on comes from here, so that tests can move it by hand.

#include <chrono>
#include <string>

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

    // The process's clock; tests may replace it with `use` (nullptr restores the system clock).
    static Clock& shared();
    static void use(Clock* clock);
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    ManualClock();
    Monotonic monotonic() const override { return mono_; }
    Wall wall() const override { return wall_; }
    void advance(double seconds);
    void setWall(Wall wall) { wall_ = wall; }

private:
    Monotonic mono_{};
    Wall wall_;
};

// ISO 8601 in UTC with whole seconds and "Z", as agents read times: "2026-12-27T13:24:51Z".
std::string iso8601(Clock::Wall time);

}  // namespace brenlo
