#pragma once

// The user's choice of attention notifications as Settings shows it: whether they are on,
// whether an authorization request is running, and the hint explaining a refusal. The
// notification service owns the choice and answers `setEnabled`; without one the choice is
// only remembered for the run.

#include <functional>
#include <optional>
#include <string>

#include "Brenlo/platform/Observable.h"

namespace brenlo {

class NotificationSwitch {
public:
    Observable<bool> enabled{false};
    // An authorization request is running; the choice cannot change meanwhile.
    Observable<bool> requesting{false};
    // Shown under the switch while present.
    Observable<std::optional<std::string>> hint;
    // Switches notifications on (asking for authorization first) or off; set by the
    // notification service.
    std::function<void(bool)> setEnabled;

    // What the switch calls: ignored while a request runs.
    void request(bool on) {
        if (requesting.get()) return;
        if (setEnabled)
            setEnabled(on);
        else
            enabled = on;
    }
};

}  // namespace brenlo
