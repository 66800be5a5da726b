/*
 * Switches agent access on and off and carries each tool call from the listener through `handle`
 * to the dispatcher, logging how it ended. The session's `enabled` flag and `generation` are the
 * shared state: a call is refused while the flag is off, and a wait that spans a switch notices
 * the changed generation. Window signals, hooked up in `follow`, end recordings, release claims
 * and drop agent data as tabs and windows go.
 */
#include "Brenlo/agents/AgentAccess.h"

#include <algorithm>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"

namespace brenlo {

AgentAccess& AgentAccess::install(BrowserSession& session) {
    AgentAccess& access = session.agents.emplace(session);
    session.services.agentStore = [&access] { return access.storage.acquire(); };
    session.services.recording = [&access](const Tab& tab) { return access.recorder.isRecording(tab); };
    access.connections_.push_back(session.windowRemoved.connect([&access](Browser&) {
        // Without a window left, access goes off as if the user had switched it; the storage is
        // looked at after that.
        if (access.session.windows.get().empty()) access.setAccess(false);
        access.releaseUnusedStorage();
    }));
    session.windowFeatures.add("agents", [&access](Browser& window) { access.follow(window); });
    return access;
}

AgentAccess::AgentAccess(BrowserSession& owner) : session(owner), storage(owner.defaults()) {}

AgentAccess::~AgentAccess() {
    for (auto& connection : connections_) connection.disconnect();
}

void AgentAccess::follow(Browser& window) {
    // Connections of windows that are gone are dropped first, so the list does not grow with every
    // window opened.
    std::erase_if(connections_, [](const sigc::connection& c) { return !c.connected(); });
    // The window model outlives none of these: the session disposes it before agent access goes.
    connections_.push_back(window.leavingTab.connect([this](const std::shared_ptr<Tab>& old) {
        if (recorder.isRecording(*old)) recorder.endIfNeeded();
    }));
    connections_.push_back(window.closingTab.connect([this](const std::shared_ptr<Tab>& tab) { team.release(tab->id); }));
    connections_.push_back(window.closedTab.connect([this](const std::shared_ptr<Tab>& tab) {
        if (tab->agent) releaseUnusedStorage();
    }));
    // A plain pointer is enough: the handler hangs on this window's own signal.
    Browser* model = &window;
    connections_.push_back(window.disposing.connect([this, model] {
        if (model->recording()) recorder.endIfNeeded();
        for (const auto& tab : model->tabs.get()) team.release(tab->id);
    }));
}

void AgentAccess::releaseUnusedStorage() {
    if (!session.agentTabs().empty()) return;
    session.agentIcons.clear();
    if (storage.active.get()) storage.reset();
}

void AgentAccess::setAccess(bool on) {
    // Renewed before anything can fail, so even a start that fails ends the waits begun under the
    // old value.
    session.generation = newUUID();
    if (on) {
        try {
            listener.start([this](nlohmann::json arguments, std::string name, Peer peer) {
                return handle(std::move(arguments), std::move(name), std::move(peer));
            });
        } catch (const BrenloError& e) {
            if (Browser* window = session.active.get()) window->message = e.message;
            return;
        }
        session.enabled = true;
        return;
    }
    // Dictation drafts hear this and clear themselves.
    session.enabled = false;
    // The flag is already off, so a call that still reaches `handle` throws before `team.visit`
    // could put a peer into the cleared team.
    listener.stop();
    team.reset();
    inbox.reset();
    // Agent calls waiting for a page wake up and find access off; no agent pointer stays up.
    for (const auto& tab : session.agentTabs()) {
        AgentPointer::hide(*tab);
        tab->wakeWaiter();
    }
    recorder.endIfNeeded();
}

Task<nlohmann::json> AgentAccess::handle(nlohmann::json arguments, std::string name, Peer peer) {
    // Agent access outlives every listener call, so only the switch can have gone.
    if (!session.enabled.get()) throw BrenloError(Channel::accessOffMessage);
    team.visit(peer);
    nlohmann::json reply;
    try {
        // `name` is copied because `log` needs it after the call; `arguments` is given away.
        reply = co_await perform(name, std::move(arguments), peer);
    } catch (...) {
        log(name, peer, false);
        throw;
    }
    log(name, peer, true);
    co_return reply;
}

// "browser_open" is listed as "open"; a name shorter than eight characters becomes empty instead
// of making `substr` throw. One entry comes in per call, so taking one off the end keeps the
// limit: the 31st pushes out the oldest.
void AgentAccess::log(const std::string& name, const Peer& peer, bool success) {
    // Tool names all begin with "browser_".
    Activity entry{newUUID(), Clock::shared().wall(), name.substr(std::min<std::size_t>(8, name.size())), peer,
                   success};
    activity.modify([&](auto& list) {
        list.insert(list.begin(), std::move(entry));
        if (list.size() > activityLimit) list.pop_back();
    });
}

// Neither checks the switch nor logs; `handle` does both around it.
Task<nlohmann::json> AgentAccess::perform(std::string name, nlohmann::json arguments, Peer peer) {
    return Dispatcher::perform(session, std::move(name), std::move(arguments), std::move(peer));
}

Task<std::shared_ptr<Browser>> AgentAccess::agentDestination(std::optional<std::string> window) {
    if (!window) {
        if (Browser* last = session.active.get()) co_return last->shared_from_this();
        throw BrenloError(openWindowFirstMessage);
    }
    if (*window != newWindow) {
        // Only windows holding an agent tab are searched, so the id of a window with just the
        // user's tabs counts as unknown.
        for (const auto& tab : session.agentTabs())
            if (auto owner = tab->browser.lock(); owner && owner->id == *window) co_return owner;
        throw BrenloError(unknownWindowMessage);
    }

    if (!session.openWindow) throw BrenloError(openWindowFirstMessage);
    const std::string ticket = newUUID();
    const std::string start = session.generation.get();
    // The ticket is how the new window is recognised below; each return and throw from here on
    // takes it out again.
    session.requested.insert(ticket);
    // The window and its model are made at once; the model registers once the window is shown.
    session.openWindow(ticket);
    for (int sleeps = 0;;) {
        // The flag alone would miss access going off and on again during one pause; the generation
        // differs then.
        if (!session.enabled.get() || session.generation.get() != start) {
            session.requested.erase(ticket);
            throw BrenloError(Channel::accessOffMessage);
        }
        for (const auto& candidate : session.windows.get()) {
            if (candidate->ticket() == ticket) {
                session.requested.erase(ticket);
                co_return candidate;
            }
        }
        try {
            auto pause = sleepFor(windowPollMs);
            co_await pause;
        } catch (const TaskCancelled&) {
            session.requested.erase(ticket);
            throw;
        }
        // The first look comes before any pause. After 100 pauses of 25 ms, about 2.5 seconds, the
        // call gives up.
        if (++sleeps == windowPolls) {
            session.requested.erase(ticket);
            throw BrenloError(windowDidNotOpenMessage);
        }
    }
}

}  // namespace brenlo
