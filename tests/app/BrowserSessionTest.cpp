/*
 * Checks the session that windows share: which window is active, how a tab waits under a ticket
 * for a new window, and what happens to claims, agent storage and drafts when tabs or windows
 * close or agent access goes off. The window tests call the fixture's registered(), sometimes with
 * a ticket, act on the session and read its observable values back with get(). The order of these
 * calls matters, because registering a window also makes it active. The tests at the end need no
 * session and cover bookmark decoding, color conversion and resource lookup.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/live/LiveCall.h"
#include "Brenlo/core/VoiceDraft.h"
#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Color.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/UUID.h"
#include "Brenlo/app/Composition.h"
#include "tests/core/SessionFixture.h"
#include "tests/support/TestServer.h"

using namespace brenlo;
using brenlo::testing::SessionTest;
using brenlo::testing::TestServer;

namespace {

// The session with every feature composed in, as the application has it.
class Session : public SessionTest {
protected:
    // GoogleTest builds a new fixture object for each test, so compose runs before the body
    // registers its first window. The bodies rely on that when they go through session.agents.
    Session() { compose(session); }
};

TEST_F(Session, TheApplicationsSessionIsOneInstanceWithEveryFeature) {
    BrowserSession& shared = BrowserSession::shared();
    EXPECT_EQ(&BrowserSession::shared(), &shared);
    EXPECT_NE(&shared, &session);
    EXPECT_TRUE(shared.agents && shared.approvals && shared.updates);
    // The comparison covers order as well as content, so a feature that is added, dropped or
    // composed in another place changes the result.
    EXPECT_EQ(shared.tabFeatures.names(),
              (std::vector<std::string>{"live", "siteIcons", "websiteBadges", "passwords", "window", "pointer", "pageTools"}));
    EXPECT_EQ(shared.windowFeatures.names(), (std::vector<std::string>{"live", "passwords", "agents"}));
}

TEST_F(Session, RegistryFollowsAttachActivateAndRemove) {
    auto a = registered();
    auto b = registered();
    auto c = registered();
    EXPECT_EQ(session.windows.get(), (std::vector<std::shared_ptr<Browser>>{a, b, c}));
    EXPECT_EQ(session.active.get(), c.get()) << "attaching activates";

    // Closing the active window among three: the window attached last among the others becomes
    // active, even though `a` was used more recently.
    session.activate(*a);
    session.activate(*b);
    // The command window is kept apart from the active one and has no fallback: once b closes,
    // active moves on to c, but commandWindow is null.
    b->becomeKey();
    EXPECT_EQ(session.commandWindow.get(), b.get());
    b->willClose();
    EXPECT_EQ(session.windows.get(), (std::vector<std::shared_ptr<Browser>>{a, c}));
    EXPECT_EQ(session.active.get(), c.get());
    EXPECT_EQ(session.commandWindow.get(), nullptr);
    EXPECT_TRUE(b->closed());

    // Closing a window that is not active keeps the active one.
    a->willClose();
    EXPECT_EQ(session.active.get(), c.get());
    a->willClose();
    EXPECT_EQ(session.windows.get().size(), 1u) << "a second close is ignored";

    // Access is switched on while c is still open, so that closing c is the step that turns it
    // off.
    session.enabled = true;
    c->willClose();
    EXPECT_TRUE(session.windows.get().empty());
    EXPECT_EQ(session.active.get(), nullptr);
    EXPECT_FALSE(session.enabled.get()) << "closing the last window switches agent access off";
}

TEST_F(Session, ActivatingAnotherWindowEndsTheOldWindowsDictation) {
    auto a = registered();
    auto b = registered();
    session.activate(*a);
    a->voice->begin();
    // Dictation has to be running before the switch; from an idle start the last check would pass
    // without showing anything.
    ASSERT_EQ(a->voice->phase.get(), VoiceDraft::Phase::preparing);
    session.activate(*a);
    EXPECT_EQ(a->voice->phase.get(), VoiceDraft::Phase::preparing) << "activating the active window changes nothing";
    session.activate(*b);
    EXPECT_EQ(a->voice->phase.get(), VoiceDraft::Phase::idle);
}

TEST_F(Session, TicketsHandTheWaitingTabToTheNewWindow) {
    std::vector<std::optional<std::string>> opened;
    // The session only hands out a ticket here and opens nothing itself. The test plays the part
    // of the new window later by passing the ticket to registered().
    session.openWindow = [&](const std::optional<std::string>& ticket) { opened.push_back(ticket); };

    auto source = registered();
    auto only = source->current().get();
    session.moveToWindow(only);
    EXPECT_TRUE(opened.empty()) << "the only tab of a window is refused before any window opens";
    EXPECT_TRUE(session.transfers.empty());

    // A page of the local server, which the tab starts to load.
    TestServer server;
    auto moving = source->newTab(server.url("/"), TabKind::personal, Select::yes);
    session.moveToWindow(moving);
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(opened.front());
    std::string ticket = *opened.front();
    EXPECT_TRUE(isUUID(ticket));
    // The entry maps the ticket to the tab's id, not to the tab, so the tab has to be looked up
    // again when the new window binds. What is true of it may have changed by then.
    EXPECT_EQ(session.transfers.at(ticket), moving->id);
    EXPECT_EQ(moving->browser.lock(), source) << "the tab stays until the new window binds";

    // Binding uses up the entry and puts the moved tab in place of the window's own blank one, so
    // target ends with one tab and not two.
    auto target = registered(ticket);
    EXPECT_TRUE(session.transfers.empty());
    EXPECT_EQ(target->tabs.get(), std::vector<Browser::TabRef>{moving});
    EXPECT_EQ(source->tabs.get(), std::vector<Browser::TabRef>{only});
    EXPECT_EQ(moving->browser.lock(), target);
}

TEST_F(Session, ARefusedOrStaleMoveIsConsumedAndTheWindowStaysBlank) {
    options([](Options& o) {
        o.windowHome = true;
        o.homepage = "https://home.example/";
    });
    struct Case {
        const char* name;
        bool busy;
        bool sourceClosed;
    };
    const Case cases[] = {{"tab became busy", true, false}, {"source window closed", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.openWindow = [](const std::optional<std::string>&) {};
        auto source = registered();
        auto moving = source->newTab(std::nullopt, TabKind::personal, Select::yes);
        session.moveToWindow(moving);
        // The next line dereferences begin(), which is valid only when there is an entry, hence
        // ASSERT and not EXPECT.
        ASSERT_EQ(session.transfers.size(), 1u);
        std::string ticket = session.transfers.begin()->first;
        // The obstacle arises after the ticket was handed out, so the rows test the check made at
        // binding and not the one made when the move is asked for.
        moving->busy = c.busy;
        if (c.sourceClosed) source->willClose();
        auto target = registered(ticket);
        EXPECT_TRUE(session.transfers.empty()) << "the entry is consumed whatever follows";
        ASSERT_EQ(target->tabs.get().size(), 1u);
        EXPECT_NE(target->tabs.get().front(), moving);
        // A ticket whose move fails does not hold the home page back, unlike the ticket of a
        // window that an agent asked for.
        EXPECT_EQ(target->current().get()->url.get(), "https://home.example/") << "an ordinary new window";
        // The next case starts without these windows.
        source->willClose();
        target->willClose();
    }
}

TEST_F(Session, HomePageOnlyForOrdinaryNewWindows) {
    struct Case {
        const char* name;
        bool windowHome;
        std::string homepage;
        bool requestedByAgent;
        std::string expectedURL;
    };
    const Case cases[] = {
        {"option on", true, "example.org", false, "https://example.org/"},
        {"option off", false, "example.org", false, ""},
        {"no usable home page", true, "two words", false, ""},
        {"window an agent asked for", true, "example.org", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options([&](Options& o) {
            o.windowHome = c.windowHome;
            o.homepage = c.homepage;
        });
        std::optional<std::string> ticket;
        // An agent's window is recognized by its ticket being in session.requested, so the ticket
        // must be inserted before the window registers. Binding leaves it there, while an entry in
        // transfers is used up.
        if (c.requestedByAgent) {
            ticket = newUUID();
            session.requested.insert(*ticket);
        }
        auto window = registered(ticket);
        EXPECT_EQ(window->current().get()->url.get(), c.expectedURL);
        if (ticket) {
            EXPECT_TRUE(session.requested.count(*ticket)) << "left for the agent dispatcher";
        }
    }
}

TEST_F(Session, AgentTabsInWindowThenTabOrder) {
    auto a = registered();
    auto b = registered();
    // The second window gets its agent tab first, so creation order would give b1, a1, a2. Window
    // order, then tab order, gives a1, a2, b1, and the personal tab between a1 and a2 is left out.
    auto b1 = b->newTab(std::nullopt, TabKind::agent, Select::no);
    auto a1 = a->newTab(std::nullopt, TabKind::agent, Select::no);
    a->newTab(std::nullopt, TabKind::personal, Select::no);
    auto a2 = a->newTab(std::nullopt, TabKind::agent, Select::no);
    EXPECT_EQ(session.agentTabs(), (std::vector<Browser::TabRef>{a1, a2, b1}));
}

TEST_F(Session, ClosingTabsAndWindowsReleasesTheirClaims) {
    Peer peer("peer-1", "Builder");
    auto window = registered();
    auto kept = window->newTab(std::nullopt, TabKind::agent, Select::no);
    auto closed = window->newTab(std::nullopt, TabKind::agent, Select::no);
    auto other = registered();
    auto elsewhere = other->current().get();
    // One peer claims all three tabs, so only the tab ids tell the claims apart. Closing a tab or
    // a window must release just the ids it held; elsewhere sits in the other window and keeps its
    // claim throughout.
    for (const auto& tab : {kept, closed, elsewhere}) session.agents->team.claim(tab->id, peer);
    window->close(closed, ClosedBy::program);
    EXPECT_FALSE(session.agents->team.owner(closed->id));
    EXPECT_TRUE(session.agents->team.owner(kept->id));
    window->willClose();
    EXPECT_FALSE(session.agents->team.owner(kept->id)) << "a closing window releases the claims on its tabs";
    EXPECT_TRUE(session.agents->team.owner(elsewhere->id));
}

TEST_F(Session, AgentStorageIsResetOnlyWhenNoAgentTabIsLeft) {
    auto window = registered();
    auto agentTab = window->newTab(std::nullopt, TabKind::agent, Select::yes);
    session.agents->storage.active = true;
    session.agents->releaseUnusedStorage();
    EXPECT_TRUE(session.agents->storage.active.get()) << "an agent tab still uses the store";
    // Closing the last agent tab is enough to reset the storage; releaseUnusedStorage is not
    // called a second time here.
    window->close(agentTab, ClosedBy::program);
    EXPECT_FALSE(session.agents->storage.active.get());
}

TEST_F(Session, SwitchingAccessOffRenewsTheGenerationAndEmptiesDrafts) {
    auto window = registered();
    Peer peer("peer-1", "Builder");
    session.agents->team.claim(window->current().get()->id, peer);
    session.agents->inbox.send("hello agent", peer);
    ASSERT_EQ(session.agents->team.leases().size(), 1u);
    ASSERT_EQ(session.agents->inbox.messages().size(), 1u);
    window->voice->text = std::string("hello");
    window->voice->recipient = std::string("peer");
    session.enabled = true;
    // This is a copy, since a reference into the observable would change along with it and the
    // comparison below would mean nothing.
    std::string before = session.generation.get();
    session.agents->setAccess(false);
    EXPECT_FALSE(session.enabled.get());
    EXPECT_NE(session.generation.get(), before);
    EXPECT_TRUE(isUUID(session.generation.get()));
    EXPECT_EQ(window->voice->text.get(), "");
    EXPECT_EQ(window->voice->recipient.get(), "");
    EXPECT_TRUE(session.agents->team.leases().empty());
    EXPECT_TRUE(session.agents->inbox.messages().empty());
    std::string again = session.generation.get();
    // Access is already off at this point, yet the generation changes again: setAccess(false) does
    // not stop early when the value stays the same.
    session.agents->setAccess(false);
    EXPECT_NE(session.generation.get(), again);
}

TEST_F(Session, BookmarksStartWithTheDefaultsAndAreStoredOnEveryAssignment) {
    // The reference points into the session's own value, so it is read only before setBookmarks
    // replaces the list.
    auto& list = session.bookmarks().get();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].title, "Playground");
    EXPECT_EQ(list[0].url, "brenlo://playground");
    EXPECT_EQ(list[1].title, "GitHub");
    EXPECT_EQ(list[2].title, "Wikipedia");
    EXPECT_EQ(list[3].title, "Hacker News");

    int notified = 0;
    session.bookmarks().observe([&] { ++notified; });
    // The first icon byte is not valid UTF-8, so the icon cannot go into JSON as it stands. It is
    // stored as text and must come back byte for byte.
    std::vector<Bookmark> icons{{"Icon", "https://a.example/", std::string("\x89PNG\r\n", 6)}, {"Plain", "https://b.example/", std::nullopt}};
    session.setBookmarks(icons);
    session.setBookmarks(icons);
    EXPECT_EQ(notified, 2) << "every assignment notifies";
    // A second Defaults on the same file sees only what reached the disk, so the checks below do
    // not pass on values held in memory.
    Defaults reread(fresh.defaults.file());
    auto stored = reread.value("bookmarks");
    ASSERT_TRUE(stored);
    EXPECT_EQ(Bookmark::listFromJSON(*stored), std::optional<std::vector<Bookmark>>(icons));
    EXPECT_FALSE((*stored)[1].contains("iconPNG")) << "a bookmark without icon has no iconPNG key";
    EXPECT_TRUE((*stored)[0]["iconPNG"].is_string());
}

TEST(Bookmarks, DecodingNeedsTitleAndURLAndAcceptsAMissingOrNullIcon) {
    using nlohmann::json;
    EXPECT_TRUE(Bookmark::listFromJSON(json::array()));
    // An empty list is a valid result and differs from nullopt, which stands for JSON that cannot
    // be decoded.
    EXPECT_TRUE(Bookmark::listFromJSON(json::array()).value().empty()) << "a stored empty list stays empty";
    EXPECT_TRUE(Bookmark::fromJSON({{"title", "t"}, {"url", "u"}, {"iconPNG", nullptr}}));
    EXPECT_FALSE(Bookmark::fromJSON({{"url", "u"}}));
    EXPECT_FALSE(Bookmark::fromJSON({{"title", "t"}, {"url", 3}}));
    // An icon that is present but does not decode rejects the whole bookmark; it is not dropped
    // the way a null one is.
    EXPECT_FALSE(Bookmark::fromJSON({{"title", "t"}, {"url", "u"}, {"iconPNG", "not base64!"}}));
    // One bad element, here the number 5, fails the whole list instead of being skipped.
    EXPECT_FALSE(Bookmark::listFromJSON(json::array({{{"title", "t"}, {"url", "u"}}, 5})));
    EXPECT_FALSE(Bookmark::listFromJSON(json::object()));
}

TEST(Helpers, ColorFromAnInteger) {
    // Red comes from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0x1D is 29, 0x25 is
    // 37 and 0x2E is 46, each divided by 255. The integer carries no opacity, so that is 1.
    Color color(0x1D252E);
    EXPECT_DOUBLE_EQ(color.red, 29 / 255.0);
    EXPECT_DOUBLE_EQ(color.green, 37 / 255.0);
    EXPECT_DOUBLE_EQ(color.blue, 46 / 255.0);
    EXPECT_DOUBLE_EQ(color.opacity, 1.0);
}

TEST(Helpers, ResourceTextIsEmptyForMissingNames) {
    EXPECT_FALSE(Resources::text("style.css").empty());
    EXPECT_EQ(Resources::text("Missing.js"), "");
    // A name that climbs to the parent folder is answered like a missing one, with empty text and
    // no exception.
    EXPECT_EQ(Resources::text("../style.css"), "");
}

}  // namespace
