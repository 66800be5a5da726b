#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/agents/AgentComposerModel.h"
#include "Brenlo/agents/Mailbox.h"
#include "Brenlo/core/VoiceDraft.h"
#include "Brenlo/platform/Clock.h"

using namespace brenlo;

namespace {

using Model = AgentComposerModel;
using Phase = VoiceDraft::Phase;

const Peer scout("5C1A1E6A-3F0B-4C57-9E1D-2B8F4A6C7D90", "Scout");
const Peer scoutToo("9D2B7F10-3F0B-4C57-9E1D-2B8F4A6C7D91", "Scout");
const Peer wren("77E1AB00-3F0B-4C57-9E1D-2B8F4A6C7D92", "Wren");

TEST(AgentComposerModel, PhaseRecipientAndTextDecideWhatTheComposerOffers) {
    struct Case {
        const char* what;
        Phase phase;
        std::string recipient;
        std::string text;
        bool editable;
        std::string transcript;
        std::string dictate;
        std::string symbol;
        bool dictateEnabled;
        bool stops;
        bool send;
        std::string status;
    };
    const std::string idle = Model::dictationStatus;
    const Case cases[] = {
        {"idle, agent and text", Phase::idle, scout.id, "Hello", true, "Hello", "Dictate", "mic.fill", true, false,
         true, idle},
        {"idle without an agent", Phase::idle, "", "Hello", true, "Hello", "Dictate", "mic.fill", true, false, false,
         idle},
        {"idle, agent no longer recent", Phase::idle, "gone", "Hello", true, "Hello", "Dictate", "mic.fill", true,
         false, false, idle},
        {"idle with blanks and line breaks only", Phase::idle, scout.id, " \n\t \r\n", true, " \n\t \r\n", "Dictate",
         "mic.fill", true, false, false, idle},
        {"idle and empty", Phase::idle, scout.id, "", true, "Listening…", "Dictate", "mic.fill", true, false, false,
         idle},
        {"preparing, empty", Phase::preparing, scout.id, "", false, "Preparing microphone…", "Cancel", "", true, false,
         false, idle},
        {"preparing after earlier text", Phase::preparing, scout.id, "Earlier ", false, "Earlier ", "Cancel", "", true,
         false, false, idle},
        {"listening, empty", Phase::listening, scout.id, "", false, "Listening…", "Stop", "stop.circle.fill", true,
         true, false, "Live on this computer · Stop to edit"},
        {"listening with words", Phase::listening, scout.id, "Open the", false, "Open the", "Stop", "stop.circle.fill",
         true, true, false, "Live on this computer · Stop to edit"},
        {"finishing", Phase::finishing, scout.id, "Open the tab", false, "Open the tab", "Finishing…", "", false, false,
         false, idle},
    };
    for (const auto& c : cases) {
        VoiceDraft draft;
        draft.phase = c.phase;
        draft.recipient = c.recipient;
        draft.text = c.text;
        auto model = Model::make(draft, {scout, wren}, {});
        EXPECT_EQ(model.editable, c.editable) << c.what;
        if (!c.editable) {
            EXPECT_EQ(model.transcript, c.transcript) << c.what;
        }
        EXPECT_EQ(model.dictate, c.dictate) << c.what;
        EXPECT_EQ(model.dictateSymbol, c.symbol) << c.what;
        EXPECT_EQ(model.dictateEnabled, c.dictateEnabled) << c.what;
        EXPECT_EQ(model.dictateStops, c.stops) << c.what;
        EXPECT_EQ(model.sendEnabled, c.send) << c.what;
        EXPECT_EQ(model.copyShown, !c.text.empty()) << c.what;
        EXPECT_EQ(model.status, c.status) << c.what;
        EXPECT_FALSE(model.statusNotice) << c.what;
        EXPECT_EQ(model.recipient.has_value(), c.recipient == scout.id) << c.what;
    }
}

TEST(AgentComposerModel, ANoticeTakesTheStatusLineInEveryPhase) {
    for (Phase phase : {Phase::idle, Phase::preparing, Phase::listening, Phase::finishing}) {
        VoiceDraft draft;
        draft.phase = phase;
        draft.notice = std::string("The inbox is full. Clear a message before sending another.");
        auto model = Model::make(draft, {}, {});
        EXPECT_EQ(model.status, "The inbox is full. Clear a message before sending another.");
        EXPECT_TRUE(model.statusNotice);
    }
}

TEST(AgentComposerModel, ThePickerTellsAgentsOfOneNameApartAndKeepsAStoredRecipientThatIsNotRecent) {
    VoiceDraft draft;
    draft.recipient = scoutToo.id;
    auto model = Model::make(draft, {scout, scoutToo}, {});
    ASSERT_EQ(model.options.size(), 3u);
    EXPECT_EQ(model.options[0], (Model::Option{"", "Choose agent"}));
    EXPECT_EQ(model.options[1], (Model::Option{scout.id, "Scout · 5C1A1"}));
    EXPECT_EQ(model.options[2], (Model::Option{scoutToo.id, "Scout · 9D2B7"}));
    EXPECT_EQ(model.selected, 2u);
    EXPECT_FALSE(model.hint);

    // Silent for too long: only "Choose agent" is left, and the draft keeps the id.
    auto alone = Model::make(draft, {}, {});
    EXPECT_EQ(alone.options, (std::vector<Model::Option>{{"", "Choose agent"}}));
    EXPECT_EQ(alone.selected, 0u);
    EXPECT_TRUE(alone.hint);
    EXPECT_FALSE(alone.recipient);
    EXPECT_EQ(draft.recipient.get(), scoutToo.id);
}

TEST(AgentComposerModel, CardsNewestFirstFromQueuedToRetrievedToTheReply) {
    ManualClock clock;
    Mailbox inbox(clock);
    inbox.send("First", scout);
    inbox.send("Second", wren);
    inbox.send("Third", scout);
    inbox.pending(wren);
    inbox.answer(inbox.messages()[2].id, scout, "Done");

    VoiceDraft draft;
    auto model = Model::make(draft, {}, inbox.messages());
    ASSERT_EQ(model.cards.size(), 3u);
    EXPECT_EQ(model.cards[0].to, "To Scout");
    EXPECT_EQ(model.cards[0].text, "Third");
    EXPECT_EQ(model.cards[0].state, std::nullopt);
    EXPECT_EQ(model.cards[0].reply, "Done");
    EXPECT_EQ(model.cards[0].agent, "Scout");
    EXPECT_EQ(model.cards[1].to, "To Wren");
    EXPECT_EQ(model.cards[1].state, "Retrieved");
    EXPECT_EQ(model.cards[2].text, "First");
    EXPECT_EQ(model.cards[2].state, "Queued");
    EXPECT_EQ(model.cards[2].reply, std::nullopt);
}

TEST(AgentComposerModel, SendingClearsTheTextAndKeepsTheAgentAFailureKeepsTheTextWithItsNotice) {
    ManualClock clock;
    Mailbox inbox(clock);
    VoiceDraft draft;
    draft.recipient = scout.id;
    draft.notice = std::string("An earlier notice");
    draft.text = "  Find the cheapest flight\n";
    Model::send(draft, inbox, {scout});
    ASSERT_EQ(inbox.messages().size(), 1u);
    EXPECT_EQ(inbox.messages()[0].text, "Find the cheapest flight");
    EXPECT_EQ(inbox.messages()[0].recipient, scout);
    EXPECT_EQ(draft.text.get(), "");
    EXPECT_EQ(draft.notice.get(), std::nullopt);
    EXPECT_EQ(draft.recipient.get(), scout.id);

    const std::string tooLong(3001, 'a');
    draft.text = tooLong;
    Model::send(draft, inbox, {scout});
    EXPECT_EQ(draft.notice.get(), "Enter a message of up to 3,000 characters.");
    EXPECT_EQ(draft.text.get(), tooLong);
    EXPECT_EQ(inbox.messages().size(), 1u);

    // Not offered without a recent recipient: nothing is sent and nothing is said.
    draft.notice = std::nullopt;
    draft.text = "Hello";
    Model::send(draft, inbox, {wren});
    EXPECT_EQ(inbox.messages().size(), 1u);
    EXPECT_EQ(draft.text.get(), "Hello");
    EXPECT_EQ(draft.notice.get(), std::nullopt);
}

}  // namespace
