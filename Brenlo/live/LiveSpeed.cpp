#include "Brenlo/live/LiveSpeed.h"

namespace brenlo {

void LiveSpeed::reset() {
    fast = false;
    tier.clear();
    pending.reset();
}

}  // namespace brenlo
