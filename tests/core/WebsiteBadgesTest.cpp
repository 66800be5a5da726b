// The badge bridge's rules over plain message values: badge bodies, decision requests and their
// replies, the workspace feed, the sender's origin, labels and safe labels.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/UUID.h"
#include "tests/core/SessionFixture.h"

namespace brenlo::testing {

using nlohmann::json;

// Gives a test a session with one personal tab whose badge origin is set by hand, since no page is
// loaded. Members are initialised in the order they are declared, so install() runs before the
// window and the window exists before its tab. Reordering them would break the setup.
class WebsiteBadgesRules : public SessionTest {
protected:
    static constexpr const char* workspace = "https://workspace.example";
    // Composed before the first window, so that every tab has its badge state.
    bool composed = (WebsiteBadges::install(session), true);
    std::shared_ptr<Browser> browser = registered();
    std::shared_ptr<Tab> tab = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    int refreshes = 0;

    WebsiteBadgesRules() {
        session.showWebsiteBadges = true;
        session.workspaceOrigin = workspace;
        WebsiteBadges::of(*tab).badgeOrigin = std::string("https://site.example");
        // Connected last, so the writes above are not counted and refreshes starts at 0 for a test
        // that compares exact numbers.
        session.dockBadgeRefreshed.connect([this] { ++refreshes; });
    }

    // What a reply was answered with: (true, JSON) or (false, error text); none while it waits.
    struct Answered {
        std::optional<std::pair<bool, std::string>> answer;
    };
    // Sends a decision message and returns the place where its answer will appear. The callback
    // shares ownership of that place, because an accepted request is answered long after this
    // function has returned, for example when it is withdrawn.
    std::shared_ptr<Answered> ask(const json& body) {
        auto answered = std::make_shared<Answered>();
        auto reply = std::make_shared<PageScripts::Reply>(
            [answered](bool ok, const std::string& text) { answered->answer = std::make_pair(ok, text); });
        WebsiteBadges::decision(*tab, body, reply);
        return answered;
    }
    // Builds a request that is valid in every field, so a test that changes one of them knows what
    // caused the refusal.
    static json request(const std::string& id, const std::string& details = "Details") {
        return {{"action", "request"}, {"id", id}, {"title", "Title"}, {"details", details}};
    }
    // A well-formed message that is not accepted gets this answer: a duplicate, an unknown action,
    // blank or overlong details, or a tab that takes no requests. The invalid answer is for a body
    // that is no object or whose id is missing or unsafe.
    static std::pair<bool, std::string> refused() { return {false, WebsiteBadges::refusedText}; }
    static std::pair<bool, std::string> invalid() { return {false, WebsiteBadges::invalidText}; }

