/*
 * Keeps the messages meant for agents in one observable list, oldest first. A message is appended
 * by send, handed to its recipient by pending, which marks it retrieved, and closed by answer,
 * which stores the reply. Agents are matched by peer ID, so one agent can neither read nor answer
 * another's messages. Answered messages stay until they are dismissed, reset or pushed out by a
 * new one.
 */
#include "Brenlo/agents/Mailbox.h"

#include <algorithm>
#include <optional>

#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

constexpr std::size_t textLimit = 3000;  // Unicode scalar values after trimming
constexpr std::size_t messagesKept = 30;

constexpr const char* badLength = "Enter a message of up to 3,000 characters.";
constexpr const char* inboxFull = "The inbox is full. Clear a message before sending another.";
constexpr const char* noPendingMessage = "No pending message for this agent with that ID.";

}  // namespace

Mailbox::Mailbox(Clock& clock) : clock_(clock) {}

void Mailbox::send(const std::string& text, const Peer& recipient) {
    std::string trimmed = characters::trimmed(text);
    std::size_t length = characters::codePoints(trimmed);
    // Text of only white space trims to length 0 and is refused; 3,000 code points pass and 3,001
    // do not.
    if (length == 0 || length > textLimit) throw BrenloError(badLength);

    // A full inbox makes room only by dropping the oldest answered message.
    const auto& held = messages_.get();
    std::optional<std::ptrdiff_t> evicted;
    if (held.size() >= messagesKept) {
        auto answered = std::find_if(held.begin(), held.end(), [](const AgentMessage& m) { return !m.pending(); });
        if (answered == held.end()) throw BrenloError(inboxFull);
        // With 30 messages held and the first answered one at index 4, that one is erased and the
        // new message goes to the end, so the count stays 30. Unanswered messages are never
        // dropped for space.
        evicted = answered - held.begin();
    }

    AgentMessage message{newUUID(), recipient, std::move(trimmed), clock_.wall(), false, std::nullopt};
    messages_.modify([&](auto& messages) {
        if (evicted) messages.erase(messages.begin() + *evicted);
        messages.push_back(std::move(message));
    });
}

nlohmann::json Mailbox::pending(const Peer& peer) {
    auto selected = nlohmann::json::array();
    // The loop goes by index and fetches the message afresh each round, because modify below
    // changes the list during the walk. The reply entry is built first, so the reference is not
    // used after that change.
    for (std::size_t i = 0; i < messages_->size(); ++i) {
        const AgentMessage& message = (*messages_)[i];
        if (message.recipient.id != peer.id || !message.pending()) continue;
        selected.push_back({{"id", message.id}, {"text", message.text}, {"time", iso8601(message.time)}});
        // One change per newly retrieved message, as the composer shows each one's state.
        if (!message.retrieved) messages_.modify([i](auto& messages) { messages[i].retrieved = true; });
    }
    return selected;
}

void Mailbox::answer(const std::string& id, const Peer& peer, const std::string& text) {
    const auto& held = messages_.get();
    auto found = std::find_if(held.begin(), held.end(), [&](const AgentMessage& m) {
        return m.id == id && m.recipient.id == peer.id && m.pending();
    });
    // An unknown ID, another agent's message and one already answered all get this same error, so
    // a reply cannot be overwritten here.
    if (found == held.end()) throw BrenloError(noPendingMessage);
    auto index = found - held.begin();
    messages_.modify([&](auto& messages) {
        // Set here too, so that an answered message counts as retrieved even if the agent never
        // fetched it through pending.
        messages[index].retrieved = true;
        messages[index].reply = text;
    });
}

void Mailbox::dismiss(const std::string& id) {
    // An ID that matches nothing removes nothing and raises no error; pending and answered
    // messages are removed alike.
    messages_.modify(
        [&](auto& messages) { std::erase_if(messages, [&](const AgentMessage& m) { return m.id == id; }); });
}

void Mailbox::reset() { messages_.set({}); }

}  // namespace brenlo
