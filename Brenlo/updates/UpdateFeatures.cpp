/*
 * Builds a session's update monitor in place, handing it that session's defaults.
 */
#include "Brenlo/updates/UpdateFeatures.h"

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/updates/StoreMonitor.h"

namespace brenlo::updates {

void install(BrowserSession& session) { session.updates.emplace(session.defaults()); }

}  // namespace brenlo::updates
