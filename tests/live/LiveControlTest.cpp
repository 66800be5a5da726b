// LiveControl's bookkeeping without a window: binding delegations to the caller's turns, the
// items a reply hands the page, the local commands it plans, and the one review the caller
// answers.

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveControl.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveVoiceAction.h"
#include "Brenlo/platform/Clock.h"
#include "tests/support/MainLoop.h"

using namespace brenlo;
using brenlo::testing::runUntil;
using brenlo::testing::settle;
using json = nlohmann::json;

namespace {

// Fixture for the checks that need neither a window nor a manual clock. `call` is built from
// `preferences` and `control` refers into `call`, so the three members must stay in this order.
// SetUp sets `requested` by hand because no call is started here; while it is false, words, typing
// and delegations leave no trace.
class LiveControlBookkeeping : public ::testing::Test {
protected:
    LivePreferences preferences{nullptr};
    LiveCall call{preferences};
    LiveControl& control = call.control;
    void SetUp() override { control.requested = true; }
};

// A delegation with an offset binds to the newest turn that started at or before it: 250 picks the
// turn at 200, not the one at 300. Without an offset, or with one before the first turn, it binds
// to the newest turn. The binding is kept in `routes` under the delegation's name.
TEST_F(LiveControlBookkeeping, DelegationsBindToTheCallersTurns) {
    control.delegated("early", std::nullopt);
    EXPECT_TRUE(control.routes.empty()) << "no turn to bind";
    for (long long start : {100, 200, 300}) control.input(start);
    ASSERT_EQ(control.turns.size(), 3u);

    control.delegated("a", 250);
    EXPECT_EQ(control.routes["a"], control.turns[1]);
    EXPECT_TRUE(control.turns[1]->delegated);
    control.delegated("b", 50);
    EXPECT_EQ(control.routes["b"], control.turns[2]) << "an offset before every turn binds the newest";
    // 300 alone would pick the turn at 300, so staying with `turns[1]` shows that the existing
    // route wins over a new offset.
    control.delegated("a", 300);
    EXPECT_EQ(control.routes["a"], control.turns[1]) << "a delegation keeps its first turn";
    control.delegated("c", std::nullopt);
    EXPECT_EQ(control.routes["c"], control.turns[2]);

    for (int i = 0; control.routes.size() < LiveControl::routeLimit; ++i) control.delegated("d" + std::to_string(i), 0);
    control.delegated("full", std::nullopt);
    EXPECT_EQ(control.routes.count("full"), 0u);
    EXPECT_EQ(control.routes.size(), LiveControl::routeLimit);

    // Nine turns keep the last eight; routes still hold the turns they serve.
    for (long long start = 400; start < 1000; start += 100) control.input(start);
    // Three turns plus the six from 400 to 900 make nine, so the turn at 100 is gone and the one
    // at 200 is in front.
    EXPECT_EQ(control.turns.size(), LiveControl::turnLimit);
    EXPECT_EQ(control.turns.front()->start, 200);

    control.requested = false;
    control.delegated("off", std::nullopt);
    EXPECT_EQ(control.routes.count("off"), 0u) << "nothing binds while control is not requested";
}

// `items` makes one entry per call, in call order, with the result written out as text rather than
// as a nested object. The keys come out sorted because nlohmann's default object is an ordered
// map. A call without an id still gets its entry, with an empty id.
TEST_F(LiveControlBookkeeping, RepliesCarryTheOutputAsSortedJSONTextForEveryCall) {
    using Calls = std::vector<std::map<std::string, std::string>>;
    const Calls two = {{{"id", "a"}, {"name", "browser_open"}}, {{"name", "browser_open"}}};
    auto items = LiveControl::items(two, {{"site", "example.com/a"}, {"ok", true}});
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, json::array({{{"id", "a"}, {"output", R"({"ok":true,"site":"example.com/a"})"}},
                                   {{"id", ""}, {"output", R"({"ok":true,"site":"example.com/a"})"}}}));

    // JSON has no NaN or infinity, the byte 0xff cannot occur in UTF-8, and 0xc3 at the end of a
    // key is a lead byte with nothing after it. An array or a bare string is turned away too: a
    // result has to be an object.
    const json inexpressible[] = {
        {{"x", std::numeric_limits<double>::quiet_NaN()}},
        {{"x", std::numeric_limits<double>::infinity()}},
        {{"x", json::array({1, std::string("\xff")})}},
        {{std::string("\xc3"), 1}},
        json::array({1}),
        json("text"),
    };
    // A failure prints the type name only, because `dump` itself throws on invalid UTF-8.
    for (const json& result : inexpressible) EXPECT_FALSE(LiveControl::items(two, result)) << result.type_name();
}

