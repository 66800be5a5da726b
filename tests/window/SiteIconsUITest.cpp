// Site icons in a real window: a page's icon from the local server on its tab in the strip,
// kept with the bookmark of its site and shown by that bookmark's start-page tile and
// Bookmarks-menu row; an agent tab of the same site with the agent mark; icons that fail the
// check nowhere; and the symbols and tile letters back with site icons off.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/FaviconCache.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/widgets/Symbols.h"
#include "Brenlo/window/AddBookmark.h"
#include "Brenlo/window/BrowserWindow.h"
#include "Brenlo/window/NavigationBar.h"
#include "Brenlo/window/Shortcut.h"
#include "Brenlo/window/SiteIcon.h"
#include "Brenlo/window/StartPage.h"
#include "Brenlo/window/TabStrip.h"
#include "Brenlo/window/TabStripItem.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"
#include "tests/support/TestImages.h"
#include "tests/support/UserInput.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

// Walks the widget tree depth first, parents before children, and appends each widget of type T,
// the root included. Results are therefore in tree order, and existing entries of `out` are kept.
template <typename T>
void collect(Gtk::Widget& root, std::vector<T*>& out) {
    if (auto* found = dynamic_cast<T*>(&root)) out.push_back(found);
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) collect(*child, out);
}

// The first match in tree order, or null when the tree holds none.
template <typename T>
T* first(Gtk::Widget& root) {
    std::vector<T*> all;
    collect(root, all);
    return all.empty() ? nullptr : all.front();
}

// An orange square with a white bar: plain to see in a screenshot.
std::string siteIcon() {
    // The painter is asked for a colour per pixel. A margin of 4 pixels stays transparent, and the
    // bar covers x from 12 to 51 and y from 26 to 37, 40 by 12 pixels.
    return pngImage(64, 64, [](int x, int y) {
        bool bar = y >= 26 && y < 38 && x >= 12 && x < 52;
        bool inside = x >= 4 && x < 60 && y >= 4 && y < 60;
        if (!inside) return Pixel{0, 0, 0, 0};
        return bar ? Pixel{255, 255, 255, 255} : Pixel{0xF0, 0x6A, 0x1C, 255};
    });
}

// Gives each test a new session, a local server with one page and its icon, and a presented window
// whose browser the tests steer.
class SiteIconsWindowTest : public GtkTest {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(usePrivateDisplay());
        GtkTest::SetUpTestSuite();
    }

    brenlo::testing::ComposedSession fresh;
    // Refers into `fresh`, which must stay declared before it.
    BrowserSession& session = fresh.session;
    TestServer server;
    std::unique_ptr<BrowserWindow> window;
    std::shared_ptr<Browser> browser;

    void SetUp() override {
        // The page and its icon are registered before the window exists, so that a load finds
        // both.
        server.page("/site",
                    "<!DOCTYPE html><html><head><title>Fixture Site</title>"
                    "<link rel=\"icon\" href=\"/icon.png\"></head><body><h1>Fixture</h1></body></html>");
        server.page("/icon.png", siteIcon(), "image/png");
        window = std::make_unique<BrowserWindow>(session, std::nullopt, [](const std::optional<std::string>&) {});
        // Closing hides the window instead of destroying it, which leaves its lifetime to the
        // unique_ptr.
        window->set_hide_on_close(true);
        window->set_default_size(1100, 700);
        window->present();
        browser = window->browser();
        ASSERT_TRUE(runUntil([&] { return browser->window() != nullptr && window->get_mapped(); }));
    }
    void TearDown() override {
        // Gives up the test's share in the browser first, then destroys the window, then lets the
        // main loop run until the session lists no windows. The wait is bounded, and its result is
        // not checked.
        browser.reset();
        window.reset();
        runUntil([&] { return session.windows.get().empty(); }, 2000);
    }

    TabStripItem* item(const std::shared_ptr<Tab>& tab) { return first<TabStrip>(*window)->item(tab->id); }
    // Searches the window anew on each call, because the start page may replace its tiles. A tile
    // without a bookmark is passed over, and null means that no tile has exactly this address.
    Shortcut* tile(const std::string& url) {
        std::vector<Shortcut*> tiles;
        collect(*window, tiles);
        for (auto* shortcut : tiles)
            if (shortcut->item() && shortcut->item()->url == url) return shortcut;
        return nullptr;
    }
    // What each row of the Bookmarks menu shows: "own" for a site icon, else the symbol's name.
    std::vector<std::string> menuIcons() {
        std::vector<Gtk::Button*> buttons;
        collect(*first<NavigationBar>(*window)->bookmarksMenu().get_popover(), buttons);
        std::vector<std::string> out;
        for (auto* row : buttons) {
            // The popover may hold other buttons; the style class picks out the bookmark rows.
            if (!row->has_css_class("bookmark-row")) continue;
            // Relies on the image being the first child of the row's content. An image holding a
            // paintable is taken as a site icon, one holding an icon name as a symbol.
            auto* image = dynamic_cast<Gtk::Image*>(row->get_child()->get_first_child());
            out.push_back(image->get_storage_type() == Gtk::Image::Type::PAINTABLE ? "own"
                                                                                   : image->get_icon_name().raw());
        }
        return out;
    }
    // The key under which the session's icon caches are asked for the local server, independent of
    // the path.
    std::string origin() const { return *FaviconCache::origin(server.url("/")); }
};

