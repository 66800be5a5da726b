#pragma once

// Waits on an injectable clock: the system clock's time passes by itself, a ManualClock's when a
// test advances it, so a delay of seconds costs a test no time at all. Cancelling the waiting
// task ends the wait at once with `TaskCancelled`, as `sleepFor` does.

#include <cstdint>
#include <memory>

#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class SleepUntil {
public:
    SleepUntil(Clock::Monotonic deadline, Clock& clock) : deadline_(deadline), clock_(clock) {}
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        s_ = std::make_shared<detail::Suspension>();
        s_->capture(h);
        begin();
    }
    void await_resume() const {
        if (s_->cancelled) throw TaskCancelled();
    }

private:
    void begin();
    Clock::Monotonic deadline_;
    Clock& clock_;
    std::shared_ptr<detail::Suspension> s_;
};

// Until `deadline` on `clock`'s monotonic time.
inline SleepUntil sleepUntil(Clock::Monotonic deadline, Clock& clock = Clock::shared()) {
    return SleepUntil(deadline, clock);
}

// For `seconds` from now on `clock`.
inline SleepUntil sleepOn(double seconds, Clock& clock = Clock::shared()) {
    auto span = std::chrono::duration_cast<Clock::Monotonic>(std::chrono::duration<double>(seconds));
    return SleepUntil(clock.monotonic() + span, clock);
}

}  // namespace brenlo
