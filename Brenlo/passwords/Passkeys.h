#pragma once

// Whether this build can use passkeys, and the user's permission for it. The web engine offers
// an embedding browser no passkey interface and no permission to ask for, so no build holds the
// permission and the state is always `unprovisioned`; the other cases are the ones a platform
// that has such a permission reports, kept so that the sheet's rules are whole.

#include "Brenlo/platform/Task.h"

namespace brenlo {

class Passkeys {
public:
    // The permission state, in this order.
    enum class Access {
        // This build lacks the permission; passkeys cannot work in it.
        unprovisioned,
        // The user has not answered yet.
        undecided,
        // The user refused.
        denied,
        // The user allowed it.
        authorized,
        // The platform reported a state not known here.
        unknown,
    };

    // True when this build holds the browser passkey permission. Worked out once per run.
    static bool allowedBySignature();
    // `unprovisioned` without the permission; otherwise what the platform reports.
    static Access state();
    // Asks the platform for the permission when the user has not answered yet, then reads the
    // state afresh (never the request's own answer).
    static Task<Access> request();
};

}  // namespace brenlo
