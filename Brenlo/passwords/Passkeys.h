#pragma once

// Whether the browser may use the platform's passkey interface.

namespace brenlo {

class Passkeys {
public:
    // True when this build holds the browser passkey permission. Worked out once per run.
    static bool allowedBySignature();
};

}  // namespace brenlo
