#pragma once

// The voice call of one window (Browser::live). A call starts idle; the window model ends it when
// the Live panel closes, the window goes away or the application quits.

#include "Brenlo/live/LiveControl.h"
#include "Brenlo/platform/Observable.h"

namespace brenlo {

class Tab;

class LiveCall {
public:
    enum class Phase { idle, connecting, talking, closing };

    LiveCall() = default;
    LiveCall(const LiveCall&) = delete;
    LiveCall& operator=(const LiveCall&) = delete;

    Observable<Phase> phase{Phase::idle};
    // Present for the whole life of the call controller.
    LiveControl control;

    // Ends a talking call, finishes any call that is not already closing and clears the call's
    // transient state. Never fails.
    void dismiss();
    // Ends the sharing of `tab` (or of whatever tab is shared when `tab` is null); does nothing
    // when nothing or another tab is shared.
    void stopSharing(const Tab* tab = nullptr);
};

}  // namespace brenlo
