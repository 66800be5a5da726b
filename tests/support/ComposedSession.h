#pragma once

// A test's own session with every feature composed in, as the application has it; for the test
// programs that link the whole browser.

#include "Brenlo/app/Composition.h"
#include "tests/support/TestSession.h"

namespace brenlo::testing {

struct ComposedSession : TestSession {
    ComposedSession() { compose(session); }
};

}  // namespace brenlo::testing
