#pragma once

// libsodium must be initialised once before its first use; every caller goes through here.

namespace brenlo::sodium {

// Initialises the library (once, from any thread); aborts when it cannot, since no signature or
// digest could be trusted afterwards.
void ready();

}  // namespace brenlo::sodium