    static json entry(const std::string& token, const std::string& id, const std::string& title = "Merge") {
        return {{"token", token}, {"id", id}, {"title", title}};
    }
};

TEST_F(WebsiteBadgesRules, BadgeBodiesOutsideTheRulesLeaveTheBadge) {
    struct Case {
        json body;
        int expected;
    };
    // Whole numbers from -1 to 100 are taken, and -2 and 101 lie just outside. true and "5" are
    // refused rather than converted, and null does not clear the badge.
    for (const Case& c : std::vector<Case>{{json(true), 7},
                                           {json(2.5), 7},
                                           {json(-2), 7},
                                           {json(101), 7},
                                           {json("5"), 7},
                                           {json(nullptr), 7},
                                           {json(-1), -1},
                                           {json(0), 0},
                                           {json(99), 99},
                                           {json(100), 100}}) {
        SCOPED_TRACE(c.body.dump());
        // Reset for each case to 7, which no accepted body uses, so reading 7 afterwards means
        // that the badge was left alone.
        WebsiteBadges::of(*tab).badgeValue = 7;
        WebsiteBadges::badge(*tab, c.body);
        EXPECT_EQ(WebsiteBadges::of(*tab).badgeValue.get(), c.expected);
    }
}

TEST_F(WebsiteBadgesRules, EveryWriteOfTheBadgeStateRefreshesTheDock) {
    WebsiteBadges::of(*tab).badgeValue = 3;
    // Writes the same value again on purpose: a write counts even when nothing changes, so the
    // five assignments give five refreshes.
    WebsiteBadges::of(*tab).badgeValue = 3;
    WebsiteBadges::of(*tab).workspaceCount = 0;
    WebsiteBadges::of(*tab).badgeMuted = false;
    WebsiteBadges::of(*tab).decisions = std::vector<std::shared_ptr<WebsiteDecision>>();
    EXPECT_EQ(refreshes, 5);
    auto alone = std::make_shared<Tab>(false);
    // This tab was made outside any browser, so the test hands it the badge state that of() looks
    // up.
    alone->adopt(std::make_unique<WebsiteBadges>(*alone));
    WebsiteBadges::of(*alone).badgeValue = 4;
    EXPECT_EQ(refreshes, 5) << "a tab without a window has no dock to refresh";
}

TEST_F(WebsiteBadgesRules, TheVisibleBadgeTakesTheLargerCountAndADotOnlyAlone) {
    struct Case {
        int badge, workspace;
        std::size_t requests;
        bool muted;
        int expected;
    };
    // The visible number is the largest of the three counts, not their sum: badge 1, workspace 2
    // and three requests show 3. The dot, -1, shows only when both other counts are 0. Muting
    // gives 0 whatever the badge holds.
    for (const Case& c : std::vector<Case>{{-1, 0, 0, false, -1},
                                           {-1, 2, 0, false, 2},
                                           {-1, 0, 1, false, 1},
                                           {7, 2, 3, false, 7},
                                           {1, 2, 3, false, 3},
                                           {5, 0, 0, true, 0}}) {
        WebsiteBadges::of(*tab).badgeValue = c.badge;
        WebsiteBadges::of(*tab).workspaceCount = c.workspace;
        WebsiteBadges::of(*tab).badgeMuted = c.muted;
        std::vector<std::shared_ptr<WebsiteDecision>> list;
        // The requests are built directly and without a reply, because only their number matters
        // here.
        for (std::size_t i = 0; i < c.requests; ++i)
            list.push_back(std::make_shared<WebsiteDecision>(*tab, "r" + std::to_string(i), "T", newUUID(),
                                                             std::nullopt, nullptr));
        WebsiteBadges::of(*tab).decisions = list;
        EXPECT_EQ(WebsiteBadges::visibleBadge(*tab), c.expected) << c.badge << " " << c.workspace << " " << c.requests;
    }
    // The badge of an agent tab stays hidden: 4 is stored, yet 0 is shown.
    auto agentTab = browser->newTab(std::nullopt, TabKind::agent, Select::no);
    WebsiteBadges::of(*agentTab).badgeValue = 4;
    EXPECT_EQ(WebsiteBadges::visibleBadge(*agentTab), 0);
}

TEST_F(WebsiteBadgesRules, DecisionRequestsAreCheckedInOrder) {
    // These bodies are malformed: no object, no id, and an id holding U+202E, which reverses the
    // direction of the text after it.
    EXPECT_EQ(ask(json(5))->answer, invalid());
    EXPECT_EQ(ask({{"action", "request"}, {"title", "T"}, {"details", "D"}})->answer, invalid());
    EXPECT_EQ(ask(request("a\u202Eb"))->answer, invalid());
    // Cancelling an unknown id is no error. The call succeeds and answers "false" because nothing
    // was withdrawn.
    EXPECT_EQ(ask({{"action", "cancel"}, {"id", "nothing"}})->answer, std::make_pair(true, std::string("false")));

    auto first = ask(request("one"));
    EXPECT_FALSE(first->answer) << "an accepted request waits for the user";
    EXPECT_EQ(ask(request("one"))->answer, refused()) << "a duplicate";
    EXPECT_EQ(ask({{"action", "other"}, {"id", "two"}})->answer, refused());
    // The limit is inclusive: one character more is refused here, while details of exactly the
    // limit are accepted below.
    EXPECT_EQ(ask(request("big", std::string(WebsiteBadges::detailsLimit + 1, 'x')))->answer, refused());
    EXPECT_EQ(ask(request("blank", " \n\t"))->answer, refused());
    EXPECT_FALSE(ask(request("exact", std::string(WebsiteBadges::detailsLimit, 'x')))->answer);
    // Only "one" and "exact" are waiting. The refused requests in between left nothing in the
    // list.
    ASSERT_EQ(WebsiteBadges::of(*tab).decisions->size(), 2u);

    // A cancellation settles two replies: this call succeeds with "true", and the request that was
    // waiting fails with the text for a withdrawn one.
    EXPECT_EQ(ask({{"action", "cancel"}, {"id", "one"}})->answer, std::make_pair(true, std::string("true")));
    EXPECT_EQ(first->answer, std::make_pair(false, std::string(WebsiteDecision::withdrawnText)));
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions->size(), 1u);
}

