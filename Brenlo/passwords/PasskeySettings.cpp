#include "Brenlo/passwords/PasskeySettings.h"

namespace brenlo {

PasskeySettings::PasskeySettings() = default;

}  // namespace brenlo
