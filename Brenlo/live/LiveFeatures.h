#pragma once

// What Live adds to every window and tab of a session: the window's dictation draft and Live
// call, and what they do when the window's tabs, focus or panel change and when its pages
// navigate.

namespace brenlo {

class Browser;
class BrowserSession;
class Tab;

namespace live {

// Adds the window and tab features of Live to `session`.
void install(BrowserSession& session);
void attachWindow(Browser& window);
void attachTab(Tab& tab);

}  // namespace live

}  // namespace brenlo
