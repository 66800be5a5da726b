#pragma once

// What password-manager pairing adds to a session: the auto-login approvals, each window's login
// flow, and what the flow hears of its window's tabs and pages.

namespace brenlo {

class Browser;
class BrowserSession;
class Tab;

namespace passwords {

// Makes the approvals part of `session` and adds the window and tab features of the login flow.
void install(BrowserSession& session);
void attachWindow(Browser& window);
void attachTab(Tab& tab);

}  // namespace passwords

}  // namespace brenlo
