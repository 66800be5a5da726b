/*
 * Starts a wait that the clock ends at the deadline, or cancellation ends earlier.
 */
#include "Brenlo/platform/SleepUntil.h"

namespace brenlo {

void SleepUntil::begin() {
    auto s = s_;
    if (s->control && s->control->cancelled()) {
        s->cancelled = true;
        detail::postToMain([s] { s->resume(); });
        return;
    }
    std::uint64_t wake = clock_.wakeAt(deadline_, [s] { s->resume(); });
    if (!s->control) return;
    Clock* clock = &clock_;
    s->control->onCancel([s, clock, wake] {
        // Withdraws the clock's wake first, since the cancellation now resumes the wait itself.
        clock->cancelWake(wake);
        s->cancelled = true;
        detail::postToMain([s] { s->resume(); });
    });
}

}  // namespace brenlo
