#include "Brenlo/live/LiveSettings.h"

namespace brenlo {

LiveSettings::LiveSettings() = default;

}  // namespace brenlo
