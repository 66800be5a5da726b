#include "Brenlo/live/LiveSpeed.h"

namespace brenlo {

void LiveSpeed::set(bool faster) { (void)faster; }

void LiveSpeed::reset() {
    fast = false;
    tier.clear();
    pending.reset();
}

}  // namespace brenlo