// Path and query are judged without regard to case; host and fragment do not count. Escapes are
// decoded first: %64elete reads as delete and sign%2Dout as sign-out, while sign%2Fout becomes
// sign/out and does not match. It is no plain substring search, since /payments contains pay and
// asks for nothing.
TEST(LiveControlReviewText, AddressesThatChangeAnAccountAskForReview) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/account/LOGOUT", true},
        {"https://example.com/pay", true},
        {"https://example.com/payment?id=7", true},
        {"https://example.com/payments", false},
        {"https://example.com/moneytransfers", true},
        {"https://example.com?token=abc", true},
        {"https://example.com/?api_key=x", true},
        {"https://example.com/?API-KEY=x", true},
        {"https://example.com/a?q=sign%2Dout", true},
        {"https://example.com/a?q=sign%2Fout", false},
        // One malformed escape leaves the query readable as it stands.
        {"https://example.com/?action=delete&x=%ZZ", true},
        {"https://confirm.example.com/?x=%ZZ", false},
        {"https://example.com/%64elete", true},
        {"https://example.com/profile", false},
        {"https://example.com/profile#logout", false},
        {"https://checkout.example.com/profile", false},
        {"https://example.com/", false},
    };
    for (const auto& [url, asks] : cases) EXPECT_EQ(LiveControl::needsReview(url), asks) << url;
}

// The review shown to the caller, on a clock that moves only when told. The clock outlives the
// call, whose expiry timers it holds.
class LiveControlReview : public ::testing::Test {
protected:
    ManualClock clock;
    LivePreferences preferences{nullptr};
    // Held by pointer so that a test can destroy the call before the fixture goes. `control`
    // refers into it and must not be used after that.
    std::unique_ptr<LiveCall> call = std::make_unique<LiveCall>(preferences);
    LiveControl& control = call->control;

    void SetUp() override {
        Clock::use(&clock);
        control.requested = true;
    }
    // The call goes first, then the loop runs so that what it left pending can finish, and only
    // then is the manual clock taken out of use. If a test has already reset the call, the reset
    // here does nothing.
    void TearDown() override {
        call.reset();
        settle();
        Clock::use(nullptr);
    }
    static LiveControl::Review asking(const std::string& id) {
        return {id, "example.com", LiveControl::openReviewAction, "https://example.com/logout"};
    }
    // The review's answer, or none while it waits.
    static std::optional<bool> answer(const Task<bool>& task) {
        // An empty optional means still waiting, `false` declined and `true` approved.
        // EXPECT_FALSE on this value therefore passes only while the review waits; a decline has
        // to be compared with `false`.
        if (!task.done()) return std::nullopt;
        return brenlo::testing::runTask(task);
    }
};

TEST_F(LiveControlReview, OneReviewAtATimeAnsweredOnceByItsId) {
    // `confirm` puts the review up before it returns, so the next line finds it without a turn of
    // the main loop.
    Task<bool> first = control.confirm(asking("a"));
    ASSERT_EQ(control.review.get(), asking("a"));
    // Reviews are not queued: a second one is declined at once and the first stays.
    Task<bool> second = control.confirm(asking("b"));
    ASSERT_TRUE(second.done());
    EXPECT_EQ(answer(second), false);
    EXPECT_EQ(control.review.get(), asking("a"));

    control.resolve(true, "b");
    EXPECT_FALSE(answer(first)) << "an answer for another review does nothing";
    control.resolve(true, "a");
    EXPECT_EQ(answer(first), true);
    EXPECT_FALSE(control.review.get());

    // "Deny" of the old review after a new one appeared leaves the new one.
    Task<bool> third = control.confirm(asking("c"));
    control.resolve(false, "a");
    EXPECT_EQ(control.review.get(), asking("c"));
    EXPECT_FALSE(answer(third));
    // No id answers whichever is shown, as a pause or a navigation does.
    control.resolve(false, std::nullopt);
    EXPECT_EQ(answer(third), false);
    control.resolve(true, std::nullopt);
    EXPECT_FALSE(control.review.get());
}

