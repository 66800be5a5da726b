#include "Brenlo/updates/StoreUpdateView.h"

namespace brenlo {

StoreUpdateView::StoreUpdateView(StoreMonitor&) {}

}  // namespace brenlo
