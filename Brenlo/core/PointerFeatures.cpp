/*
 * Registers attachTab with the session's tab features under the name "pointer"; attachTab builds
 * one AgentPointer for the tab it is handed.
 */
#include "Brenlo/core/PointerFeatures.h"

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"

namespace brenlo::pointer {

void install(BrowserSession& session) { session.tabFeatures.add("pointer", attachTab); }

std::unique_ptr<TabFeature> attachTab(Tab& tab) { return std::make_unique<AgentPointer>(tab); }

}  // namespace brenlo::pointer
