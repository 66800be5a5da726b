#pragma once

// The inbox of messages the user writes to agents in the Agents panel. Agents collect theirs with
// browser_inbox and answer each with browser_reply. Nothing is kept on disk: the inbox lives only
// while agent access stays on. Main thread only.

#include <functional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>
#include <nlohmann/json.hpp>

#include "Brenlo/agents/AgentMessage.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Observable.h"
#include "agentwire/Peer.h"

namespace brenlo {

class Mailbox {
public:
    explicit Mailbox(Clock& clock = Clock::shared());
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Queues the trimmed text for `recipient`; throws BrenloError when it is empty or too long,
    // or when the inbox is full and holds no answered message to make room.
    void send(const std::string& text, const Peer& recipient);
    // Every unanswered message for the peer, oldest first, as {"id", "text", "time"} objects; marks
    // them retrieved. The same messages come back on every poll until they are answered.
    nlohmann::json pending(const Peer& peer);
    // Stores the agent's reply to one of its pending messages; throws BrenloError when there is none.
    void answer(const std::string& id, const Peer& peer, const std::string& text);
    void dismiss(const std::string& id);
    void reset();

    // Oldest first.
    const std::vector<AgentMessage>& messages() const { return messages_.get(); }
    sigc::connection observe(std::function<void()> callback) { return messages_.observe(std::move(callback)); }

private:
    Clock& clock_;
    Observable<std::vector<AgentMessage>> messages_;
};

}  // namespace brenlo
