#include "Brenlo/live/LivePanel.h"

namespace brenlo {

LivePanel::LivePanel() = default;

}  // namespace brenlo
