// The website badges bridge on real pages: what the top document of a personal page posts
// reaches its tab; frames inside it, agent pages and other origins reach nothing.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BrenloError.h"
#include "tests/core/TabFixture.h"
#include "tests/support/MainLoop.h"

namespace brenlo::testing {

namespace {

// Sets the badge from the top document, then reports in its title what a frame of `frameURL`
// found of the bridge and what its own attempts to post were.
std::string framedPage(const std::string& frameURL) {
    // The listener is registered before the iframe is parsed, so the frame's message cannot be
    // missed. The page sets its own badge of 3 only on that message, which the frame sends after
    // its attempts to post 7; the two numbers tell the senders apart.
    return "<!DOCTYPE html><title>framed</title><script>"
           "addEventListener('message', (e) => { document.title = 'frame:' + e.data; brenloBadges.setBadge(3); });"
           "</script><iframe src='" +
           frameURL + "'></iframe>";
}

// Each lookup and attempt has to survive a missing bridge. typeof gives "undefined" for an
// undeclared name and ?. stops at a missing object, while naming __brenloBridge directly throws,
// hence a try block for each post: without it the script would end before reporting to the parent.
// The target '*' lets the report reach a parent of either origin.
constexpr const char* framePage =
    "<!DOCTYPE html><script>"
    "const found = [typeof brenloBadges, typeof __brenloBridge, typeof window.webkit?.messageHandlers?.BrenloBadge];"
    "try { window.webkit?.messageHandlers?.BrenloBadge?.postMessage(7); } catch (e) {}"
    "try { __brenloBridge.post('BrenloBadge', 7); } catch (e) {}"
    "parent.postMessage(found.join(','), '*');"
    "</script>";

// Raises a request and shows its answer in the title.
constexpr const char* requestingPage =
    "<!DOCTYPE html><title>asking</title><script>"
    "brenloBadges.request('deploy-1', 'Deploy to production', 'Deploys build 42.')"
    "  .then((v) => { document.title = 'answer:' + v; }, (e) => { document.title = 'error:' + e.message; });"
    "</script>";

// The workspace fixture: reports a count and two requests, and answers decisions.
std::string workspacePage(const std::string& tokenA, const std::string& tokenB) {
    // Each answer carries the serial of its question. A review is answered with text and leaves no
    // trace, while another action is recorded, as in "deny:" plus the token, and answered with
    // true. The tokens go into the script unescaped, so they must hold no quotes or backslashes,
    // which UUIDs do not.
    return "<!DOCTYPE html><title>workspace</title><script>"
           "window.decided = [];"
           "document.addEventListener('brenlo-decision', (e) => {"
           "  const ask = JSON.parse(e.detail);"
           "  const value = ask.action === 'review' ? 'Review of ' + ask.token : true;"
           "  if (ask.action !== 'review') decided.push(ask.action + ':' + ask.token);"
           "  document.dispatchEvent(new CustomEvent('brenlo-decision-answer',"
           "    {detail: JSON.stringify({serial: ask.serial, value})}));"
           "});"
           "addEventListener('load', () => document.dispatchEvent(new CustomEvent('brenlo-attention', {detail:"
           "  JSON.stringify({count: 5, requests: [{token: '" +
           tokenA +
           "', title: 'Merge', id: 'a'},"
           "                                      {token: '" +
           tokenB +
           "', title: 'Run', id: 'b'}]})})));"
           "</script>";
}

}  // namespace

// Tests here open pages of the fixture's server in personal or agent tabs of one session, then
// compare what the page saw with what WebsiteBadges::of holds for that tab.
class WebsiteBadgesPage : public TabTest {
protected:
    // The constructor runs before a test body opens its window, so the tabs of each test are made
    // with the bridge installed, badges shown and the workspace origin known.
    WebsiteBadgesPage() {
        WebsiteBadges::install(session);
        session.showWebsiteBadges = true;
        // The workspace is this test's server (the bridge takes http on the loopback host).
        session.workspaceOrigin = server.url("");
    }

    // The tab starts without an address; a test loads its page with open() afterwards.
    std::shared_ptr<Tab> personal(const std::shared_ptr<Browser>& browser) {
        return browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    }

