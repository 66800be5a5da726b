/*
 * Checks how spoken phrases and direct requests change the pace of a call. Text goes in through
 * hear or set, the resulting events collect in the fake page's script, and the test plays the
 * other side by calling acknowledge with the identifiers it finds there. Time comes from a
 * ManualClock, so pauses and timeouts pass without waiting. A start must come before the rest,
 * since it supplies the page that events go to.
 */
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/live/LiveAPI.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveSpeed.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/UUID.h"
#include "tests/live/FakeCallPage.h"
#include "tests/support/MainLoop.h"

using namespace brenlo;
using brenlo::testing::FakeCallPage;
using brenlo::testing::settle;

namespace {

TEST(LiveSpeed, SpeedCommandsAreReadFromTheWholeUtterance) {
    struct Case {
        const char* text;
        // True asks for the fast mode, false for the normal one, and nullopt means that the text
        // is no command and must change nothing.
        std::optional<bool> command;
    };
    // Case, end punctuation, doubled spaces and a polite opening with a name do not matter, but
    // the rest must be the command and nothing more. "speak faster and then open mail" fails for
    // its tail, and "hey speed up" because the greeting names nobody.
    const Case cases[] = {
        {"Hey GPT, could you please speak a little faster?", true},
        {"fast mode", true},
        {"Speed up.", true},
        {"gpt live, turn on fast mode please", true},
        {"Brenlo, would you respond a bit faster", true},
        {"ROR-Odad, slow down.", false},
        {"go back to normal speed please", false},
        {"SWITCH TO STANDARD MODE", false},
        {"turn off fast mode", false},
        {"speak faster and then open mail", std::nullopt},
        {"Can't you go faster", std::nullopt},
        {"hey speed up", std::nullopt},
        {"", std::nullopt},
        {"speed  up!!", true},
    };
    for (const auto& c : cases) EXPECT_EQ(LiveSpeed::command(c.text), c.command) << c.text;
}

// A speed state started on a FakeCallPage, on a clock the test moves.
class LiveSpeedFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::use(&clock);
    }
    // Runs while `clock` still exists, because the fixture's members are destroyed only after
    // TearDown.
    void TearDown() override { Clock::use(nullptr); }
    void later(double seconds) {
        clock.advance(seconds);
        // Moving the clock only makes timers due; the main loop has to turn before their work is
        // done.
        settle();
    }
    std::string id(size_t i) const { return script->updates.at(i).value("event_id", ""); }

    ManualClock clock;
    // The page is built from the script and the speed from the preferences, so both must be
    // declared before their users.
    std::shared_ptr<FakeCallPage::Script> script = std::make_shared<FakeCallPage::Script>();
    std::shared_ptr<CallPage> page = std::make_shared<FakeCallPage>(script);
    // Options of the test's own, in memory: each test starts from the defaults.
    LivePreferences preferences{nullptr};
    LiveSpeed speed{preferences};
};

TEST_F(LiveSpeedFixture, PiecesUpTo850MillisecondsApartAreOnePhrase) {
    speed.start(page, false, false, "");
    speed.hear("speed", 0, 100);
    // The numbers are start and end in milliseconds of audio: 950 - 100 is a gap of 850, which
    // still joins the two pieces. The delay before judging runs on the clock instead: 0.64 s is
    // too early, and 0.66 s in all is past it.
    speed.hear(" up", 950, 1000);  // 850 ms after the last end
    later(0.64);
    EXPECT_TRUE(script->updates.empty()) << "judged only 0.65 s after the last piece";
    later(0.02);
    ASSERT_EQ(script->updates.size(), 1u);

    speed.start(page, false, false, "");
    script->updates.clear();
    speed.hear("slow", 0, 100);
    // Joined to "slow", the text would be no command at all, so the single event shows that this
    // piece was judged by itself.
    speed.hear("speed up", 951, 1000);  // 851 ms: a phrase of its own
    later(1);
    ASSERT_EQ(script->updates.size(), 1u) << "\"speed up\" alone is still a command";
    speed.start(page, false, false, "");
    script->updates.clear();
    speed.hear("speed", 0, 100);
    speed.hear(" up", 951, 1000);
    later(1);
    EXPECT_TRUE(script->updates.empty()) << "\" up\" alone is not";
}

