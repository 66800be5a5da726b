#pragma once

// What updates add to a session: the update monitor (BrowserSession::updates).

namespace brenlo {

class BrowserSession;

namespace updates {

void install(BrowserSession& session);

}  // namespace updates

}  // namespace brenlo