    // The same server under another origin: "localhost" instead of "127.0.0.1".
    std::string otherOrigin(const std::string& path) const {
        // An origin is scheme, host and port together, so another host name on the same port is
        // enough to make the page foreign.
        return "http://localhost:" + std::to_string(server.port()) + path;
    }
};

// Both framings are tried, since a frame of the page's own origin must be kept out just as a
// foreign one is.
TEST_F(WebsiteBadgesPage, TheTopDocumentSetsTheBadgeAndFramesInsideItReachNothing) {
    server.page("/frame", framePage);
    server.page("/cross", framedPage(otherOrigin("/frame")));
    server.page("/same", framedPage(server.url("/frame")));
    auto browser = window();
    for (const char* path : {"/cross", "/same"}) {
        SCOPED_TRACE(path);
        auto tab = personal(browser);
        ASSERT_TRUE(open(*tab, server.url(path)));
        // This title shows that the frame's script ran to its end and found none of the three
        // objects. Without it, a frame that failed to load would pass for one that was refused.
        ASSERT_TRUE(titleBecomes(*tab, "frame:undefined,undefined,undefined"));
        // The title and the badge reach the tab separately, so the badge is waited for, not read
        // at once.
        ASSERT_TRUE(runUntil([&] { return WebsiteBadges::of(*tab).badgeValue.get() == 3; }));
        EXPECT_EQ(WebsiteBadges::visibleBadge(*tab), 3);
        // A frame's post would have come first; the page's own was heard, the frame's never.
        brenlo::testing::settle();
        // A 7 here would be the frame's value arriving late.
        EXPECT_EQ(WebsiteBadges::of(*tab).badgeValue.get(), 3);
    }
}

// Both tabs load the same address in the same window, so the kind of tab is the only difference.
// The personal tab is the control: it has brenloBadges, yet even there the page's scripts cannot
// see __brenloBridge.
TEST_F(WebsiteBadgesPage, AnAgentTabOnTheSamePageFindsNoBridge) {
    server.page("/page", titled("page"));
    auto browser = window();
    auto tab = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    ASSERT_TRUE(open(*tab, server.url("/page")));
    EXPECT_EQ(run(*tab, "[typeof brenloBadges, typeof __brenloBridge].join()"), "undefined,undefined");
    auto mine = personal(browser);
    ASSERT_TRUE(open(*mine, server.url("/page")));
    EXPECT_EQ(run(*mine, "[typeof brenloBadges, typeof __brenloBridge].join()"), "object,undefined");
}

// The request travels from the page to the tab's list of decisions, and the answer goes back by
// settling the promise the page holds: true arrives as "approve".
TEST_F(WebsiteBadgesPage, APageAwaitingItsRequestHearsTheDecision) {
    server.page("/ask", requestingPage);
    auto browser = window();
    auto tab = personal(browser);
    ASSERT_TRUE(open(*tab, server.url("/ask")));
    ASSERT_TRUE(runUntil([&] { return WebsiteBadges::of(*tab).decisions->size() == 1; }));
    // The handle is copied out of the list, which is empty once the decision is made, because the
    // test goes on using it after that.
    auto decision = WebsiteBadges::of(*tab).decisions->front();
    EXPECT_EQ(decision->siteID, "deploy-1");
    EXPECT_EQ(decision->title, "Deploy to production");
    // The review text is the third argument the page gave to request(); the first two became
    // siteID and title.
    EXPECT_EQ(runTask(decision->review(tab)), "Deploys build 42.");
    runTask(decision->decide(tab, true));
    EXPECT_TRUE(titleBecomes(*tab, "answer:approve"));
    EXPECT_TRUE(WebsiteBadges::of(*tab).decisions->empty());
    try {
        // The second attempt gives the opposite answer and has to throw. ADD_FAILURE records a
        // failure without throwing, so the catch below cannot hide it.
        runTask(decision->decide(tab, false));
        ADD_FAILURE() << "a second decision went through";
    } catch (const BrenloError& e) {
        EXPECT_EQ(e.message, WebsiteDecision::unavailableText);
    }
    ASSERT_TRUE(pageTurn(*tab));
    EXPECT_EQ(tab->title.get(), "answer:approve");
}

TEST_F(WebsiteBadgesPage, APageThatNavigatesAwayHearsItsRequestWithdrawn) {
    server.page("/ask", requestingPage);
    // The next page is held back, so the page being left still runs when the request goes.
    auto next = stall("/next", titled("next"));
    auto browser = window();
    auto tab = personal(browser);
    ASSERT_TRUE(open(*tab, server.url("/ask")));
    ASSERT_TRUE(runUntil([&] { return WebsiteBadges::of(*tab).decisions->size() == 1; }));
    auto decision = WebsiteBadges::of(*tab).decisions->front();
    run(*tab, "location.href = '/next'");
    // The list empties while "/next" is still held back, so leaving the page is enough to withdraw
    // the request; the next page need not arrive.
    ASSERT_TRUE(runUntil([&] { return WebsiteBadges::of(*tab).decisions->empty(); }));
    EXPECT_FALSE(decision->waiting());
    std::string withdrawn = std::string("error:") + WebsiteDecision::withdrawnText;
    // The title is read inside the old document, where the rejected promise writes it as "error:"
    // and the withdrawn text.
    EXPECT_TRUE(runUntil([&] { return run(*tab, "document.title") == withdrawn; }, 5000));
    // Releasing must come after the title check, since the new page replaces the document that
    // holds the answer.
    next->release();
    EXPECT_TRUE(settle(*tab));
}

TEST_F(WebsiteBadgesPage, TheWorkspaceFeedsItsCountAndRequestsOnlyFromItsOrigin) {
    std::string tokenA = newUUID(), tokenB = newUUID();
    server.page("/workspace", workspacePage(tokenA, tokenB));
    auto browser = window();

    // The foreign tab loads the same workspace page first and is checked last, so its report has
    // had the whole exchange of the other tab in which to arrive.
    auto elsewhere = personal(browser);
    ASSERT_TRUE(open(*elsewhere, otherOrigin("/workspace")));

    auto tab = personal(browser);
    ASSERT_TRUE(open(*tab, server.url("/workspace")));
    // The page reports 5 but lists two requests, which shows that the count is taken from the
    // report and not from the length of the list.
    ASSERT_TRUE(runUntil([&] { return WebsiteBadges::of(*tab).workspaceCount.get() == 5; }));
    // An ASSERT, because the elements 0 and 1 are read below.
    ASSERT_EQ(WebsiteBadges::of(*tab).decisions->size(), 2u);
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions.get()[0]->token, tokenA);
    // This page never calls setBadge, so the visible badge comes from the workspace count.
    EXPECT_EQ(WebsiteBadges::visibleBadge(*tab), 5);
    EXPECT_TRUE(WebsiteBadges::keepForBadges(*tab));