TEST_F(LiveSpeedFixture, APaceChangeHoldsUntilItsAcknowledgementAndIsRemembered) {
    speed.start(page, false, false, "");
    speed.set(true);
    settle();
    ASSERT_EQ(script->updates.size(), 1u) << "without control only the pace event";
    // A reference into the vector, which holds because nothing is sent between here and its last
    // use.
    const auto& event = script->updates[0];
    EXPECT_EQ(event.value("type", ""), "session.instructions.append");
    EXPECT_TRUE(event.at("delegation_id").is_null());
    EXPECT_EQ(id(0).rfind(LiveSpeed::eventPrefix, 0), 0u);
    // Five characters is the length of the prefix, as in "pace_other" below; what remains must be
    // a bare UUID.
    EXPECT_TRUE(isUUID(id(0).substr(5)));
    EXPECT_EQ(id(0).substr(5).find_first_of("abcdef"), std::string::npos) << "upper-case UUID";
    EXPECT_EQ(event.value("content", ""), std::string(LiveAPI::briskPace) + LiveSpeed::applyNow);
    EXPECT_TRUE(speed.changing.get());
    EXPECT_FALSE(speed.fast.get());

    speed.acknowledge("pace_other", "", false);
    EXPECT_TRUE(speed.changing.get()) << "an identifier that is not pending changes nothing";
    speed.acknowledge(id(0), "", false);
    EXPECT_FALSE(speed.changing.get());
    EXPECT_TRUE(speed.fast.get());
    EXPECT_TRUE(preferences.fast.get()) << "the next call starts fast";

    speed.set(true);
    settle();
    EXPECT_EQ(script->updates.size(), 1u) << "already fast, nothing pending: nothing sent";
}

TEST_F(LiveSpeedFixture, WithControlAndPriorityBothEventsGoOutAndBothMustBeAcknowledged) {
    preferences.priority = true;
    // The flags say that the call has browser control and does not start fast; the last argument
    // is the tier it starts on.
    speed.start(page, true, false, "default");
    speed.set(true);
    settle();
    ASSERT_EQ(script->updates.size(), 2u);
    EXPECT_EQ(script->updates[0].value("type", ""), "session.instructions.append");
    EXPECT_EQ(script->updates[0].value("content", ""),
              std::string(LiveAPI::briskDelegationParagraph) + LiveSpeed::applyNow);
    EXPECT_EQ(script->updates[1].value("type", ""), "session.update");
    EXPECT_EQ(script->updates[1]["session"]["delegation"]["responses"].value("service_tier", ""), "priority");
    // Pace and tier are confirmed separately, and the change stays open until neither identifier
    // is pending.
    speed.acknowledge(id(0), "", false);
    EXPECT_TRUE(speed.changing.get()) << "the tier is still pending";
    speed.acknowledge(id(1), "fast", false);
    EXPECT_FALSE(speed.changing.get());
    EXPECT_TRUE(speed.priority.get()) << "\"fast\" counts as priority";
    EXPECT_FALSE(speed.message.get());
}

TEST_F(LiveSpeedFixture, FailuresAndSilenceEndInAMessageAndALateAcknowledgementStillSwitches) {
    speed.start(page, false, false, "");
    speed.set(true);
    // The limit lies between 11.9 and 12.1 seconds after the request. Giving up does not forget
    // the identifier, which is why the late acknowledgement below still counts.
    later(11.9);
    EXPECT_TRUE(speed.changing.get());
    later(0.2);
    EXPECT_FALSE(speed.changing.get());
    EXPECT_EQ(speed.message->value_or(""), LiveSpeed::unconfirmedMessage);
    EXPECT_FALSE(speed.fast.get()) << "the previous mode holds";
    speed.acknowledge(id(0), "", false);
    EXPECT_TRUE(speed.fast.get());

    // A page that does not send the event fails it at once.
    script->updateAnswer = false;
    // The call is fast by now, so this asks for normal pace; the refusal must leave it fast.
    speed.set(false);
    settle();
    EXPECT_EQ(speed.message->value_or(""), LiveSpeed::paceFailedMessage);
    EXPECT_FALSE(speed.changing.get());
    EXPECT_TRUE(speed.fast.get());

    // Fast from the start with control and the priority preference, on a default tier.
    preferences.priority = true;
    // Priority was wanted but the call came up on "default", so the message is there right after
    // start, with no event or wait. The restart on "priority" must clear it.
    speed.start(page, true, true, "default");
    EXPECT_EQ(speed.message->value_or(""), LiveSpeed::priorityUnconfirmedMessage);
    speed.start(page, true, true, "priority");
    EXPECT_TRUE(speed.priority.get());
    EXPECT_FALSE(speed.message.get());
}

}  // namespace
