/*
 * Exercises the model of a single window: its list of tabs, the current tab, and the panels, find
 * bar, focus request and message that go with them. Rules that depend on position, options or who
 * closes a tab are written as tables, where each row builds its own window and SCOPED_TRACE names
 * the row that failed. Changing the current tab has side effects, so several tests select first
 * and set the other state afterwards. Where the order of steps is itself the rule, observers write
 * into one list that is compared at the end.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/live/LiveCall.h"
#include "Brenlo/core/VoiceDraft.h"
#include "Brenlo/address/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/UUID.h"
#include "Brenlo/app/Composition.h"
#include "tests/core/SessionFixture.h"
#include "tests/support/TestServer.h"

using namespace brenlo;
using brenlo::testing::SessionTest;
using brenlo::testing::TestServer;

namespace {

// The session with every feature composed in, as the application has it.
class BrowserModel : public SessionTest {
protected:
    BrowserModel() { compose(session); }
};

TEST_F(BrowserModel, StartsWithOneBlankPersonalStartPageTab) {
    auto browser = Browser::create(session);
    ASSERT_EQ(browser->tabs.get().size(), 1u);
    auto tab = browser->tabs.get().front();
    EXPECT_EQ(browser->current().get(), tab);
    EXPECT_FALSE(tab->agent);
    EXPECT_EQ(tab->title.get(), "Start Page");
    EXPECT_EQ(tab->url.get(), "");
    EXPECT_FALSE(tab->web.get());
    // The links back to the window are weak pointers, on the tab and on the Live control alike, so
    // neither keeps its window alive. lock() must be compared with the window to show that the
    // link is set.
    EXPECT_EQ(tab->browser.lock(), browser);
    EXPECT_EQ(browser->live->control.browser.lock(), browser);
    EXPECT_TRUE(isUUID(browser->id));
    EXPECT_TRUE(isUUID(tab->id));
    EXPECT_NE(browser->id, tab->id);
}

TEST_F(BrowserModel, AgentsPanelStartsFromTheSidebarOption) {
    options([](Options& o) { o.sidebar = true; });
    // The option gives only the starting value of a new window, so each check creates another one
    // after changing it.
    EXPECT_TRUE(Browser::create(session)->showAgents.get());
    options([](Options& o) { o.sidebar = false; });
    EXPECT_FALSE(Browser::create(session)->showAgents.get());
}

// Which tab is selected after closing one of [A, B, C].
TEST_F(BrowserModel, ClosingATabSelectsTheRightNeighbour) {
    struct Case {
        const char* name;
        size_t selected;
        size_t closed;
        size_t expectedSelection;  // index into the original [A, B, C]
    };
    // The outcome is the tab that now stands at the closed index, or the last one if there is
    // none. Closing B at index 1 leaves [A, C], where index 1 is C; closing C at index 2 leaves
    // [A, B], so B is taken. In the last row A goes and C slides from index 2 to 1, and the
    // selection follows the tab, not the index.
    const Case cases[] = {
        {"selected middle selects the next", 1, 1, 2},
        {"selected last selects the new last", 2, 2, 1},
        {"selected first selects the next", 0, 0, 1},
        {"unselected keeps the selection", 0, 2, 0},
        {"unselected before the selection keeps it", 2, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto browser = withTabs(3);
        // The copy keeps the indices of the case valid after the list shrinks, and keeps the
        // closed tab alive so that its link to the window can still be examined.
        auto original = browser->tabs.get();
        browser->setCurrent(original[c.selected]);
        browser->close(original[c.closed], ClosedBy::user);
        EXPECT_EQ(browser->tabs.get().size(), 2u);
        EXPECT_EQ(browser->current().get(), original[c.expectedSelection]);
        EXPECT_TRUE(original[c.closed]->browser.expired());
    }
}

TEST_F(BrowserModel, ClosingATabOfAnotherWindowDoesNothing) {
    auto one = withTabs(2);
    auto other = withTabs(2);
    auto stranger = other->tabs.get().front();
    // close acts only on tabs in the window's own list. The other window is checked too, because
    // passing the request on to it would be just as wrong.
    one->close(stranger, ClosedBy::user);
    EXPECT_EQ(one->tabs.get().size(), 2u);
    EXPECT_EQ(other->tabs.get().size(), 2u);
    EXPECT_EQ(stranger->browser.lock(), other);
}

// Without a bound window (or with the option off, or closed by an agent, a page or the quit
// drain) the last tab gives way to a fresh blank personal tab and the window stays.
TEST_F(BrowserModel, ClosingTheLastTabWithoutClosingTheWindowLeavesABlankTab) {
    struct Case {
        const char* name;
        bool closeLast;
        bool userInitiated;
        bool agentTab;
    };
    const Case cases[] = {
        {"user, option off", false, true, false},
        {"agent close, option on", true, false, false},
        {"agent tab closed by the drain", true, false, true},
        {"user, option on, no window bound", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options([&](Options& o) { o.closeLast = c.closeLast; });
        auto browser = Browser::create(session);
        auto only = c.agentTab ? browser->newTab(std::nullopt, TabKind::agent, Select::yes) : browser->current().get();
        // A window starts with a personal tab, so this row adds an agent tab and then closes the
        // personal one at the front. That leaves the agent tab as the last one, which the row
        // needs.
        if (c.agentTab) browser->close(browser->tabs.get().front(), ClosedBy::program);
        ASSERT_EQ(browser->tabs.get().size(), 1u);
        browser->close(only, c.userInitiated ? ClosedBy::user : ClosedBy::program);
        ASSERT_EQ(browser->tabs.get().size(), 1u);
        auto replacement = browser->tabs.get().front();
        // The count is 1 before and after, so only identity shows the exchange. The variable still
        // holds the old tab, which means the new one cannot have been given the same address.
        EXPECT_NE(replacement, only);
        EXPECT_EQ(browser->current().get(), replacement);
        EXPECT_FALSE(replacement->agent);
        EXPECT_EQ(replacement->title.get(), "Start Page");
        EXPECT_FALSE(browser->closed());
    }
}

TEST_F(BrowserModel, NewTabsGoAfterTheCurrentTabOrAtTheEnd) {
    struct Case {
        bool adjacent;
        size_t selected;
        size_t expectedIndex;
    };
    // With three tabs, an adjacent tab goes to the selected index plus one: 1 gives 2, 0 gives 1,
    // and 2 gives 3, which is also the end. Without the option the index is 3 whatever is
    // selected.
    const Case cases[] = {{true, 1, 2}, {false, 1, 3}, {true, 2, 3}, {true, 0, 1}, {false, 0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "adjacent " << c.adjacent << " selected " << c.selected);
        options([&](Options& o) { o.adjacentTabs = c.adjacent; });
        auto browser = withTabs(3);
        auto before = browser->current().get();
        browser->setCurrent(browser->tabs.get()[c.selected]);
        auto selected = browser->current().get();
        auto tab = browser->newTab(std::nullopt, TabKind::personal, Select::no);
        EXPECT_EQ(indexOf(*browser, tab), c.expectedIndex);
        EXPECT_EQ(browser->current().get(), selected) << "an unselected new tab leaves the selection";
        EXPECT_EQ(tab->browser.lock(), browser);
        (void)before;
    }
}

TEST_F(BrowserModel, NewTabWithAnAddressIsSelectedBeforeItLoads) {
    auto browser = Browser::create(session);
    std::vector<std::string> seen;
    // The observer reads the address at the moment the selection changes, so an address after the
    // colon would mean that loading had begun first.
    browser->current().observe([&] { seen.push_back("current:" + browser->current().get()->url.get()); });
    TestServer server;
    auto tab = browser->newTab(server.url("/page"), TabKind::agent, Select::yes);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front(), "current:") << "selected while still blank";
    EXPECT_EQ(tab->url.get(), server.url("/page"));
    // Nothing here waits for the page, so the title is still the host taken from the address.
    EXPECT_EQ(tab->title.get(), "127.0.0.1");
    EXPECT_TRUE(tab->agent);
}

TEST_F(BrowserModel, CycleWrapsAroundBothEnds) {
    struct Case {
        size_t count;
        size_t from;
        int offset;
        size_t expected;
    };
    // The target is the start plus the offset, wrapped at the tab count: from 2 by +1 gives 3,
    // which becomes 0, and from 0 by -1 becomes 2. The second needs care, since -1 % 3 is -1 in
    // C++. A single tab wraps onto itself in both directions.
    const Case cases[] = {{3, 2, +1, 0}, {3, 0, -1, 2}, {3, 1, +1, 2}, {3, 1, -1, 0}, {1, 0, +1, 0}, {1, 0, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " tabs from " << c.from << " by " << c.offset);
        auto browser = withTabs(c.count);
        browser->setCurrent(browser->tabs.get()[c.from]);
        // The bar is shown only after the start tab is set, because that selection may itself be a
        // change and would hide it again.
        browser->showFind = true;
        browser->cycle(c.offset);
        EXPECT_EQ(browser->current().get(), browser->tabs.get()[c.expected]);
        EXPECT_EQ(browser->showFind.get(), c.count == 1) << "only a real change hides the find bar";
    }
}

// The steps of a change of the current tab run with the old tab still current, before the new
// one is stored.
TEST_F(BrowserModel, ChangingTheCurrentTabClearsFocusRequestAndFindBarFirst) {
    auto browser = withTabs(2);
    auto first = browser->tabs.get()[0];
    // The second tab is the current one at this point, so selecting the first is a real change,
    // and the observers can tell old from new by comparing with second.
    auto second = browser->tabs.get()[1];
    browser->addressFocusRequest = newUUID();
    browser->showFind = true;
    std::vector<std::string> order;
    browser->addressFocusRequest.observe([&] {
        order.push_back(std::string("focus cleared, current is ") + (browser->current().get() == second ? "old" : "new"));
    });
    browser->showFind.observe([&] {
        order.push_back(std::string("find hidden, current is ") + (browser->current().get() == second ? "old" : "new"));
    });
    browser->current().observe([&] { order.push_back("current stored"); });
    browser->setCurrent(first);
    EXPECT_EQ(order, (std::vector<std::string>{"focus cleared, current is old", "find hidden, current is old", "current stored"}));
    EXPECT_FALSE(browser->addressFocusRequest.get());
    EXPECT_FALSE(browser->showFind.get());

    order.clear();
    browser->showFind = true;
    // Showing the find bar notifies its observer too, so the list is emptied again; otherwise that
    // entry would be taken for an effect of setCurrent.
    order.clear();
    browser->setCurrent(first);
    EXPECT_TRUE(order.empty()) << "selecting the current tab again changes nothing";
    EXPECT_TRUE(browser->showFind.get());
}

TEST_F(BrowserModel, NewPersonalTabAsksForFocusAfterSelecting) {
    auto browser = Browser::create(session);
    browser->newPersonalTab();
    EXPECT_EQ(browser->tabs.get().size(), 2u);
    EXPECT_EQ(browser->current().get(), browser->tabs.get().back());
    // The request is an optional id, empty when nobody asks for focus. It has to be set after the
    // selection, since a change of the current tab clears it.
    ASSERT_TRUE(browser->addressFocusRequest.get());
    EXPECT_TRUE(isUUID(*browser->addressFocusRequest.get()));
    EXPECT_EQ(browser->current().get()->url.get(), "");
}

TEST_F(BrowserModel, NewPersonalTabLoadsTheHomePageWhenAsked) {
    options([](Options& o) {
        o.tabHome = true;
        o.homepage = "example.org";
    });
    auto browser = Browser::create(session);
    browser->newPersonalTab();
    EXPECT_EQ(browser->current().get()->url.get(), "https://example.org/") << "as the web view reports it";
    EXPECT_TRUE(browser->addressFocusRequest.get()) << "the address field takes focus also when the home page loads";
}

TEST_F(BrowserModel, MovesAreRefusedUnlessTheTabCanLeave) {
    struct Case {
        const char* name;
        size_t sourceTabs;
        bool busy;
        bool targetIsSource;
        bool targetAgentTab;
        bool targetTwoTabs;
        bool expected;
    };
    // A move needs a tab that is not busy, a source that keeps at least one other tab, and a
    // different window as target that holds just one tab, not an agent's. The refused rows go
    // through these conditions.
    const Case cases[] = {
        {"ordinary move", 2, false, false, false, false, true},
        {"only tab of its window", 1, false, false, false, false, false},
        {"busy with an agent action", 2, true, false, false, false, false},
        {"into the same window", 2, false, true, false, false, false},
        {"target holds an agent tab", 2, false, false, true, false, false},
        {"target holds two tabs", 2, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = withTabs(c.sourceTabs);
        auto tab = source->current().get();
        tab->busy = c.busy;
        auto target = Browser::create(session);
        if (c.targetAgentTab) {
            target->newTab(std::nullopt, TabKind::agent, Select::yes);
            // Without the personal tab the target holds exactly one tab, so the refusal comes from
            // the kind of that tab and not from the count.
            target->close(target->tabs.get().front(), ClosedBy::program);
        }
        if (c.targetTwoTabs) target->newTab(std::nullopt, TabKind::personal, Select::yes);
        auto targetBefore = target->tabs.get();
        Browser& destination = c.targetIsSource ? *source : *target;
        bool moved = source->transfer(tab, destination);
        EXPECT_EQ(moved, c.expected);
        if (moved) {
            // The moved tab replaces the blank one that the target started with; it is not placed
            // beside it.
            EXPECT_EQ(target->tabs.get(), std::vector<Browser::TabRef>{tab});
            EXPECT_EQ(target->current().get(), tab);
            EXPECT_EQ(tab->browser.lock(), target);
            EXPECT_EQ(source->tabs.get().size(), c.sourceTabs - 1);
            EXPECT_NE(source->current().get(), tab);
        } else {
            EXPECT_EQ(source->tabs.get().size(), c.sourceTabs);
            // A refusal must leave both windows as they were, so the whole list is compared and
            // not only its size.
            EXPECT_EQ(target->tabs.get(), targetBefore);
            EXPECT_EQ(tab->browser.lock(), source);
        }
    }
}

TEST_F(BrowserModel, ToggleBookmarkAddsOnceAndRemovesEveryCopy) {
    auto browser = Browser::create(session);
    auto tab = browser->current().get();
    auto before = session.bookmarks().get();
    browser->toggleBookmark();
    EXPECT_EQ(session.bookmarks().get(), before) << "a blank tab has nothing to bookmark";

    TestServer server;
    const std::string page = server.url("/a");
    tab->load(page);
    // The two entries share the address and differ in title, so removal goes by address alone. The
    // list grows from the defaults by two, one toggle takes both away, and the next toggle adds a
    // single entry at the end.
    auto twice = before;
    twice.push_back({"one", page, std::nullopt});
    twice.push_back({"two", page, std::nullopt});
    session.setBookmarks(twice);
    browser->toggleBookmark();
    EXPECT_EQ(session.bookmarks().get(), before);

    browser->toggleBookmark();
    ASSERT_EQ(session.bookmarks().get().size(), before.size() + 1);
    // The new bookmark takes the tab's present title, here the host, and has no icon.
    EXPECT_EQ(session.bookmarks().get().back(), (Bookmark{"127.0.0.1", page, std::nullopt}));
}

TEST_F(BrowserModel, LiveAndAgentsPanelsAreNeverBothShown) {
    auto browser = Browser::create(session);
    browser->showAgents = true;
    browser->voice->text = std::string("keep me");
    browser->toggleLive();
    EXPECT_TRUE(browser->showLive.get());
    EXPECT_FALSE(browser->showAgents.get());
    EXPECT_EQ(browser->voice->text.get(), "keep me") << "opening Live ends dictation but keeps the text";

    browser->toggleAgents();
    EXPECT_FALSE(browser->showLive.get());
    EXPECT_TRUE(browser->showAgents.get());

    browser->toggleAgents();
    EXPECT_FALSE(browser->showAgents.get());
    // Two toggles lead back to the starting state. Live is hidden at the end only because closing
    // the agents panel did not bring it back.
    browser->toggleLive();
    browser->toggleLive();
    EXPECT_FALSE(browser->showLive.get());
}

TEST_F(BrowserModel, PlaygroundOpensInAnAgentTabWithTheAgentsPanel) {
    const Bookmark playground{"Playground", std::string(Address::playground), std::nullopt};
    auto browser = Browser::create(session);
    browser->openBookmark(playground, false);
    // The blank personal tab is left alone and an agent tab is added beside it, unlike
    // openExternal, which fills a blank personal tab.
    ASSERT_EQ(browser->tabs.get().size(), 2u);
    auto agentTab = browser->current().get();
    EXPECT_TRUE(agentTab->agent);
    EXPECT_TRUE(browser->showAgents.get());
    EXPECT_EQ(agentTab->url.get(), "brenlo://playground");
    EXPECT_EQ(agentTab->title.get(), "Agent Playground");
}

TEST_F(BrowserModel, ExternalLinksFillABlankTabOrOpenANewOne) {
    auto browser = Browser::create(session);
    auto blank = browser->current().get();
    // These two are refused for different reasons: the first has another scheme than HTTP or
    // HTTPS, the second carries a user name and password.
    browser->openExternal("ftp://example.com/file");
    browser->openExternal("https://user:pw@example.com/");
    EXPECT_EQ(browser->tabs.get().size(), 1u);
    EXPECT_EQ(blank->url.get(), "") << "only plain web addresses are taken";

    TestServer server;
    browser->openExternal(server.url("/first"));
    EXPECT_EQ(browser->tabs.get().size(), 1u);
    EXPECT_EQ(blank->url.get(), server.url("/first"));

    // This tab is blank and current as well, but it belongs to an agent, so the link must not fill
    // it and a third, personal tab opens.
    auto agentTab = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    browser->openExternal(server.url("/second"));
    ASSERT_EQ(browser->tabs.get().size(), 3u);
    EXPECT_NE(browser->current().get(), agentTab);
    EXPECT_FALSE(browser->current().get()->agent);
    EXPECT_EQ(browser->current().get()->url.get(), server.url("/second"));
}

TEST_F(BrowserModel, TypedTextThatIsNeitherAddressNorSearchShowsTheAlert) {
    auto browser = Browser::create(session);
    // Spaces alone leave nothing to look up or open, so the window reports it through message and
    // the current tab does not navigate.
    browser->go("   ");
    EXPECT_EQ(browser->message.get(), std::optional<std::string>("Enter a search or an HTTP or HTTPS address."));
    EXPECT_EQ(browser->current().get()->url.get(), "");
}

TEST_F(BrowserModel, DisposeEmptiesDictationAndReleasesEveryTab) {
    auto browser = withTabs(2);
    browser->voice->text = std::string("draft");
    browser->voice->recipient = std::string("agent-1");
    auto tabs = browser->tabs.get();
    browser->dispose();
    EXPECT_EQ(browser->voice->text.get(), "");
    EXPECT_EQ(browser->voice->recipient.get(), "");
    EXPECT_EQ(browser->tabs.get(), tabs) << "the tab list itself is left as it was";
    // The window is still held by the local variable here, so an expired link shows that dispose
    // cleared it, not that the window is gone.
    for (const auto& tab : tabs) EXPECT_TRUE(tab->browser.expired());
}

}  // namespace
