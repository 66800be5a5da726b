#pragma once

// What the message composer of the Agents panel shows, decided apart from any widget, from the
// window's dictation draft, the agents seen lately and the inbox; and the composer's two actions
// on them.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/agents/AgentMessage.h"
#include "Brenlo/core/VoiceDraft.h"
#include "agentwire/Peer.h"

namespace brenlo {

class Mailbox;

struct AgentComposerModel {
    static constexpr const char* heading = "Message";
    static constexpr const char* recipientLabel = "Recipient";
    static constexpr const char* chooseAgent = "Choose agent";
    static constexpr const char* optionSeparator = " · ";
    static constexpr const char* connectHint = "Run browser_inbox in your MCP client to connect an agent.";
    static constexpr const char* placeholder = "Speak or type a message…";
    static constexpr const char* preparingText = "Preparing microphone…";
    static constexpr const char* listeningText = "Listening…";
    static constexpr const char* dictateLabel = "Dictate";
    static constexpr const char* cancelLabel = "Cancel";
    static constexpr const char* stopLabel = "Stop";
    static constexpr const char* finishingLabel = "Finishing…";
    static constexpr const char* copyHelp = "Copy text";
    static constexpr const char* sendLabel = "Send";
    static constexpr const char* listeningStatus = "Live on this computer · Stop to edit";
    static constexpr const char* dictationStatus = "On-device dictation · Review before sending";
    static constexpr const char* toPrefix = "To ";
    static constexpr const char* queuedLabel = "Queued";
    static constexpr const char* retrievedLabel = "Retrieved";
    static constexpr const char* dismissHelp = "Dismiss message";
    // How much of an agent's id tells two agents of one name apart in the picker.
    static constexpr std::size_t idShown = 5;
    // Agents stop being recent by time alone: the composer looks again this often.
    static constexpr std::chrono::seconds redrawInterval{10};

    using Phase = VoiceDraft::Phase;

    struct Option {
        std::string id;  // empty for "Choose agent"
        std::string label;
        bool operator==(const Option&) const = default;
    };

    struct Card {
        std::string id;
        std::string to;     // "To " and the recipient's name
        std::string agent;  // the recipient's name, over its reply
        // "Queued" or "Retrieved" while unanswered.
        std::optional<std::string> state;
        std::string text;
        std::optional<std::string> reply;
        bool operator==(const Card&) const = default;
    };

    // "Choose agent", then the recent agents, most recently seen first.
    std::vector<Option> options;
    // The option the picker shows: the recipient's, or "Choose agent" while it is not recent.
    std::size_t selected = 0;
    // The chosen agent while it is recent.
    std::optional<Peer> recipient;
    bool hint = false;
    // The message area is the editable field (idle) or the read-only transcript view.
    bool editable = true;
    // What the read-only view shows.
    std::string transcript;
    std::string dictate;
    // The symbol beside the dictation button's text; empty for none.
    std::string dictateSymbol;
    bool dictateEnabled = true;
    // The button stops a listening dictation and shows it in red.
    bool dictateStops = false;
    bool copyShown = false;
    bool sendEnabled = false;
    std::string status;
    // The status line is a notice (orange), not the dictation hint.
    bool statusNotice = false;
    // Newest first.
    std::vector<Card> cards;

    static AgentComposerModel make(const VoiceDraft& draft, const std::vector<Peer>& recent,
                                   const std::vector<AgentMessage>& messages);

    // Sends the draft's text to its recipient: on success the text and notice are cleared and the
    // recipient stays; on failure the error becomes the notice and the text stays. Nothing happens
    // while Send is not enabled.
    static void send(VoiceDraft& draft, Mailbox& inbox, const std::vector<Peer>& recent);
    // The dictation button: begins when idle, stops otherwise.
    static void dictation(VoiceDraft& draft);
};

}  // namespace brenlo
