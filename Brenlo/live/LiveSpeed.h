#pragma once

// The speed-mode state of one Live call (LiveCall::speed): Fast mode, the processing tier and a
// pace change waiting for the provider's confirmation. Owned by the call for its whole life.

#include <optional>
#include <string>

#include "Brenlo/platform/Observable.h"

namespace brenlo {

class LiveSpeed {
public:
    LiveSpeed() = default;
    LiveSpeed(const LiveSpeed&) = delete;
    LiveSpeed& operator=(const LiveSpeed&) = delete;

    Observable<bool> fast{false};
    std::string tier;
    // The identifier of a pace change the provider has not confirmed yet.
    std::optional<std::string> pending;

    // Asks for fast (true) or normal (false) mode. A mode is asked of the call page only, and no
    // call page takes a change of pace yet, so nothing changes.
    void set(bool faster);
    // Back to the state of a call that has not started.
    void reset();
};

}  // namespace brenlo