TEST_F(WebsiteBadgesRules, NoRequestIsTakenWhenMutedOffOrFull) {
    WebsiteBadges::of(*tab).badgeMuted = true;
    EXPECT_EQ(ask(request("m"))->answer, refused());
    // Undone before the next condition is set, so each refusal has a single cause.
    WebsiteBadges::of(*tab).badgeMuted = false;
    session.showWebsiteBadges = false;
    EXPECT_EQ(ask(request("m"))->answer, refused());
    session.showWebsiteBadges = true;
    // Requests r0 to r7 fill the list of eight. The ninth is refused and does not push out an
    // older one.
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(ask(request("r" + std::to_string(i)))->answer);
    EXPECT_EQ(ask(request("ninth"))->answer, refused());
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions->size(), 8u);
}

TEST_F(WebsiteBadgesRules, AWorkspaceRequestOfTheSameIdIsNoDuplicateAndNotThePagesToCancel) {
    // The workspace feed is taken only while the tab's badge origin is the workspace's, so the
    // origin is switched first.
    WebsiteBadges::of(*tab).badgeOrigin = std::string(workspace);
    WebsiteBadges::updateWorkspace(*tab, {{"count", 1}, {"requests", {entry(newUUID(), "same")}}});
    ASSERT_EQ(WebsiteBadges::of(*tab).decisions->size(), 1u);
    // The page's cancel looks only among the page's own requests. It does not find the workspace's
    // entry, and for the same reason the page may then use the id "same" itself, which leaves two
    // entries with one id.
    EXPECT_EQ(ask({{"action", "cancel"}, {"id", "same"}})->answer, std::make_pair(true, std::string("false")));
    EXPECT_FALSE(ask(request("same"))->answer);
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions->size(), 2u);
}

TEST_F(WebsiteBadgesRules, AFeedBreakingItsRulesChangesNothing) {
    WebsiteBadges::of(*tab).badgeOrigin = std::string(workspace);
    std::string token = newUUID();
    WebsiteBadges::updateWorkspace(*tab, {{"count", 2}, {"requests", {entry(token, "a")}}});
    // Copies the list of shared pointers, so the comparison below checks for the very same request
    // objects and not merely for equal contents.
    auto before = WebsiteBadges::of(*tab).decisions.get();
    // Nine entries are one more than the eight a feed may carry.
    json nine = json::array();
    for (int i = 0; i < 9; ++i) nine.push_back(entry(newUUID(), "n" + std::to_string(i)));
    // The count must be present, whole and not negative, and the requests must be present as an
    // array of at most eight. An element that is no object, such as 5, spoils the whole feed,
    // unlike an object with bad fields, which is merely skipped. A rejected feed leaves even a
    // valid count unused: 3 never replaces 2.
    for (const json& body : std::vector<json>{{{"count", 3}, {"requests", nine}},
                                              {{"count", -1}, {"requests", json::array()}},
                                              {{"count", 1.5}, {"requests", json::array()}},
                                              {{"count", true}, {"requests", json::array()}},
                                              {{"count", 3}, {"requests", {entry(newUUID(), "x"), 5}}},
                                              {{"count", 3}},
                                              {{"requests", json::array()}}}) {
        SCOPED_TRACE(body.dump());
        WebsiteBadges::updateWorkspace(*tab, body);
        EXPECT_EQ(WebsiteBadges::of(*tab).workspaceCount.get(), 2);
        EXPECT_EQ(WebsiteBadges::of(*tab).decisions.get(), before);
    }
    WebsiteBadges::of(*tab).badgeOrigin = std::string("https://elsewhere.example");
    WebsiteBadges::updateWorkspace(*tab, {{"count", 9}, {"requests", json::array()}});
    EXPECT_EQ(WebsiteBadges::of(*tab).workspaceCount.get(), 2) << "only the workspace's origin feeds";
}

