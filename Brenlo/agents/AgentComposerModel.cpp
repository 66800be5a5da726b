/*
 * Works out in one pass what the composer shows, as a plain value with no link back to the draft,
 * the agents or the messages, so a change in them shows only once a new value is made. The two
 * actions write to the draft instead. Sending derives the same value first, so the button and the
 * action obey one condition.
 */
#include "Brenlo/agents/AgentComposerModel.h"

#include "Brenlo/agents/Mailbox.h"
#include "Brenlo/platform/Characters.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

AgentComposerModel AgentComposerModel::make(const VoiceDraft& draft, const std::vector<Peer>& recent,
                                            const std::vector<AgentMessage>& messages) {
    AgentComposerModel model;
    model.options.push_back({"", chooseAgent});
    for (const Peer& peer : recent) {
        // The index is read before the push: if the recipient is the second recent agent, two
        // options are already listed and selected becomes 2. Without a match it stays 0.
        if (peer.id == draft.recipient.get() && !model.recipient) {
            model.selected = model.options.size();
            model.recipient = peer;
        }
        model.options.push_back({peer.id, peer.name + optionSeparator + characters::prefix(peer.id, idShown)});
    }
    model.hint = recent.empty();

    Phase phase = draft.phase.get();
    const std::string& text = draft.text.get();
    model.editable = phase == Phase::idle;
    if (!text.empty()) {
        model.transcript = text;
    } else {
        model.transcript = phase == Phase::preparing ? preparingText : listeningText;
    }
    switch (phase) {
        case Phase::idle:
            model.dictate = dictateLabel;
            model.dictateSymbol = "mic.fill";
            break;
        case Phase::preparing: model.dictate = cancelLabel; break;
        case Phase::listening:
            model.dictate = stopLabel;
            model.dictateSymbol = "stop.circle.fill";
            model.dictateStops = true;
            break;
        case Phase::finishing:
            model.dictate = finishingLabel;
            model.dictateEnabled = false;
            break;
    }
    model.copyShown = !text.empty();
    // The text is trimmed here but not for Copy, so a draft of two spaces can be copied but not
    // sent.
    model.sendEnabled = model.recipient && phase == Phase::idle && !characters::trimmed(text).empty();
    if (const auto& notice = draft.notice.get()) {
        model.status = *notice;
        model.statusNotice = true;
    } else {
        model.status = phase == Phase::listening ? listeningStatus : dictationStatus;
    }

    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        Card card{
            message->id,   toPrefix + message->recipient.name, message->recipient.name, std::nullopt, message->text,
            message->reply};
        if (!message->reply) card.state = message->retrieved ? retrievedLabel : queuedLabel;
        model.cards.push_back(std::move(card));
    }
    return model;
}

void AgentComposerModel::send(VoiceDraft& draft, Mailbox& inbox, const std::vector<Peer>& recent) {
    // Checked against the agents passed in now, since the recipient may have stopped being recent
    // after the last redraw. Cards play no part in the check, hence no messages.
    auto model = make(draft, recent, {});
    if (!model.sendEnabled) return;
    try {
        inbox.send(draft.text.get(), *model.recipient);
    } catch (const BrenloError& e) {
        draft.notice = e.message;
        return;
    }
    draft.text = std::string();
    draft.notice = std::nullopt;
}

void AgentComposerModel::dictation(VoiceDraft& draft) {
    // Stopping covers preparing, listening and finishing alike.
    if (draft.phase.get() == VoiceDraft::Phase::idle) {
        draft.begin();
    } else {
        draft.stop();
    }
}

}  // namespace brenlo
