/*
 * Checks the rules by which agents share tabs: who holds a claim and for how long, when a tab may
 * be handed over, and how many notes and peers are kept. The tests act on a Team directly and read
 * its leases, peers and notes back, with a ManualClock supplying both the monotonic time that
 * leases run on and the wall time that notes carry. Claims are mostly tested as tables of timed
 * steps, replayed in order against a new Team for each case. Refusals are compared by their exact
 * text, and several tests copy the state beforehand to show that a refused call changed nothing.
 * Observers are counted at the end, to show that a call that changes nothing stays silent.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include "Brenlo/agents/Team.h"
#include "Brenlo/platform/Clock.h"
#include "agentwire/BrenloError.h"

using namespace brenlo;

using brenlo::testing::errorMessage;

namespace {

// An agent is known by its id, and the name is only what others see. The two ids are single
// letters so that the tables can name a target directly.
const Peer alpha("A", "Alpha");
const Peer beta("B", "Beta");
const std::string tab = "5C1A1E6A-3F0B-4C57-9E1D-2B8F4A6C7D90";

// Moves the clock to `at` seconds after the start of the test, exactly to the nanosecond.
void moveTo(ManualClock& clock, Clock::Monotonic start, double at) {
    // Times such as 119.9 have no exact binary form, so the target is rounded to whole nanoseconds
    // from the start and not added up step by step. Errors can't build up over a long timeline,
    // and a limit such as 120 is met exactly.
    auto target = start + std::chrono::nanoseconds(std::llround(at * 1e9));
    clock.advance(std::chrono::duration<double>(target - clock.monotonic()).count());
    // Confirms that the trip through floating-point seconds lost nothing. A failure leaves only
    // this helper, so the calling test would carry on with its next step.
    ASSERT_EQ(clock.monotonic(), target);
}


// One step of a claim timeline: at a time, one agent does something, or the owner is probed.
struct Step {
    // Counted from the start of the case, not from the step before. Steps must be listed in order
    // of time, though several may share one instant.
    double at;
    enum Op { claim, check, release, probe } op;
    const Peer* peer;    // who claims or checks; none for release and probe
    std::string expect;  // check: the error, "" when it passes; probe: the owner's name, "" for none
    bool leaseStored;    // probe: whether a lease (live or expired) is kept for the tab
};

Step claimAt(double at, const Peer& peer) { return {at, Step::claim, &peer, "", true}; }
Step checkAt(double at, const Peer& peer, std::string error = "") { return {at, Step::check, &peer, error, true}; }
Step releaseAt(double at) { return {at, Step::release, nullptr, "", false}; }
// `owner` is the name of the live claim's owner, "" for none.
Step probeAt(double at, std::string owner, bool leaseStored = true) {
    return {at, Step::probe, nullptr, owner, leaseStored};
}

// The name is put in the failure trace, next to the time of the step that failed.
struct ClaimCase {
    const char* name;
    std::vector<Step> steps;
};

const std::string claimedByAlpha = "Tab claimed by Alpha. Ask for a handoff or use another tab.";

}  // namespace

TEST(Team, ClaimTimelines) {
    // A lease runs 120 seconds from its last renewal and has ended at exactly 120. With a claim at
    // 0 and the owner's check at 100, it ends at 220: live at 219.9, gone at 220. A claim repeated
    // at 90 likewise moves the end to 210. An expired lease stays stored without an owner, while a
    // released one is removed, and the probes tell the two apart.
    const std::vector<ClaimCase> cases = {
        {"held just before 120 s", {claimAt(0, alpha), probeAt(119.9, "Alpha")}},
        {"gone at 120 s but kept", {claimAt(0, alpha), probeAt(120, "")}},
        {"another agent refused while live",
         {claimAt(0, alpha), checkAt(60, beta, claimedByAlpha), probeAt(60, "Alpha"), probeAt(119.9, "Alpha")}},
        {"another agent passes after expiry without a claim, then claims",
         {claimAt(0, alpha), checkAt(130, beta), probeAt(130, ""), claimAt(130, beta), probeAt(130, "Beta"),
          checkAt(130, alpha, "Tab claimed by Beta. Ask for a handoff or use another tab.")}},
        {"the owner's tool call renews for 120 s",
         {claimAt(0, alpha), checkAt(100, alpha), probeAt(219.9, "Alpha"), probeAt(220, "")}},
        {"time alone never renews", {claimAt(0, alpha), probeAt(119, "Alpha"), checkAt(121, alpha), probeAt(121, "")}},
        {"claiming again renews", {claimAt(0, alpha), claimAt(90, alpha), probeAt(209.9, "Alpha")}},
        {"a claim takes the tab from another agent", {claimAt(0, alpha), claimAt(10, beta), probeAt(10, "Beta")}},
        {"released at once; the old owner passes without a claim, another may claim",
         {claimAt(0, alpha), releaseAt(5), probeAt(5, "", false), checkAt(6, alpha), probeAt(6, "", false),
          claimAt(7, beta), probeAt(7, "Beta")}},
        {"an unclaimed tab passes and stays unclaimed",
         {checkAt(0, alpha), probeAt(0, "", false), releaseAt(0), probeAt(0, "", false)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own clock and Team, so no lease or time carries over from the case
        // before.
        ManualClock clock;
        auto start = clock.monotonic();
        Team team(clock);
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.at);
            moveTo(clock, start, step.at);
            switch (step.op) {
                case Step::claim: team.claim(tab, *step.peer); break;
                case Step::release: team.release(tab); break;
                case Step::check: {
                    // Copied before the call so that a refusal can be shown to leave every lease
                    // as it was. When access is granted the leases may change, since the owner's
                    // check renews its claim, so they are compared only after an error.
                    auto before = team.leases();
                    auto error = errorMessage([&] { team.checkAccess(tab, *step.peer); });
                    EXPECT_EQ(error, step.expect);
                    if (!error.empty()) {
                        EXPECT_EQ(team.leases(), before);
                    }
                    break;
                }
                case Step::probe: {
                    auto owner = team.owner(tab);
                    // An owner is reported only while the lease is live, so an expired claim and a
                    // missing one both read as "" here. The next line tells them apart by looking
                    // at the stored leases.
                    EXPECT_EQ(owner ? owner->name : "", step.expect);
                    EXPECT_EQ(team.leases().count(tab) == 1, step.leaseStored);
                    break;
                }
            }
        }
    }
}

TEST(Team, RenewalByTheSameIdStoresTheNewName) {
    ManualClock clock;
    Team team(clock);
    team.claim(tab, alpha);
    clock.advance(50);
    // The same id under a new name is the same agent, so its check passes and renews the lease for
    // 120 seconds from now, 170 after the claim, and the stored owner takes the new name.
    Peer renamed("A", "Alpha Two");
    team.checkAccess(tab, renamed);
    EXPECT_EQ(team.owner(tab), renamed);
    EXPECT_EQ(team.leases().at(tab).expires, clock.monotonic() + std::chrono::seconds(120));
    // Another agent that only shares the name is still refused.
    EXPECT_EQ(errorMessage([&] { team.checkAccess(tab, Peer("C", "Alpha Two")); }),
              "Tab claimed by Alpha Two. Ask for a handoff or use another tab.");
}

TEST(Team, HandoffsThatChangeNothing) {
    struct Case {
        const char* name;
        bool claimed;
        const Peer* claimer;
        double betaSeenAgo;  // seconds before the handoff that Beta made its latest request
        std::string to;
        std::string error;
    };
    // Each row breaks one condition and meets the others, so the message shows which check
    // refused. A target must be another agent, matched by id, last seen less than 300 seconds ago;
    // the caller must hold the claim. The last two rows use a recent Beta, which leaves the claim
    // as the only reason.
    const std::vector<Case> cases = {
        {"to the caller itself, though it is recent", true, &alpha, 10, "A",
         "Choose another active agent from browser_team."},
        {"to an agent last seen 301 s ago", true, &alpha, 301, "B", "Choose another active agent from browser_team."},
        {"to an agent last seen exactly 300 s ago", true, &alpha, 300, "B",
         "Choose another active agent from browser_team."},
        {"to an agent never seen", true, &alpha, 10, "Z", "Choose another active agent from browser_team."},
        {"to an agent matched by name only", true, &alpha, 10, "Beta",
         "Choose another active agent from browser_team."},
        {"of an unclaimed tab", false, nullptr, 10, "B", "Claim this tab before handing it off."},
        {"of a tab claimed by another agent", true, &beta, 10, "B", "Claim this tab before handing it off."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        Team team(clock);
        // Beta is seen first and the clock then moves, so its age at the handoff is exactly
        // `betaSeenAgo`. The claim comes after the move and is therefore fresh, even in the rows
        // that wait 300 seconds.
        team.visit(beta);
        clock.advance(c.betaSeenAgo);
        team.visit(alpha);
        if (c.claimed) team.claim(tab, *c.claimer);
        // Leases and peers are copied just before the attempt; together with the empty notes they
        // show that a refused handoff leaves no half-done change, such as a note without a move.
        auto leases = team.leases();
        auto peers = team.peers();
        EXPECT_EQ(errorMessage([&] { team.handoff(tab, alpha, c.to, "over to you"); }), c.error);
        EXPECT_EQ(team.leases(), leases);
        EXPECT_EQ(team.peers(), peers);
        EXPECT_TRUE(team.notes().empty());
    }
}

TEST(Team, HandoffOfAnExpiredClaimIsRefused) {
    ManualClock clock;
    Team team(clock);
    team.claim(tab, alpha);
    clock.advance(120);
    // Beta is seen after the clock has moved, so the target is valid and only the expired claim
    // can be the reason for the refusal.
    team.visit(beta);
    EXPECT_EQ(errorMessage([&] { team.handoff(tab, alpha, "B", "done"); }), "Claim this tab before handing it off.");
    EXPECT_FALSE(team.owner(tab));
}

TEST(Team, HandoffMovesTheClaimAndPostsTheNoteFirst) {
    ManualClock clock;
    Team team(clock);
    team.post("earlier note", beta);
    team.visit(Peer("B", "Beta Old"));
    clock.advance(5);
    team.visit(beta);  // the latest name is the one the claim and the note carry
    team.visit(alpha);
    team.claim(tab, alpha);
    // Leaves 90 seconds on Alpha's claim, so the check below can tell a new lease from one taken
    // over: Beta gets the full 120 from the moment of the handoff.
    clock.advance(30);
    team.handoff(tab, alpha, "B", "Logged in; fill the form next.");

    EXPECT_EQ(team.owner(tab), beta);
    EXPECT_EQ(team.leases().at(tab).expires, clock.monotonic() + std::chrono::seconds(120));
    ASSERT_EQ(team.notes().size(), 2u);
    const TeamNote& note = team.notes().front();
    EXPECT_EQ(note.author, alpha);
    EXPECT_EQ(note.text, "Logged in; fill the form next.");
    EXPECT_EQ(note.tab, tab);
    EXPECT_EQ(note.target, beta);
    // Notes carry wall time, for people and clients to read, while leases run on the monotonic
    // clock.
    EXPECT_EQ(note.time, clock.wall());
    // Compared as parsed JSON, so the order of the keys doesn't matter but an extra or missing one
    // fails. The target goes out as "to", and the note's own id is not sent.
    EXPECT_EQ(note.wire(), nlohmann::json::parse(R"({"author": {"id": "A", "name": "Alpha"},
        "text": "Logged in; fill the form next.", "tab": ")" +
                                                 tab + R"(",
        "time": ")" + iso8601(clock.wall()) + R"(", "to": {"id": "B", "name": "Beta"}})"));
    EXPECT_EQ(team.notes().back().text, "earlier note");
    // Alpha no longer holds the tab.
    EXPECT_EQ(errorMessage([&] { team.checkAccess(tab, alpha); }),
              "Tab claimed by Beta. Ask for a handoff or use another tab.");
}

TEST(Team, NotesKeepTheNewest25) {
    ManualClock clock;
    Team team(clock);
    // One more than the limit. New notes go in at the front, so the 26th pushes out the first and
    // "note 2" is the last one left.
    for (int i = 1; i <= 26; ++i) team.post("note " + std::to_string(i), alpha);
    ASSERT_EQ(team.notes().size(), 25u);
    EXPECT_EQ(team.notes().front().text, "note 26");
    EXPECT_EQ(team.notes().back().text, "note 2");
    EXPECT_NE(team.notes()[0].id, team.notes()[1].id);
}

TEST(Team, NoteWireHasExactlyTheKeysThatAreSet) {
    ManualClock clock;
    // The extra 900 ms shows that the time is cut to whole seconds and not rounded: the expected
    // text ends in :07, not :08.
    clock.setWall(std::chrono::system_clock::from_time_t(1741064767) + std::chrono::milliseconds(900));
    Team team(clock);
    team.post("Checking the cart.", alpha);
    EXPECT_EQ(
        team.notes().front().wire(),
        nlohmann::json::parse(
            R"({"author": {"id": "A", "name": "Alpha"}, "text": "Checking the cart.", "time": "2025-03-04T05:06:07Z"})"));
    // Author, text and time are the only keys when neither a tab nor a target is set. They are
    // left out altogether, not sent as null.
    EXPECT_EQ(team.notes().front().wire().size(), 3u);
    team.post("About this tab.", alpha, tab);
    EXPECT_EQ(team.notes().front().wire()["tab"], tab);
    EXPECT_FALSE(team.notes().front().wire().contains("to"));
    // As long as a UUID written with its hyphens.
    EXPECT_EQ(team.notes().front().id.size(), 36u);
}

TEST(Team, PeersKeep64AndRecentIsNewestFirst) {
    ManualClock clock;
    Team team(clock);
    // Visits are one second apart, so the 65th pushes out the one seen longest ago, peer-1. The
    // oldest one left was seen 64 seconds before the end, well within 300, so recent() lists all
    // that are kept.
    for (int i = 1; i <= 65; ++i) {
        team.visit(Peer("peer-" + std::to_string(i), "Agent " + std::to_string(i)));
        clock.advance(1);
    }
    EXPECT_EQ(team.peers().size(), 64u);
    EXPECT_FALSE(team.peers().count("peer-1"));
    EXPECT_TRUE(team.peers().count("peer-65"));
    auto recent = team.recent();
    ASSERT_EQ(recent.size(), 64u);
    EXPECT_EQ(recent.front().id, "peer-65");
    EXPECT_EQ(recent.back().id, "peer-2");

    // Visiting a known peer again only moves it to the front under its new name.
    team.visit(Peer("peer-10", "Renamed"));
    // A known id replaces its own entry, so a full table evicts nobody on a repeat visit.
    EXPECT_EQ(team.peers().size(), 64u);
    EXPECT_EQ(team.recent().front(), Peer("peer-10", "Renamed"));
    EXPECT_EQ(team.recent().size(), 64u);
}

TEST(Team, ThePeerJustSeenIsNeverEvicted) {
    ManualClock clock;
    Team team(clock);
    // All seen at the same instant: whichever goes, the newcomer stays.
    for (int i = 1; i <= 64; ++i) team.visit(Peer("peer-" + std::to_string(i), "Agent"));
    // With 64 peers of the same age, time alone can't pick the one to go. The newcomer is just as
    // old as the rest and could be chosen too, unless eviction leaves it out.
    team.visit(Peer("peer-0", "Newcomer"));
    EXPECT_EQ(team.peers().size(), 64u);
    EXPECT_TRUE(team.peers().count("peer-0"));
}

TEST(Team, RecentWindowIs300Seconds) {
    struct Case {
        double ago;
        bool recent;
    };
    // The window is open at its far end: 299.9 seconds is still recent, exactly 300 is not.
    for (auto c : std::vector<Case>{{0, true}, {299.9, true}, {300, false}, {301, false}}) {
        SCOPED_TRACE(c.ago);
        ManualClock clock;
        auto start = clock.monotonic();
        Team team(clock);
        team.visit(alpha);
        moveTo(clock, start, c.ago);
        EXPECT_EQ(team.recent().size(), c.recent ? 1u : 0u);
        EXPECT_EQ(team.peers().size(), 1u);  // stale peers are kept, only left out of recent
    }
}

TEST(Team, ResetEmptiesEverything) {
    ManualClock clock;
    Team team(clock);
    team.visit(alpha);
    team.claim(tab, alpha);
    team.post("hello", alpha);
    team.setRecordingOwner(alpha);
    int changes = 0;
    // The observer is added after the setup, so it counts only what reset() itself reports.
    team.observe([&] { ++changes; });
    team.reset();
    // One change each for the peers, the leases, the notes and the recording owner, all of which
    // were filled above. An empty one would add none, as the second reset shows.
    EXPECT_EQ(changes, 4);
    EXPECT_TRUE(team.peers().empty());
    EXPECT_TRUE(team.leases().empty());
    EXPECT_TRUE(team.notes().empty());
    EXPECT_FALSE(team.recordingOwner());
    EXPECT_TRUE(team.recent().empty());
    EXPECT_FALSE(team.owner(tab));
    // Nothing left to change: a second reset is silent.
    team.reset();
    EXPECT_EQ(changes, 4);
}

TEST(Team, NotifiesOnlyWhenSomethingChanged) {
    ManualClock clock;
    Team team(clock);
    int changes = 0;
    team.observe([&] { ++changes; });
    // None of these three has an effect: there is no claim to release, checking an unclaimed tab
    // doesn't claim it, and the recording owner is already unset.
    team.release(tab);
    team.checkAccess(tab, alpha);
    team.setRecordingOwner(std::nullopt);
    EXPECT_EQ(changes, 0);
    team.claim(tab, alpha);
    team.setRecordingOwner(alpha);
    team.setRecordingOwner(alpha);
    team.visit(beta);
    team.post("x", beta);
    team.release(tab);
    // The claim, the first recording owner, the visit, the post and the release make five. Setting
    // the same recording owner again adds nothing.
    EXPECT_EQ(changes, 5);
}
