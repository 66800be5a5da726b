#pragma once

// Sends one request to the paired password manager and returns its answer.

#include "Brenlo/passwords/LockwynWire.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class LockwynClient {
public:
    // Sends `request` and returns the answer; throws BrenloError with one sentence saying why the
    // exchange failed (password manager missing, request refused, invalid answer).
    static Task<LockwynWire::Answer> send(LockwynWire::Request request);

    // A build made to pair with a development copy of the password manager kept beside it.
    // Worked out once per run.
    static bool developmentPair();
};

}  // namespace brenlo
