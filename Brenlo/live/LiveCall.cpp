#include "Brenlo/live/LiveCall.h"

namespace brenlo {

void LiveCall::dismiss() {
    // A call cannot be placed yet, so it is always idle: there is no connection to end and no
    // captions, key or notice to clear.
}

void LiveCall::stopSharing(const Tab*) {
    // An idle call shares no tab.
}

}  // namespace brenlo
