#include "Brenlo/passwords/LockwynController.h"

#include "Brenlo/core/Tab.h"
#include "Brenlo/passwords/LoginApprovals.h"
#include "Brenlo/platform/UUID.h"

namespace brenlo {

LockwynController::LockwynController(LoginApprovals& approvals) : approvals_(approvals), generation_(newUUID()) {}

bool LockwynController::bound(const Tab&) {
    // A page can only be bound through its login route, which the login form script reports;
    // until a page has reported one the controller stays unbound.
    return false;
}

void LockwynController::close() {
    generation_ = newUUID();
    work_.cancel();
    presented = false;
    tab_.reset();
    boundAddress_.reset();
    busy_ = false;
    message_.reset();
}

void LockwynController::invalidate(const Tab& tab) {
    auto current = tab_.lock();
    if (current && current.get() == &tab) close();
}

void LockwynController::considerAutomatic(const Tab& tab) {
    if (tab.agent || busy_ || presented.get()) return;
    if (approvals_.rules().get().empty()) return;
    // Matching an approval needs the page's login route (see bound()); no page has one yet.
}

}  // namespace brenlo