    // Deciding the second request, not the first, shows that the token picks the request and not
    // its place in the list.
    auto second = WebsiteBadges::of(*tab).decisions.get()[1];
    EXPECT_EQ(runTask(second->review(tab)), "Review of " + tokenB);
    runTask(second->decide(tab, false));
    // One entry only: the review before it was answered but not recorded as a decision.
    EXPECT_EQ(run(*tab, "decided.join()"), "deny:" + tokenB);
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions->size(), 1u);

    EXPECT_EQ(WebsiteBadges::of(*elsewhere).workspaceCount.get(), 0);
    EXPECT_TRUE(WebsiteBadges::of(*elsewhere).decisions->empty());
}

// The page announces a request but has no listener for 'brenlo-decision', so neither a review nor
// a decision can get an answer from it.
TEST_F(WebsiteBadgesPage, AWorkspaceWithoutItsFunctionFailsReviewAndDecision) {
    std::string token = newUUID();
    server.page("/bare",
                "<!DOCTYPE html><title>bare</title><script>addEventListener('load', () => "
                "document.dispatchEvent(new CustomEvent('brenlo-attention', {detail: JSON.stringify("
                "{count: 1, requests: [{token: '" +
                    token + "', title: 'Merge', id: 'a'}]})})));</script>");
    auto browser = window();
    auto tab = personal(browser);
    ASSERT_TRUE(open(*tab, server.url("/bare")));
    ASSERT_TRUE(runUntil([&] { return WebsiteBadges::of(*tab).decisions->size() == 1; }));
    // A workspace that defines no decision function of its own: none answers.
    auto decision = WebsiteBadges::of(*tab).decisions->front();
    // The function is deleted in the bridge's own script world; deleting it among the page's
    // globals would leave the bridge's copy in place.
    auto world = PageScripts::world(WebsiteBadges::worldSuffix);
    runTask(tab->scripts()->callString(tab->web.get(), "delete globalThis.BrenloDecision; return 'gone';", {}, world));
    // Review goes first and decide follows on the same handle; both must fail with the same text.
    // The list is checked only after both, so the test does not say which of them removed the
    // request.
    for (bool reviewing : {true, false}) {
        SCOPED_TRACE(reviewing ? "review" : "decide");
        try {
            if (reviewing)
                runTask(decision->review(tab));
            else
                runTask(decision->decide(tab, true));
            ADD_FAILURE() << "the request went through";
        } catch (const BrenloError& e) {
            EXPECT_EQ(e.message, WebsiteDecision::unavailableText);
        }
    }
    EXPECT_TRUE(WebsiteBadges::of(*tab).decisions->empty());
}

}  // namespace brenlo::testing
