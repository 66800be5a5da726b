#pragma once

// What password-manager pairing adds to a session: the auto-login approvals, each window's login
// flow, what the flow hears of its window's tabs and pages, and the way a Live call opens its
// voice session with a key the password manager holds.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/core/LiveKeyRequest.h"
#include "Brenlo/passwords/LockwynPairing.h"
#include "Brenlo/passwords/LockwynWire.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class Browser;
class BrowserSession;
class Tab;
class TabFeature;

namespace passwords {

// Makes the approvals part of `session`, adds the window and tab features of the login flow and
// serves the session's Live sessions.
void install(BrowserSession& session);
void attachWindow(Browser& window);
// The tab keeps its login document.
std::unique_ptr<TabFeature> attachTab(Tab& tab);

// The `liveKeys` request: the provider origin `site` and which keys, nothing else.
LockwynWire::Request liveKeysRequest(std::string site, bool deviceKeys);
// Sends it to the paired Lockwyn (the build's pairing unless `pairing` is given); the keys of
// its answer, none counting as an empty list. Throws the client's sentence.
Task<std::vector<LiveKeyChoice>> listLiveKeys(std::string site, bool deviceKeys,
                                              std::optional<LockwynPairing> pairing = std::nullopt);

// The `liveSession` request that carries a Live call's offer, timing and flags to Lockwyn.
LockwynWire::Request liveSessionRequest(const LiveKeyRequest& live);
// Sends it to the paired Lockwyn; its answer's `liveAnswer`. Throws the client's sentence.
Task<std::optional<std::string>> openLiveSession(LiveKeyRequest live);

}  // namespace passwords

}  // namespace brenlo