TEST_F(WebsiteBadgesRules, ABadEntryIsSkippedAndAnUnchangedFeedKeepsTheList) {
    WebsiteBadges::of(*tab).badgeOrigin = std::string(workspace);
    std::string a = newUUID(), b = newUUID();
    // Of the six entries only a and b survive. The others are an empty object, a token that is no
    // UUID, an id containing a tab and a blank title. The count stays 4 although two requests
    // remain, because it is taken from the feed and not from the length of the list.
    json feed = {{"count", 4},
                 {"requests",
                  {entry(a, "a"), json::object(), entry("not-a-uuid", "x"), entry(newUUID(), "bad\tid"),
                   entry(newUUID(), "y", " "), entry(b, "b")}}};
    WebsiteBadges::updateWorkspace(*tab, feed);
    ASSERT_EQ(WebsiteBadges::of(*tab).decisions->size(), 2u);
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions.get()[0]->token, a);
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions.get()[1]->token, b);
    EXPECT_EQ(WebsiteBadges::of(*tab).workspaceCount.get(), 4);
    auto kept = WebsiteBadges::of(*tab).decisions.get();

    int listChanges = 0, countChanges = 0;
    // This signal fires on every write, even of an equal value, so a count of 0 proves that no
    // assignment took place at all.
    auto watching = WebsiteBadges::of(*tab).decisions.signalWritten().connect([&] { ++listChanges; });
    auto counting = WebsiteBadges::of(*tab).workspaceCount.signalWritten().connect([&] { ++countChanges; });
    WebsiteBadges::updateWorkspace(*tab, feed);
    EXPECT_EQ(listChanges, 0) << "a repeated state does not reassign the list";
    EXPECT_EQ(countChanges, 0);
    // Changes the count alone, so one write of the count is expected while the list keeps the same
    // request objects.
    feed["count"] = 5;
    WebsiteBadges::updateWorkspace(*tab, feed);
    EXPECT_EQ(countChanges, 1);
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions.get(), kept) << "unchanged requests keep their identity";
    // The handlers write to local counters of this test, so they are disconnected before those
    // counters go out of scope.
    watching.disconnect();
    counting.disconnect();
}

TEST_F(WebsiteBadgesRules, ClearingWithdrawsEveryRequestInOrderAfterEmptyingTheList) {
    std::vector<std::string> heard;
    for (const char* id : {"first", "second"}) {
        // Notes the length of the list at the moment the reply is called. "first:0" and "second:0"
        // show that the list was already empty for the first answer and that the answers keep the
        // order of arrival. Withdrawing while removing one at a time would give "first:1".
        auto reply = std::make_shared<PageScripts::Reply>([&heard, id, this](bool, const std::string&) {
            heard.push_back(std::string(id) + ":" + std::to_string(WebsiteBadges::of(*tab).decisions->size()));
        });
        WebsiteBadges::decision(*tab, request(id), reply);
    }
    // A badge other than 0 is set first, so the check afterwards shows a real reset to 0, which
    // differs from the dot at -1.
    WebsiteBadges::of(*tab).badgeValue = 5;
    WebsiteBadges::of(*tab).clearBadge();
    EXPECT_EQ(heard, (std::vector<std::string>{"first:0", "second:0"}));
    EXPECT_EQ(WebsiteBadges::of(*tab).badgeValue.get(), 0);
    EXPECT_FALSE(WebsiteBadges::of(*tab).badgeOrigin.get());
}

