#pragma once

// What the window interface adds to every tab of a session: the file picker that answers a
// page's file inputs, handing the keyboard to a page that commits while nothing else in its
// window has it, and handing it back to the window when Tab leaves the page's first or last
// control.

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
