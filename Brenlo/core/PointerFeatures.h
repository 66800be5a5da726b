#pragma once

// What the agent pointer adds to every tab: an AgentPointer of its own, for the agents and for
// Live's browser control alike.

#include <memory>

namespace brenlo {

class BrowserSession;
class Tab;
class TabFeature;

namespace pointer {

// Adds the pointer's tab feature to `session`.
void install(BrowserSession& session);
std::unique_ptr<TabFeature> attachTab(Tab& tab);

}  // namespace pointer

}  // namespace brenlo