TEST_F(LiveControlReview, AReviewLeftAloneForAMinuteDeclinesItself) {
    Task<bool> waiting = control.confirm(asking("a"));
    clock.advance(59.9);
    settle();
    EXPECT_FALSE(answer(waiting));
    clock.advance(0.1);
    ASSERT_TRUE(runUntil([&] { return waiting.done(); }, 5000));
    EXPECT_EQ(answer(waiting), false);
    EXPECT_FALSE(control.review.get());

    // The expiry of an answered review does not touch the next one.
    Task<bool> next = control.confirm(asking("b"));
    // On the clock, b is asked at 60 s and c at 90 s. The next 45 s lead to 135 s: b's minute
    // would have ended at 120 s, while c's ends at 150 s, which the last 15 s reach.
    clock.advance(30);
    control.resolve(true, "b");
    Task<bool> last = control.confirm(asking("c"));
    clock.advance(45);
    settle();
    EXPECT_EQ(answer(next), true);
    EXPECT_EQ(control.review.get(), asking("c")) << "its own minute has not passed";
    clock.advance(15);
    ASSERT_TRUE(runUntil([&] { return last.done(); }, 5000));
    EXPECT_EQ(answer(last), false);
}

TEST_F(LiveControlReview, PausingDeclinesTheReview) {
    Task<bool> waiting = control.confirm(asking("a"));
    control.pause();
    EXPECT_EQ(answer(waiting), false);
    EXPECT_FALSE(control.review.get());
    EXPECT_EQ(control.status().get(), LiveControl::pausedStatus);
}

// What waits on a review the way a model call does: in the controller's `work`.
Task<void> awaitReview(LiveControl& control, LiveControl::Review review, std::shared_ptr<std::optional<bool>> got) {
    // `got` is shared with the test, so it can be read after the task is gone. It stays empty when
    // the task is cancelled during the wait, because the line after the `co_await` never runs.
    bool approved = co_await control.confirm(std::move(review));
    *got = approved;
}

TEST_F(LiveControlReview, AWaiterThatGoesLeavesNothingToResume) {
    // Its task cancelled: the review goes with it at once, and a later answer finds nothing.
    auto got = std::make_shared<std::optional<bool>>();
    control.work = awaitReview(control, asking("a"), got);
    ASSERT_TRUE(control.review.get());
    control.work.cancel();
    EXPECT_FALSE(control.review.get());
    control.resolve(true, "a");
    clock.advance(120);
    settle();
    EXPECT_FALSE(*got);

    // The call ends while the caller looks at a review.
    control.work = awaitReview(control, asking("b"), got);
    call->end();
    EXPECT_FALSE(control.review.get());
    EXPECT_FALSE(control.work.running());
    control.resolve(true, "b");
    EXPECT_EQ(*got, std::optional<bool>(false)) << "the end of the call declined it";

    // The call goes away with a review shown and its expiry pending.
    control.requested = true;
    control.work = awaitReview(control, asking("c"), got);
    // No check follows the reset, since `control` now refers to a destroyed call. What counts is
    // that the expiry time passes and the loop runs without reaching for it.
    call.reset();
    clock.advance(120);
    settle();
}

TEST_F(LiveControlBookkeeping, TheCallersWordsAndTypingMakeTurns) {
    // One step of the caller: spoken words from `start` to `end`, or (end −1) typing at `start`.
    struct Step {
        long long start, end;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<long long> turns;
    };
    // A piece continues the turn when it starts at most 1,100 ms after the latest end heard: 1900
    // − 800 = 1100 continues, 2401 − 1300 = 1101 does not. In the third case the end stays at 2000
    // although a piece ending at 900 follows, so 3000 is only 1,000 ms away. Typing forgets that
    // end, which is why words at 950 open a turn just 150 ms after 800.
    const Case cases[] = {
        {"a gap of exactly 1,100 ms continues the turn", {{0, 800}, {1900, 2400}}, {0}},
        {"a gap of 1,101 ms opens one", {{0, 1300}, {2401, 2600}}, {0, 2401}},
        {"an early piece keeps the later end", {{0, 2000}, {500, 900}, {3000, 3100}}, {0}},
        {"typing opens a turn and the next words another", {{0, 800}, {900, -1}, {950, 1000}}, {0, 900, 950}},
        {"typing right after typing", {{10, -1}, {20, -1}}, {10, 20}},
    };
    for (const auto& c : cases) {
        control.turns.clear();
        control.phraseEnd = -1;
        for (const Step& step : c.steps) {
            if (step.end < 0) {
                control.input(step.start);
            } else {
                control.hear("words", step.start, step.end);
            }
        }
        std::vector<long long> starts;
        for (const auto& turn : control.turns) starts.push_back(turn->start);
        EXPECT_EQ(starts, c.turns) << c.name;
        if (c.steps.back().end < 0) {
            EXPECT_EQ(control.phraseEnd, -1) << c.name;
        }
    }

    // A ninth turn drops the first; the others stay the very same turns.
    control.turns.clear();
    control.phraseEnd = -1;
    // Each phrase ends 1,500 ms before the next one starts, more than the 1,100 ms allowed, so
    // nine turns open, from 0 to 16000.
    for (long long start = 0; start < 9 * 2000; start += 2000) control.hear("words", start, start + 500);
    ASSERT_EQ(control.turns.size(), LiveControl::turnLimit);
    EXPECT_EQ(control.turns.front()->start, 2000);
    auto kept = control.turns.back();
    // The last phrase ended at 16500, so 16600 continues it. The check compares pointers, and an
    // equal copy put in its place would fail.
    control.hear("more", 16600, 16700);
    EXPECT_EQ(control.turns.back(), kept) << "a continuing piece keeps the turn itself";

    // Nothing is heard while control is off or paused.
    control.requested = false;
    control.hear("words", 40000, 40100);
    control.input(41000);
    EXPECT_EQ(control.turns.back(), kept);
    control.requested = true;
    control.pause();
    control.hear("words", 42000, 42100);
    control.input(43000);
    EXPECT_EQ(control.turns.back(), kept);
}

