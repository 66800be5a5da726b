#pragma once

// The one place where a session gets its features, in the order they hear the events of every
// window and tab: the order below is the order the steps of a tab change, a navigation or a
// window's close run in.

namespace brenlo {

class BrowserSession;

// Composes every feature into `session`; called once, before its first window.
void compose(BrowserSession& session);

}  // namespace brenlo
