// LiveControl's bookkeeping without a window: binding delegations to the caller's turns, the
// items a reply hands the page, and the local commands it plans.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveControl.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveVoiceAction.h"

using namespace brenlo;
using json = nlohmann::json;

namespace {

class LiveControlBookkeeping : public ::testing::Test {
protected:
    LivePreferences preferences{nullptr};
    LiveCall call{preferences};
    LiveControl& control = call.control;
    void SetUp() override { control.requested = true; }
};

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
    EXPECT_EQ(control.turns.size(), LiveControl::turnLimit);
    EXPECT_EQ(control.turns.front()->start, 200);

    control.requested = false;
    control.delegated("off", std::nullopt);
    EXPECT_EQ(control.routes.count("off"), 0u) << "nothing binds while control is not requested";
}

TEST_F(LiveControlBookkeeping, RepliesCarryTheOutputAsSortedJSONTextForEveryCall) {
    using Calls = std::vector<std::map<std::string, std::string>>;
    const Calls two = {{{"id", "a"}, {"name", "browser_open"}}, {{"name", "browser_open"}}};
    auto items = LiveControl::items(two, {{"site", "example.com/a"}, {"ok", true}});
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, json::array({{{"id", "a"}, {"output", R"({"ok":true,"site":"example.com/a"})"}},
                                   {{"id", ""}, {"output", R"({"ok":true,"site":"example.com/a"})"}}}));

    const json inexpressible[] = {
        {{"x", std::numeric_limits<double>::quiet_NaN()}},
        {{"x", std::numeric_limits<double>::infinity()}},
        {{"x", json::array({1, std::string("\xff")})}},
        {{std::string("\xc3"), 1}},
        json::array({1}),
        json("text"),
    };
    for (const json& result : inexpressible) EXPECT_FALSE(LiveControl::items(two, result)) << result.type_name();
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
    for (long long start = 0; start < 9 * 2000; start += 2000) control.hear("words", start, start + 500);
    ASSERT_EQ(control.turns.size(), LiveControl::turnLimit);
    EXPECT_EQ(control.turns.front()->start, 2000);
    auto kept = control.turns.back();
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

    EXPECT_FALSE(LiveVoiceAction::confirmed("click the save button", "click the sav"));
    EXPECT_TRUE(LiveVoiceAction::confirmed("click the save button", "click the save"));
    EXPECT_TRUE(LiveVoiceAction::confirmed("type hello into the name field", "type hello into the name"));
    EXPECT_FALSE(LiveVoiceAction::confirmed("type hello into the name field", "type Hello into the name"));
}

TEST(LiveVoiceAction, WordsStartACommandWithItsVerbAloneOrAfterPlease) {
    const std::pair<const char*, bool> cases[] = {
        {"scroll", true},           {"  Please\tSCROLL to", true}, {"click the", true},  {"press", true},
        {"tap it", true},           {"Type hello", true},           {"enter", true},      {"select large", true},
        {"choose", true},           {"scrolling down", false},      {"typed", false},     {"please", false},
        {"so click the", false},    {"pleaseclick", false},         {"", false},          {"please, click", false},
    };
    for (const auto& [text, starts] : cases) EXPECT_EQ(LiveVoiceAction::startsCommand(text), starts) << text;
}

}  // namespace
