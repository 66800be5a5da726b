#pragma once

// Waits on an injectable clock: the system clock's time passes by itself, a ManualClock's when a
// test advances it, so a delay of seconds costs a test no time at all. Cancelling the waiting
// task ends the wait at once with `TaskCancelled`, as `sleepFor` does: both are Task.h's `Sleep`.

#include <chrono>

#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

// Until `deadline` on `clock`'s monotonic time.
inline Sleep sleepUntil(Clock::Monotonic deadline, Clock& clock = Clock::shared()) { return Sleep(deadline, clock); }

// For `seconds` from now on `clock`.
inline Sleep sleepOn(double seconds, Clock& clock = Clock::shared()) {
    auto span = std::chrono::duration_cast<Clock::Monotonic>(std::chrono::duration<double>(seconds));
    return Sleep(clock.monotonic() + span, clock);
}

}  // namespace brenlo
