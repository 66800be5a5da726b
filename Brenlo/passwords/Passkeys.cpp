#include "Brenlo/passwords/Passkeys.h"

namespace brenlo {

bool Passkeys::allowedBySignature() {
    // The web engine offers browsers no passkey interface here, so no build holds the permission.
    static const bool value = false;
    return value;
}

}  // namespace brenlo