TEST(LiveVoiceAction, ParsesTheFourCommandsAndRefusesTheRest) {
    using Args = std::map<std::string, std::string>;
    struct Case {
        std::string text;
        std::optional<LiveVoiceAction> action;
    };
    // Case and extra spaces are ignored, but a second command in the sentence, a name of six words
    // or a mention of a password makes `parse` give nothing. The last text is 7 + 234 + 2 = 243
    // characters long and is refused, although shorter runs of spaces pass.
    const Case cases[] = {
        {"Please scroll to the bottom of this page.", LiveVoiceAction{"scroll", Args{{"direction", "bottom"}}}},
        {"  scroll   DOWN ", LiveVoiceAction{"scroll", Args{{"direction", "down"}}}},
        {"Scroll down and click Save", std::nullopt},
        {"click the sign in button", LiveVoiceAction{"click", Args{{"ref", "sign in"}}}},
        {"click the 2FA button", std::nullopt},
        {"click the a b c d e f button", std::nullopt},
        {"type hello world into the search box", LiveVoiceAction{"fill", Args{{"ref", "search"}, {"text", "hello world"}}}},
        {"select large from the size drop down", LiveVoiceAction{"select", Args{{"ref", "size"}, {"option", "large"}}}},
        {"choose large in the size menu", LiveVoiceAction{"select", Args{{"ref", "size"}, {"option", "large"}}}},
        {"enter my password in the login field", std::nullopt},
        {"scroll " + std::string(234, ' ') + "up", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LiveVoiceAction::parse(c.text), c.action) << c.text;

    // `confirmed` compares two hearings of one command and gives the action when they agree. The
    // second may lack the closing "button" or "field", yet "sav" is not taken for "save". Text to
    // be typed must match in case, while the verb's case does not matter.
    EXPECT_FALSE(LiveVoiceAction::confirmed("click the save button", "click the sav"));
    EXPECT_TRUE(LiveVoiceAction::confirmed("click the save button", "click the save"));
    EXPECT_TRUE(LiveVoiceAction::confirmed("type hello into the name field", "type hello into the name"));
    EXPECT_FALSE(LiveVoiceAction::confirmed("type hello into the name field", "type Hello into the name"));
    // The provider's full stop at the end of the sentence is no word the recogniser missed.
    auto scroll = LiveVoiceAction::confirmed("scroll to the bottom", "Scroll to the bottom.");
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->arguments.at("direction"), "bottom");
    EXPECT_TRUE(LiveVoiceAction::confirmed("type hello into the name field", "Type hello into the name field!"));
    EXPECT_FALSE(LiveVoiceAction::confirmed("click the save button", "click the sav."));
}

TEST(LiveVoiceAction, WordsStartACommandWithItsVerbAloneOrAfterPlease) {
    // The verb must be a whole word at the start, so "scrolling" and "typed" do not count.
    // "please" is skipped when white space and a verb follow it; alone, joined to the verb or
    // followed by a comma it starts nothing.
    const std::pair<const char*, bool> cases[] = {
        {"scroll", true},           {"  Please\tSCROLL to", true}, {"click the", true},  {"press", true},
        {"tap it", true},           {"Type hello", true},           {"enter", true},      {"select large", true},
        {"choose", true},           {"scrolling down", false},      {"typed", false},     {"please", false},
        {"so click the", false},    {"pleaseclick", false},         {"", false},          {"please, click", false},
    };
    for (const auto& [text, starts] : cases) EXPECT_EQ(LiveVoiceAction::startsCommand(text), starts) << text;
}

}  // namespace
