/*
 * Exercises an inbox whose messages are sent to a peer, polled by that peer, answered, and
 * dismissed or displaced. Each mailbox runs on a ManualClock, so times are set by the test, and
 * the table-driven tests build a new pair for every case so that no state passes between them. A
 * refusal arrives as an error that errorMessage turns into its text, with an empty string for
 * success. Refused sends and answers are checked against a copy of the messages taken just before,
 * since they must change nothing.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include "Brenlo/agents/Mailbox.h"
#include "Brenlo/platform/Clock.h"
#include "agentwire/BrenloError.h"

using namespace brenlo;

using brenlo::testing::errorMessage;

namespace {

// The first argument is what tells recipients apart: a later test builds a peer with Alpha's name
// and the ID A2, and that peer must not reach Alpha's messages.
const Peer alpha("A", "Alpha");
const Peer beta("B", "Beta");

const std::string badLength = "Enter a message of up to 3,000 characters.";
const std::string inboxFull = "The inbox is full. Clear a message before sending another.";
const std::string noPending = "No pending message for this agent with that ID.";


// Counts pieces rather than bytes: 3,000 copies of a four-byte character make 12,000 bytes. A
// count of zero gives an empty string.
std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Accepts the 8-4-4-4-12 layout with capital hexadecimal digits. The version and variant digits
// are not examined.
bool isUpperUUID(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // The position decides which test applies: index 8 must hold a hyphen, index 9 a digit or
        // a letter from A to F. A lower-case letter fails.
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

// The limit is 3,000 scalar values after trimming. 2,999 letters plus "e" and its combining mark
// make 3,001 and are refused, although a reader sees 3,000 characters. 3,000 emoji pass although
// they take 6,000 UTF-16 units and 12,000 bytes, so counting in either of those units would break
// this table.
TEST(Mailbox, SendTrimsAndCountsScalarValues) {
    struct Case {
        const char* name;
        std::string text;
        std::string stored;  // "" when refused
    };
    const std::string combining = "e\xCC\x81";    // "e" and U+0301: one character, two scalar values
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600: one scalar value, four bytes, two UTF-16 units
    const std::vector<Case> cases = {
        {"3,000 letters", repeat("a", 3000), repeat("a", 3000)},
        {"3,001 letters", repeat("a", 3001), ""},
        {"2,999 letters and a combining mark count 3,001", repeat("a", 2999) + combining, ""},
        {"2,998 letters and a combining mark count 3,000", repeat("a", 2998) + combining,
         repeat("a", 2998) + combining},
        {"3,000 scalars beyond the basic plane", repeat(grin, 3000), repeat(grin, 3000)},
        {"3,001 scalars beyond the basic plane", repeat(grin, 3001), ""},
        {"blanks are trimmed before counting", "  " + repeat("a", 3000) + "\n", repeat("a", 3000)},
        {"two leading blanks and a trailing line break", "  Please check the order.\n", "Please check the order."},
        {"white space inside is kept", "\tline one\r\n\n line two \u2028", "line one\r\n\n line two"},
        {"wide and no-break spaces are trimmed", "\u3000hello\u00A0", "hello"},
        {"blanks and line breaks only", " \n\t \r\n ", ""},
        {"empty", "", ""},
        {"one letter", "x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        Mailbox inbox(clock);
        auto error = errorMessage([&] { inbox.send(c.text, alpha); });
        // An empty expected text can stand for a refusal because a message that trims to nothing
        // is itself refused.
        if (c.stored.empty()) {
            EXPECT_EQ(error, badLength);
            EXPECT_TRUE(inbox.messages().empty());
            continue;
        }
        EXPECT_EQ(error, "");
        // This must be an ASSERT, since front() on an empty list is undefined.
        ASSERT_EQ(inbox.messages().size(), 1u);
        const AgentMessage& message = inbox.messages().front();
        EXPECT_EQ(message.text, c.stored);
        EXPECT_EQ(message.recipient, alpha);
        // The clock has not moved since the send, so its present reading is the time the message
        // must carry.
        EXPECT_EQ(message.time, clock.wall());
        EXPECT_FALSE(message.retrieved);
        EXPECT_FALSE(message.reply);
        EXPECT_TRUE(isUpperUUID(message.id)) << message.id;
    }
}

// The inbox holds 30 messages. When it is full, a send displaces the earliest answered message,
// and with none answered it is refused.
TEST(Mailbox, AFullInboxMakesRoomOnlyFromAnsweredMessages) {
    struct Case {
        const char* name;
        int held;
        std::vector<int> answered;  // 1-based positions of answered messages
        std::string error;
        int removed;  // 1-based position removed by the send, 0 for none
    };
    const std::vector<Case> cases = {
        {"29 pending: room for one more", 29, {}, "", 0},
        {"30 pending: refused", 30, {}, inboxFull, 0},
        {"30 with the 3rd and 7th answered: the 3rd goes", 30, {3, 7}, "", 3},
        {"30 with only the last answered: it goes", 30, {30}, "", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        Mailbox inbox(clock);
        for (int i = 1; i <= c.held; ++i) inbox.send("message " + std::to_string(i), alpha);
        // Answering leaves a message in its place, which is why positions 3 and 7 can be used one
        // after the other without adjustment.
        for (int position : c.answered) inbox.answer(inbox.messages()[position - 1].id, alpha, "done");
        // This is a copy, not a reference, so it keeps the state from before the send.
        auto before = inbox.messages();

        // The new message goes to Beta while the held ones are Alpha's, so the limit and the
        // displacement work across recipients.
        EXPECT_EQ(errorMessage([&] { inbox.send("the new one", beta); }), c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(inbox.messages(), before);
            continue;
        }
        auto expected = before;
        // Position 3 is index 2. With 30 held, one leaves and one arrives, which makes 30 again;
        // with 29 held nothing leaves.
        if (c.removed) expected.erase(expected.begin() + (c.removed - 1));
        ASSERT_EQ(inbox.messages().size(), expected.size() + 1);
        // The three-iterator form of equal reads as many messages as expected holds, which the
        // size assertion above has made sure exist. It also proves that the order of the survivors
        // is kept.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), inbox.messages().begin()));
        EXPECT_EQ(inbox.messages().back().text, "the new one");
        EXPECT_LE(inbox.messages().size(), 30u);
    }
}

TEST(Mailbox, PollsReturnPendingMessagesUntilAnswered) {
    ManualClock clock;
    // The 400 extra milliseconds show that the reported time drops the fraction: the first message
    // reads 05:06:07Z, and the one sent two seconds later reads 05:06:09Z.
    clock.setWall(std::chrono::system_clock::from_time_t(1741064767) + std::chrono::milliseconds(400));
    Mailbox inbox(clock);
    inbox.send("first", alpha);
    inbox.send("for Beta", beta);
    clock.advance(2);
    inbox.send("second", alpha);
    // A reference, so the checks below see the retrieved marks and the reply as the polls and the
    // answer set them.
    const auto& messages = inbox.messages();
    auto expected = nlohmann::json::array({
        {{"id", messages[0].id}, {"text", "first"}, {"time", "2025-03-04T05:06:07Z"}},
        {{"id", messages[2].id}, {"text", "second"}, {"time", "2025-03-04T05:06:09Z"}},
    });

    EXPECT_EQ(inbox.pending(alpha), expected);
    EXPECT_TRUE(messages[0].retrieved);
    EXPECT_FALSE(messages[1].retrieved);
    EXPECT_TRUE(messages[2].retrieved);
    EXPECT_EQ(inbox.pending(alpha), expected);  // a retrieved message comes back on every poll

    // Another agent with the same name sees nothing and cannot answer.
    Peer namesake("A2", "Alpha");
    EXPECT_EQ(inbox.pending(namesake), nlohmann::json::array());
    EXPECT_EQ(errorMessage([&] { inbox.answer(messages[0].id, namesake, "mine"); }), noPending);

    inbox.answer(messages[0].id, alpha, "  Done, see the cart.\n");
    EXPECT_EQ(messages[0].reply, "  Done, see the cart.\n");  // stored as the agent wrote it
    // The answered message has left the poll, and the second one stays although it was already
    // retrieved.
    EXPECT_EQ(inbox.pending(alpha), nlohmann::json::array({expected[1]}));
}

TEST(Mailbox, AnswersOnlyPendingMessagesOfTheRecipient) {
    struct Case {
        const char* name;
        std::function<std::string(Mailbox&)> prepare;  // answers the id to use
        const Peer* by;
        std::string error;
    };
    // Returns the ID by value, so it stays usable after the message is dismissed.
    auto first = [](Mailbox& inbox) { return inbox.messages().front().id; };
    const std::vector<Case> cases = {
        {"not retrieved yet", first, &alpha, ""},
        {"retrieved",
         [&](Mailbox& inbox) {
             // Polling marks the message as retrieved. An answer must work both with and without
             // this step.
             inbox.pending(alpha);
             return first(inbox);
         },
         &alpha, ""},
        {"answered already",
         [&](Mailbox& inbox) {
             inbox.answer(first(inbox), alpha, "once");
             return first(inbox);
         },
         &alpha, noPending},
        {"dismissed",
         [&](Mailbox& inbox) {
             auto id = first(inbox);
             inbox.dismiss(id);
             return id;
         },
         &alpha, noPending},
        {"another agent's message", first, &beta, noPending},
        {"unknown id", [](Mailbox&) { return std::string("00000000-0000-0000-0000-000000000000"); }, &alpha, noPending},
        {"id in lower case",
         [&](Mailbox& inbox) {
             // IDs are matched exactly, so the same ID with its letters lowered finds nothing. The
             // cast to unsigned char is needed because tolower is undefined for negative values.
             std::string id = first(inbox);
             for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
             return id;
         },
         &alpha, noPending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        Mailbox inbox(clock);
        inbox.send("Please check the order.", alpha);
        std::string id = c.prepare(inbox);
        // Taken after prepare, so an earlier answer or dismissal belongs to the state that a
        // refused answer must leave alone.
        auto before = inbox.messages();
        EXPECT_EQ(errorMessage([&] { inbox.answer(id, *c.by, "It is fine."); }), c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(inbox.messages(), before);
            continue;
        }
        const AgentMessage& message = inbox.messages().front();
        // Answering also marks a message as retrieved, which matters in the case that never polled
        // for it.
        EXPECT_TRUE(message.retrieved);
        EXPECT_EQ(message.reply, "It is fine.");
    }
}

TEST(Mailbox, DismissRemovesAMessageInAnyState) {
    ManualClock clock;
    Mailbox inbox(clock);
    inbox.send("one", alpha);
    inbox.send("two", alpha);
    inbox.send("three", beta);
    // Together with the answer below, this leaves "one" retrieved, "two" answered and "three" not
    // yet polled.
    inbox.pending(alpha);
    inbox.answer(inbox.messages()[1].id, alpha, "ok");
    int changes = 0;
    // Observed after the setup, so the count covers the dismissals alone. An unknown ID is passed
    // over without an error or a notice.
    inbox.observe([&] { ++changes; });
    inbox.dismiss("unknown");
    EXPECT_EQ(changes, 0);
    for (std::string text : {"two", "one", "three"}) {
        // Messages are looked up by text because each dismissal shifts the positions of those
        // behind it.
        auto found = std::find_if(inbox.messages().begin(), inbox.messages().end(),
                                  [&](const AgentMessage& m) { return m.text == text; });
        ASSERT_NE(found, inbox.messages().end());
        inbox.dismiss(found->id);
    }
    EXPECT_TRUE(inbox.messages().empty());
    EXPECT_EQ(changes, 3);
}

TEST(Mailbox, EachNewlyRetrievedMessageNotifiesOnce) {
    ManualClock clock;
    Mailbox inbox(clock);
    inbox.send("one", alpha);
    inbox.send("two", alpha);
    int changes = 0;
    inbox.observe([&] { ++changes; });
    inbox.pending(alpha);
    // One notice for each message that became retrieved, not one for the poll.
    EXPECT_EQ(changes, 2);
    inbox.pending(alpha);
    // Alpha's messages are retrieved already and Beta has none, so neither of these polls changes
    // anything.
    inbox.pending(beta);
    EXPECT_EQ(changes, 2);
}

TEST(Mailbox, ResetEmptiesEverything) {
    ManualClock clock;
    Mailbox inbox(clock);
    // Odd indexes go to Alpha and even ones to Beta, so index 1 below is a message that Alpha may
    // answer.
    for (int i = 0; i < 30; ++i) inbox.send("message", i % 2 ? alpha : beta);
    inbox.answer(inbox.messages()[1].id, alpha, "done");
    inbox.reset();
    EXPECT_TRUE(inbox.messages().empty());
    EXPECT_EQ(inbox.pending(alpha), nlohmann::json::array());
    EXPECT_EQ(inbox.pending(beta), nlohmann::json::array());
    // A fresh start holds 30 again.
    for (int i = 0; i < 30; ++i) inbox.send("again", alpha);
    EXPECT_EQ(errorMessage([&] { inbox.send("one more", alpha); }), inboxFull);
}
