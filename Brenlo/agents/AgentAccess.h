#pragma once

// Agent access as the session holds it (BrowserSession::agents): the team and inbox, the agent
// website-data store, the recorder, the local listener and the activity list, with the access
// switch and the road of every tool call from the listener to the dispatcher. `install` makes it
// part of a session and hooks it to every window the session opens.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brenlo/agents/Activity.h"
#include "Brenlo/agents/AgentStorage.h"
#include "Brenlo/agents/Listener.h"
#include "Brenlo/agents/Mailbox.h"
#include "Brenlo/agents/Recorder.h"
#include "Brenlo/agents/Team.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"
#include "agentwire/Peer.h"

namespace brenlo {

class Browser;
class BrowserSession;

class AgentAccess {
public:
    static constexpr const char* openWindowFirstMessage = "Open a browser window first.";
    static constexpr const char* unknownWindowMessage = "Unknown agent window. Use a window ID from browser_tabs.";
    static constexpr const char* windowDidNotOpenMessage = "The agent window did not open.";
    // The window an agent names to have its tab opened in a window of its own.
    static constexpr const char* newWindow = "new";
    // How an agent's new window is awaited: this many looks, this far apart.
    static constexpr int windowPolls = 100;
    static constexpr unsigned windowPollMs = 25;
    static constexpr std::size_t activityLimit = 30;

    // Makes agent access part of `session` (its `agents`) and follows every window it opens.
    static AgentAccess& install(BrowserSession& session);

    explicit AgentAccess(BrowserSession& session);
    ~AgentAccess();
    AgentAccess(const AgentAccess&) = delete;
    AgentAccess& operator=(const AgentAccess&) = delete;

    BrowserSession& session;
    AgentStorage storage;
    Recorder recorder;
    Team team;
    // The user's messages to agents.
    Mailbox inbox;
    // The most recent agent tool calls, newest first, at most `activityLimit`.
    Observable<std::vector<Activity>> activity;
    // Serves the local agent socket while access is on.
    Listener listener;

    // Switches agent access on or off. Every call renews the session's `generation`, which
    // fails the agent calls in flight, so only a real change by the user (or the last window
    // closing, or quit) calls it. A failed start leaves access off and tells the active window
    // why; switching off resets the team, every dictation draft, the inbox, the agent tabs'
    // pointers and load waits, and a running recording.
    void setAccess(bool on);
    // Adds one finished agent call to `activity`.
    void log(const std::string& name, const Peer& peer, bool success);
    // Runs one validated agent tool call and gives its reply object; throws BrenloError.
    Task<nlohmann::json> perform(std::string name, nlohmann::json arguments, Peer peer);
    // The window a new agent tab opens in: the active one (no `window`), a window opened for the
    // agent ("new"), or the window of that id holding an agent tab. Throws BrenloError.
    Task<std::shared_ptr<Browser>> agentDestination(std::optional<std::string> window);
    // Drops agent website data once no window holds an agent tab.
    void releaseUnusedStorage();

private:
    // The listener's handler: every call that passed the wire checks.
    Task<nlohmann::json> handle(nlohmann::json arguments, std::string name, Peer peer);
    // Follows one window: recordings end with their tab, claims with their tabs.
    void follow(Browser& window);

    std::vector<sigc::connection> connections_;
};

}  // namespace brenlo
