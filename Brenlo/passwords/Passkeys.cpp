#include "Brenlo/passwords/Passkeys.h"

namespace brenlo {

bool Passkeys::allowedBySignature() {
    // The web engine offers browsers no passkey interface here, so no build holds the permission.
    static const bool value = false;
    return value;
}

Passkeys::Access Passkeys::state() {
    if (!allowedBySignature()) return Access::unprovisioned;
    // A build with the permission would ask the platform here; no platform reports one, and a
    // state nobody reported is an unknown one, never a stored guess.
    return Access::unknown;
}

Task<Passkeys::Access> Passkeys::request() {
    // Only an undecided user is asked, and there is no platform prompt to show: the state is
    // read again all the same.
    co_return state();
}

}  // namespace brenlo
