#include "Brenlo/signing/Sodium.h"

#include <cstdlib>

#include <sodium.h>

namespace brenlo::sodium {

void ready() {
    // sodium_init is safe to call from several threads and again after it succeeded.
    static const bool initialised = sodium_init() >= 0;
    if (!initialised) std::abort();
}

}  // namespace brenlo::sodium