TEST(WebsiteBadgesSender, TheFrameOriginMustAgreeWithTheAddress) {
    struct Case {
        const char* origin;
        const char* url;
        bool accepted;
    };
    // Scheme, host and port must agree. Upper and lower case in the host do not matter, and a
    // missing port equals the scheme's default, 443 for https and 80 for http, so port 8443 does
    // not match an address without a port. Plain http passes for localhost and the loopback
    // addresses but not for site.example, even when both sides are identical. Other schemes, the
    // opaque origin "null" and about:blank are refused.
    for (const Case& c : std::vector<Case>{
             {"https://site.example", "https://site.example/page", true},
             {"https://site.example", "https://site.example:443/page", true},
             {"https://SITE.example:443", "https://site.example/", true},
             {"https://site.example:8443", "https://site.example:8443/", true},
             {"https://site.example:8443", "https://site.example/", false},
             {"https://site.example", "http://site.example/", false},
             {"https://site.example", "https://other.example/", false},
             {"http://localhost:8080", "http://localhost:8080/", true},
             {"http://127.0.0.1", "http://127.0.0.1:80/", true},
             {"http://[::1]:8080", "http://[::1]:8080/", true},
             {"http://site.example", "http://site.example/", false},
             {"ftp://localhost", "ftp://localhost/", false},
             {"null", "https://site.example/", false},
             {"https://site.example", "about:blank", false},
         }) {
        EXPECT_EQ(WebsiteBadges::originAgrees(c.origin, c.url), c.accepted) << c.origin << " " << c.url;
    }
}

TEST(WebsiteBadgesLabel, CountsReadAsTheBadgeShowsThem) {
    // Any negative count reads as the dot, so -7 looks like -1. Numbers are written out up to 99,
    // and from 100 on the label stays at "99+".
    for (auto [count, text] : std::vector<std::pair<long long, std::string>>{
             {-1, "\u2022"}, {-7, "\u2022"}, {0, "0"}, {1, "1"}, {99, "99"}, {100, "99+"}, {1000, "99+"}})
        EXPECT_EQ(WebsiteBadges::label(count), text) << count;
}

TEST(WebsiteDecisionLabel, SafeLabelsAreVisibleBoundedAndPlain) {
    struct Case {
        std::string text;
        bool safe;
    };
    // The limit of 96 counts the text before trimming: a blank and 95 letters make 96 and pass,
    // while a blank and 96 letters make 97 and fail. Control characters, the zero-width joiner and
    // direction marks are refused because they can hide or reorder what the user reads. The byte
    // 0xff is not valid UTF-8. Padding is fine as long as something visible remains.
    for (const Case& c : std::vector<Case>{{"  ", false},
                                           {"", false},
                                           {std::string(96, 'a'), true},
                                           {std::string(97, 'a'), false},
                                           {"line\nbreak", false},
                                           {"a\ttab", false},
                                           {"zero\u200Dwidth", false},
                                           {"right\u202Eleft", false},
                                           {"isolate\u2067x", false},
                                           {"  padded  ", true},
                                           {" " + std::string(95, 'a'), true},
                                           {" " + std::string(96, 'a'), false},
                                           {"caf\u00e9 \u2713", true},
                                           {"bad\xff", false}}) {
        EXPECT_EQ(WebsiteDecision::safeLabel(c.text, 96), c.safe) << c.text;
    }
}

}  // namespace brenlo::testing
