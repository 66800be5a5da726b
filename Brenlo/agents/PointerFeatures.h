#pragma once

// What the agent pointer adds to every tab: a pointer marks a spot on one page, so a page that
// commits in its place, or its teardown, hides it at once.

namespace brenlo {

class BrowserSession;
class Tab;

namespace pointer {

// Adds the pointer's tab feature to `session`.
void install(BrowserSession& session);
void attachTab(Tab& tab);

}  // namespace pointer

}  // namespace brenlo
