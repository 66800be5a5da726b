#pragma once

// The agent tools through which agents coordinate with each other and with the user: the inbox
// of the user's messages and the replies to them, the team overview, notes, and the claims and
// handoffs of agent tabs. The runs of their rows in the dispatcher's table; the state they read
// and change is the session's team and inbox.

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class Dispatcher;

struct TeamTools {
    static constexpr const char* unknownTabMessage = "Unknown agent tab.";
    static constexpr const char* recordedTabMessage = "Stop recording before releasing the tab.";
    // How often a waiting inbox call looks again; between looks the main loop is free, so the
    // user can write the message the agent waits for.
    static constexpr double inboxPollSeconds = 0.15;

    // browser_inbox: {"messages": the caller's unanswered messages, "self"}; waits up to
    // "waitSeconds" for the first one, failing once agent access was switched meanwhile.
    static Task<nlohmann::json> inbox(Dispatcher& call);
    // browser_reply: {"sent": true} once the caller's pending message "id" has its answer.
    static Task<nlohmann::json> reply(Dispatcher& call);
    // browser_team: {"self", "agents" (recently seen, newest first), "notes" (newest first),
    // "tabs" (every agent tab's description)}.
    static Task<nlohmann::json> team(Dispatcher& call);
    // browser_note: {"posted": true}; a note about a tab must name an agent tab.
    static Task<nlohmann::json> note(Dispatcher& call);
    // browser_claim, browser_release and browser_handoff: the tab's description afterwards. A
    // recorded tab cannot be released or handed off; either hides the tab's agent pointer.
    static Task<nlohmann::json> claim(Dispatcher& call);
    static Task<nlohmann::json> release(Dispatcher& call);
    static Task<nlohmann::json> handoff(Dispatcher& call);
};

}  // namespace brenlo
