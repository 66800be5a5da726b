#pragma once

// What the window interface adds to every tab of a session: the file picker that answers a
// page's file inputs, and handing the keyboard to a page that commits while nothing else in its
// window has it.

namespace brenlo {

class BrowserSession;
class Tab;

namespace window {

// Makes the window interface answer for the tabs of `session`.
void install(BrowserSession& session);
// The tab feature: follows one tab's page events.
void attachTab(Tab& tab);

}  // namespace window

}  // namespace brenlo
