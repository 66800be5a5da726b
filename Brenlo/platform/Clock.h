#pragma once

// Time that behaviour depends on comes from here, so that tests can move it by hand.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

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

    // Calls `wake` on the main context once the monotonic time has reached `deadline`, never
    // inside this call; `cancelWake` with the number it answers drops a call not yet made. Both
    // on the main thread only.
    virtual std::uint64_t wakeAt(Monotonic deadline, std::function<void()> wake) = 0;
    virtual void cancelWake(std::uint64_t wake) = 0;

    // The process's clock; tests may replace it with `use` (nullptr restores the system clock).
    static Clock& shared();
    static void use(Clock* clock);
};

// A clock that moves only when told to. Its wake-ups come due as `advance` passes them.
class ManualClock final : public Clock {
public:
    ManualClock();
    Monotonic monotonic() const override { return mono_; }
    Wall wall() const override { return wall_; }
    void advance(double seconds);
    void setWall(Wall wall) { wall_ = wall; }
    std::uint64_t wakeAt(Monotonic deadline, std::function<void()> wake) override;
    void cancelWake(std::uint64_t wake) override { wakes_.erase(wake); }

private:
    void wakeDue();

    Monotonic mono_{};
    Wall wall_;
    std::map<std::uint64_t, std::pair<Monotonic, std::function<void()>>> wakes_;
    std::uint64_t nextWake_ = 1;
};

// ISO 8601 in UTC with whole seconds and "Z", as agents read times: "2026-12-27T13:24:51Z".
std::string iso8601(Clock::Wall time);

}  // namespace brenlo
