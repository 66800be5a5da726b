#include "Brenlo/live/LiveButton.h"

namespace brenlo {

LiveButton::LiveButton(int height) { set_size_request(-1, height); }

}  // namespace brenlo
