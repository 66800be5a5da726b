/*
 * Checks how the team panel's contents are built from two inputs: a Team, which knows the agents,
 * claims and notes, and a list of tab states, which gives the titles, the window order and what is
 * holding a tab. Each test fills a Team through visits, claims and posts, then calls Model::make
 * and looks at the rows. The result is a snapshot, so a test that moves the time on builds a new
 * model at each step. Time comes from a ManualClock, which lets the limits for claims and recent
 * agents be reached without waiting.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/agents/Team.h"
#include "Brenlo/agents/TeamPanelModel.h"
#include "Brenlo/platform/Clock.h"

using namespace brenlo;

namespace {

using Model = TeamPanelModel;

const Peer alpha("A1B2C3D4-0000-4000-8000-000000000001", "Alpha");
const Peer beta("B9C8D7E6-0000-4000-8000-000000000002", "Beta");

// The agent tabs of two windows, first window first.
const std::vector<Model::TabState> twoWindows = {
    {"w1-t1", "One", false, false},
    {"w1-t2", "Two", false, false},
    {"w2-t1", "Three", false, false},
};

// Reduces a row to its titles in the order shown, so one comparison covers both which tabs are
// listed and how they are sorted.
std::vector<std::string> titlesOf(const Model::AgentRow& row) {
    std::vector<std::string> titles;
    for (const auto& tab : row.tabs) titles.push_back(tab.title);
    return titles;
}

TEST(TeamPanelModel, NoRecentAgentShowsTheHintAndNoNotesGroup) {
    ManualClock clock;
    Team team(clock);
    auto model = Model::make(team, twoWindows);
    EXPECT_TRUE(model.empty);
    EXPECT_TRUE(model.agents.empty());
    EXPECT_FALSE(model.notesTitle);
}

TEST(TeamPanelModel, AgentsMostRecentFirstWithTheirClaimedTabsInWindowOrder) {
    ManualClock clock;
    Team team(clock);
    team.visit(alpha);
    // The second between the visits is what puts Beta ahead of Alpha; at the same instant the
    // order would not be settled by time.
    clock.advance(1);
    team.visit(beta);
    // Claimed out of window order: the rows follow the windows, not the claims.
    team.claim("w2-t1", alpha);
    team.claim("w1-t1", alpha);
    team.claim("w1-t2", beta);

    auto model = Model::make(team, twoWindows);
    EXPECT_FALSE(model.empty);
    ASSERT_EQ(model.agents.size(), 2u);
    EXPECT_EQ(model.agents[0].name, "Beta");
    EXPECT_EQ(titlesOf(model.agents[0]), (std::vector<std::string>{"Two"}));
    EXPECT_EQ(model.agents[1].name, "Alpha");
    EXPECT_EQ(titlesOf(model.agents[1]), (std::vector<std::string>{"One", "Three"}));
}

TEST(TeamPanelModel, ReleaseIsOfferedOnlyWhileNeitherAnOperationNorARecordingHoldsTheTab) {
    struct Case {
        bool busy;
        bool recording;
        bool releasable;
    };
    const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const auto& c : cases) {
        ManualClock clock;
        Team team(clock);
        team.visit(alpha);
        team.claim("t", alpha);
        // Busy and recording come in with the tab state and not from the Team, so the claim is the
        // same in all four cases and only these flags decide the result.
        auto model = Model::make(team, {{"t", "Tab", c.busy, c.recording}});
        ASSERT_EQ(model.agents.at(0).tabs.size(), 1u);
        EXPECT_EQ(model.agents[0].tabs[0].releasable, c.releasable) << c.busy << c.recording;
    }
}

TEST(TeamPanelModel, AClaimRowGoesWithItsClaimWhileTheAgentStaysUntilItIsNoLongerRecent) {
    ManualClock clock;
    Team team(clock);
    team.visit(alpha);
    team.claim("w1-t1", alpha);
    struct Step {
        double at;
        std::size_t agents;
        std::size_t tabs;
    };
    // A claim lasts 120 seconds and an agent counts as recent for less than 300. So the tab is
    // listed at 119 and gone at 121, while the agent's row stays through 299 and leaves at exactly
    // 300.
    const Step steps[] = {{119, 1, 1}, {121, 1, 0}, {299, 1, 0}, {300, 0, 0}};
    double now = 0;
    for (const auto& step : steps) {
        // The clock moves by differences, so the steps advance it by 119, 2, 178 and 1 seconds.
        // Building the model in between must not renew anything, or the later steps would fail.
        clock.advance(step.at - now);
        now = step.at;
        auto model = Model::make(team, twoWindows);
        ASSERT_EQ(model.agents.size(), step.agents) << step.at;
        if (step.agents) {
            EXPECT_EQ(model.agents[0].tabs.size(), step.tabs) << step.at;
        }
        EXPECT_EQ(model.empty, step.agents == 0) << step.at;
    }
}

TEST(TeamPanelModel, NotesNewestFirstHeadedByTheirAuthorAndTarget) {
    ManualClock clock;
    Team team(clock);
    team.visit(alpha);
    clock.advance(1);
    // Beta has to be seen before the handoff, as a tab can be handed only to a recent agent.
    team.visit(beta);
    team.post("Looking at the prices", alpha);
    team.claim("w1-t1", alpha);
    team.handoff("w1-t1", alpha, beta.id, "Your turn");

    auto model = Model::make(team, twoWindows);
    // The handoff posts a note of its own, so one post and one handoff make two.
    EXPECT_EQ(model.notesTitle, "Shared notes (2)");
    ASSERT_EQ(model.notes.size(), 2u);
    EXPECT_EQ(model.notes[0].heading, "Alpha → Beta");
    EXPECT_EQ(model.notes[0].text, "Your turn");
    EXPECT_EQ(model.notes[1].heading, "Alpha");
    EXPECT_EQ(model.notes[1].text, "Looking at the prices");
    // The handed-off tab is Beta's now.
    EXPECT_EQ(titlesOf(model.agents[0]), (std::vector<std::string>{"One"}));
    // Alpha keeps its row without tabs, because it is still recent though its only claim has moved
    // to Beta.
    EXPECT_TRUE(model.agents[1].tabs.empty());
}

}  // namespace