TEST_F(SiteIconsWindowTest, TheFixtureIconShowsOnTabsTilesAndTheBookmarksMenu) {
    // Measures 16 by 16, against 64 by 64 for the fixture's icon. It is stored with its bookmark,
    // yet the tile and menu checks below expect it not to be drawn.
    const std::string broken = pngImage(16, 16, Pixel{0xF0, 0x6A, 0x1C, 255});
    session.setBookmarks({{"Site", server.url("/"), std::nullopt},
                          {"Broken", "https://broken.example/", broken},
                          {"Wikipedia", "https://www.wikipedia.org", std::nullopt}});
    auto personal = browser->current().get();
    personal->load(server.url("/site"));
    ASSERT_TRUE(runUntil([&] { return personal->favicon.get().has_value(); }, 15000));
    ASSERT_TRUE(runUntil([&] { return item(personal)->icon() == TabStripItem::Icon::siteIcon; }));
    // Compares pointers: the tab shows the very image object that the favicon holds, not a second
    // one.
    EXPECT_EQ(item(personal)->siteIcon()->image(), personal->favicon.get()->image.get());
    EXPECT_FALSE(item(personal)->siteIcon()->agentMark());
    // The bookmark is for "/" while the page loaded is "/site", so the icon reaches it by site and
    // not by exact address.
    ASSERT_TRUE(runUntil([&] { return session.bookmarks().get()[0].iconPNG.has_value(); }));
    EXPECT_EQ(session.bookmarks().get()[0].iconPNG, personal->favicon.get()->png);

    // Opened without being selected, so the personal tab stays current while the agent tab loads.
    auto agent = browser->newTab(server.url("/site"), TabKind::agent, Select::no);
    ASSERT_TRUE(runUntil([&] { return agent->favicon.get().has_value(); }, 15000));
    ASSERT_TRUE(runUntil([&] { return item(agent)->icon() == TabStripItem::Icon::siteIcon; }));
    EXPECT_TRUE(item(agent)->siteIcon()->agentMark());
    // Agent and personal tabs have separate icon caches; the checks further down read the personal
    // one.
    EXPECT_TRUE(session.agentIcons.cached(origin()));

    // The start page of a new tab: the site's tile shows its icon, the broken one its letter.
    auto start = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    // The tile is looked up again on each turn and tested for null first, as the new page may not
    // have built it yet.
    ASSERT_TRUE(runUntil([&] { return tile(server.url("/")) && tile(server.url("/"))->iconKind() == "image"; }));
    EXPECT_EQ(tile("https://broken.example/")->iconKind(), "text:B");
    const std::string globe = symbols::iconName("globe");
    EXPECT_EQ(menuIcons(), (std::vector<std::string>{"own", globe, globe}));

    settle();
    EXPECT_FALSE(saveScreenshot(*window, "site-icons").empty());

    // A bookmark added by hand takes the icon remembered for its site.
    AddBookmark sheet(browser, [] {});
    sheet.nameField().set_text("By hand");
    sheet.urlField().set_text(server.url("/by-hand"));
    sheet.add();
    ASSERT_EQ(session.bookmarks().get().front().title, "By hand");
    // "/by-hand" was not loaded by any tab, so its icon can come only from the personal cache,
    // through the origin it shares with "/site".
    EXPECT_EQ(session.bookmarks().get().front().iconPNG, session.personalIcons.cached(origin())->png);
    auto list = session.bookmarks().get();
    // Takes the extra bookmark out again, since the menu check below counts on three rows.
    list.erase(list.begin());
    session.setBookmarks(list);

    // Off: symbols and letters return everywhere; on again: the icons come back.
    session.preferences.modify([](Options& o) { o.siteIcons = false; });
    // The letter is the first one of the title "Site".
    ASSERT_TRUE(runUntil([&] { return tile(server.url("/")) && tile(server.url("/"))->iconKind() == "text:S"; }));
    EXPECT_EQ(item(personal)->icon(), TabStripItem::Icon::globe);
    EXPECT_EQ(item(agent)->icon(), TabStripItem::Icon::agentSymbol);
    EXPECT_EQ(menuIcons(), (std::vector<std::string>{globe, globe, globe}));
    // Switching icons off also empties the personal cache, so after switching on the wait is as
    // long as for a first load.
    EXPECT_TRUE(session.personalIcons.entries().empty());
    session.preferences.modify([](Options& o) { o.siteIcons = true; });
    EXPECT_TRUE(runUntil(
        [&] {
            return item(personal)->icon() == TabStripItem::Icon::siteIcon &&
                   item(agent)->icon() == TabStripItem::Icon::siteIcon;
        },
        15000));
    EXPECT_TRUE(runUntil([&] { return tile(server.url("/")) && tile(server.url("/"))->iconKind() == "image"; }));
    (void)start;
}

TEST_F(SiteIconsWindowTest, ClosingTheLastAgentTabForgetsTheAgentIcons) {
    auto agent = browser->newTab(server.url("/site"), TabKind::agent, Select::yes);
    ASSERT_TRUE(runUntil([&] { return agent->favicon.get().has_value(); }, 15000));
    ASSERT_FALSE(session.agentIcons.entries().empty());
    // No wait follows the close: the cache must be empty by the time close() returns.
    browser->close(agent, ClosedBy::user);
    EXPECT_TRUE(session.agentIcons.entries().empty());
}

}  // namespace
