#include "Brenlo/passwords/LockwynSheet.h"

namespace brenlo {

LockwynSheet::LockwynSheet(LockwynController&) {}

}  // namespace brenlo
