/*
 * Exercises the page shown in a tab without an address: its search field and Go button, the row of
 * bookmark tiles, the sheet that adds a bookmark, and its layout and drawing. The fixture sets
 * known bookmarks and two local pages before the window opens, then waits until the page is
 * mapped. Changes to bookmarks or options go through the session and reach the page on a later
 * turn of the main loop, so tests wait or settle before reading it. Pages and tiles are looked up
 * again after such changes, because they may have been replaced.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Brenlo/address/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/window/AddBookmark.h"
#include "Brenlo/window/BrowserWindow.h"
#include "Brenlo/window/Ocean.h"
#include "Brenlo/window/Shortcut.h"
#include "Brenlo/window/StartPage.h"
#include "Brenlo/window/Stylesheet.h"
#include "Brenlo/widgets/Symbols.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"
#include "tests/support/UserInput.h"
#include "tests/window/WindowFixture.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

// Depth-first search that stops at the first start page. Null is a regular result: it is how a
// test sees that a loaded page has taken its place.
StartPage* findStartPage(Gtk::Widget& root) {
    if (auto* page = dynamic_cast<StartPage*>(&root)) return page;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (auto* page = findStartPage(*child)) return page;
    return nullptr;
}

// Tile titles in display order. A tile without a bookmark is the add tile and yields its fixed
// caption.
std::vector<std::string> captions(StartPage& page) {
    std::vector<std::string> out;
    for (auto* tile : page.shortcuts()) out.push_back(tile->item() ? tile->item()->title : Shortcut::addCaption);
    return out;
}

// Builds on the general window fixture and adds bookmarks, pages and lookups for the start page.
class StartPageTest : public WindowTest {
protected:
    static void SetUpTestSuite() {
        // Focus moves need an active window: one X server of this test's own.
        ASSERT_TRUE(usePrivateDisplay());
        // Set before GTK is initialised, which is when GDK picks its backend.
        setenv("GDK_BACKEND", "x11", 1);
        GtkTest::SetUpTestSuite();
    }

    void SetUp() override {
        // Bookmarks, pages and window size are in place before the base class set-up, after which
        // the window exists.
        session.setBookmarks(Bookmark::defaults());
        server.page("/a", "<html><head><title>A</title></head><body><h1>Page A</h1></body></html>");
        server.page("/b", "<html><head><title>B</title></head><body><h1>Page B</h1></body></html>");
        windowWidth = 1100;
        windowHeight = 760;
        WindowTest::SetUp();
        // A fatal failure inside the base class returns from that function alone, so it has to be
        // asked for here before the window is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(runUntil([&] { return page() && page()->get_mapped(); }));
        settle();
    }
    void TearDown() override {
        WindowTest::TearDown();
        // Puts the default bookmarks back once the window is gone, as tests here replace the list.
        session.setBookmarks(Bookmark::defaults());
    }

    StartPage* page() { return window ? findStartPage(*window) : nullptr; }
    // Finds the first tile with exactly this address, so with duplicates the leftmost one is
    // meant. Null if no tile has it; page() must not be null.
    Shortcut* tileFor(const std::string& url) {
        for (auto* tile : page()->shortcuts())
            if (tile->item() && tile->item()->url == url) return tile;
        return nullptr;
    }
    // The add tile comes last and has no bookmark. Null when the row is empty, or when its last
    // tile is a bookmark.
    Shortcut* addTile() {
        auto tiles = page()->shortcuts();
        return tiles.empty() || tiles.back()->item() ? nullptr : tiles.back();
    }
    bool fieldHasFocus() {
        auto* focus = window->get_focus();
        auto& entry = page()->field().entry();
        // The focus usually lies on the text widget inside the entry, hence the ancestor check.
        return focus && (focus == &entry || focus->is_ancestor(entry));
    }
    void focusField() {
        page()->field().focused() = true;
        ASSERT_TRUE(runUntil([&] { return fieldHasFocus(); }));
    }
};

TEST_F(StartPageTest, TypingAnAddressAndReturnOpensItInTheTab) {
    auto tab = browser->current().get();
    auto& go = page()->goButton();
    EXPECT_FALSE(go.get_sensitive());
    // The same image is read again after typing, so the button must change its icon in place and
    // not swap its child.
    auto* image = dynamic_cast<Gtk::Image*>(go.get_child());
    ASSERT_TRUE(image);
    EXPECT_EQ(std::string(image->get_icon_name()), symbols::iconName("return"));

    focusField();
    // One character, even a blank, readies the Go button.
    ASSERT_TRUE(typeText(" "));
    ASSERT_TRUE(runUntil([&] { return go.get_sensitive(); }));
    EXPECT_EQ(std::string(image->get_icon_name()), symbols::iconName("arrow.right"));
    EXPECT_TRUE(go.has_css_class("ready"));
    // Empties the field again: it shows that the button follows the text both ways, and keeps the
    // blank out of the address typed next.
    ASSERT_TRUE(pressKey(GDK_KEY_BackSpace));
    ASSERT_TRUE(runUntil([&] { return !go.get_sensitive(); }));

    ASSERT_TRUE(typeText(server.url("/a")));
    ASSERT_TRUE(pressKey(GDK_KEY_Return));
    ASSERT_TRUE(runUntil([&] { return tab->url.get() == server.url("/a"); }, 15000));
    // The address may change before the page is swapped, so the disappearance is waited for
    // separately.
    ASSERT_TRUE(runUntil([&] { return page() == nullptr; }, 5000)) << "the page replaces the start page";
}

TEST_F(StartPageTest, TheGoButtonOpensWhatTheFieldHolds) {
    auto tab = browser->current().get();
    page()->field().setText(server.url("/b"));
    // Setting the text from code must ready the button just as typing does; the main loop gets a
    // chance to pass it on.
    settle();
    ASSERT_TRUE(page()->goButton().get_sensitive());
    page()->goButton().activate();
    ASSERT_TRUE(runUntil([&] { return tab->url.get() == server.url("/b"); }, 15000));
}

TEST_F(StartPageTest, EachTabStartsWithAFreshField) {
    page()->field().setText("half typed");
    browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    // page() now finds the new tab's page, so the text left in the first tab must not show up
    // here.
    ASSERT_TRUE(runUntil([&] { return page() && page()->field().text().empty(); }, 5000));
}

TEST_F(StartPageTest, TilesShowTheFirstBookmarksAndTheAddTile) {
    // The four default bookmarks fit, so the add tile is the fifth.
    EXPECT_EQ(captions(*page()),
              (std::vector<std::string>{"Playground", "GitHub", "Wikipedia", "Hacker News", Shortcut::addCaption}));

    std::vector<Bookmark> many;
    // Seven bookmarks are more than the row holds: five show, followed by the add tile.
    for (int i = 1; i <= 7; ++i) many.push_back({"Site " + std::to_string(i), server.url("/" + std::to_string(i)), {}});
    // The page rebuilds on a later turn of the main loop, which a loaded machine may take a while
    // to reach.
    const std::vector<std::string> five = {"Site 1", "Site 2", "Site 3", "Site 4", "Site 5", Shortcut::addCaption};
    session.setBookmarks(many);
    EXPECT_TRUE(runUntil([&] { return captions(*page()) == five; })) << ::testing::PrintToString(captions(*page()));
    EXPECT_EQ(page()->tiles().get_spacing(), 16);

    // An empty list still leaves a way to add a bookmark.
    session.setBookmarks({});
    const std::vector<std::string> addOnly = {Shortcut::addCaption};
    EXPECT_TRUE(runUntil([&] { return captions(*page()) == addOnly; })) << ::testing::PrintToString(captions(*page()));

    auto options = session.preferences.options();
    // With the option off the add tile goes too: the row is hidden and shortcuts() is empty.
    options.shortcuts = false;
    session.preferences.setOptions(options);
    EXPECT_TRUE(runUntil([&] { return !page()->tiles().get_visible(); }));
    EXPECT_TRUE(page()->shortcuts().empty());
}

TEST_F(StartPageTest, ANarrowPageShowsThreeTilesPackedAndTighterMargins) {
    std::vector<Bookmark> many;
    for (int i = 1; i <= 7; ++i) many.push_back({"Site " + std::to_string(i), server.url("/" + std::to_string(i)), {}});
    session.setBookmarks(many);
    struct Case {
        int width;
        size_t bookmarkTiles;
        int spacing, margin;
    };
    // 559 and 560 lie on either side of the width at which the layout changes; 900 shows that the
    // wider layout then stays the same.
    const Case cases[] = {{559, 3, 0, 20}, {560, 5, 16, 40}, {900, 5, 16, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // Each width gets a window and a page of its own, without decorations that could take part
        // of the width.
        Gtk::Window host;
        host.set_decorated(false);
        host.set_default_size(c.width, 700);
        auto page = std::make_unique<StartPage>(browser);
        auto* start = page.get();
        host.set_child(*start);
        host.present();
        // The add tile comes on top of the bookmark tiles, so a width of 559 waits for 4 tiles and
        // 560 for 6.
        ASSERT_TRUE(
            runUntil([&] { return start->get_width() > 0 && start->shortcuts().size() == c.bookmarkTiles + 1; }, 5000));
        EXPECT_EQ(start->get_width(), c.width);
        EXPECT_EQ(start->tiles().get_spacing(), c.spacing);
        auto* bar = start->goButton().get_parent();
        EXPECT_EQ(bar->get_margin_start(), c.margin);
        // The limit matters at 900, where margins of 40 on both sides would leave 820. At 560 they
        // leave 480, below the limit.
        EXPECT_LE(bar->get_width(), 576);
        host.set_visible(false);
        // Takes the page out while both objects exist. The page is declared after the window and
        // is therefore destroyed first at the end of the round.
        host.unset_child();
    }
}

TEST_F(StartPageTest, TheColumnSitsAboveTheMiddleByAShareOfTheHeightUpToACap) {
    // 48.6 is 8.1 percent of 600. The same share of 1000 would be 81, so the expected 78 shows the
    // cap at work.
    const struct {
        int height;
        double shift;
    } cases[] = {{600, 48.6}, {1000, 78}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        Gtk::Window host;
        host.set_decorated(false);
        host.set_default_size(900, c.height);
        auto page = std::make_unique<StartPage>(browser);
        // Taller than this test's screen: the request makes the window that tall all the same.
        page->set_size_request(-1, c.height);
        host.set_child(*page);
        host.present();
        // The result is not checked here; the assertion below reports the height actually reached.
        runUntil([&] { return page->get_height() == c.height && page->get_last_child()->get_height() > 0; }, 3000);
        ASSERT_EQ(page->get_height(), c.height);
        settle();
        auto* column = page->get_last_child();
        graphene_rect_t bounds;
        // Bounds are taken relative to the page, so the position of the window does not enter into
        // them.
        ASSERT_TRUE(gtk_widget_compute_bounds(column->gobj(), GTK_WIDGET(page->gobj()), &bounds));
        double middle = bounds.origin.y + bounds.size.height / 2;
        // Y grows downwards, so a column above the middle gives a positive difference: at 600 its
        // centre is expected at about 251.4, and 300 - 251.4 is 48.6. One pixel of tolerance
        // covers whole-pixel placement.
        EXPECT_NEAR(c.height / 2.0 - middle, c.shift, 1.0);
        host.set_visible(false);
        host.unset_child();
    }
}

TEST_F(StartPageTest, TheDarkAppearanceDarkensTheOceanAndTheTexts) {
    auto* manager = adw_style_manager_get_default();
    // The style manager is shared by the whole process, so the scheme is set back below for the
    // tests that follow.
    adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_FORCE_DARK);
    settle();
    // Relies on the ocean being the page's first child, beneath the column.
    auto* ocean = dynamic_cast<Ocean*>(page()->get_first_child());
    ASSERT_TRUE(ocean);
    EXPECT_TRUE(ocean->dark());
    EXPECT_TRUE(page()->has_css_class("dark"));
    settle();
    saveScreenshot(*window, "start-page-dark");
    adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_DEFAULT);
    settle();
    // The same ocean object must turn light again, which shows that it follows the scheme while it
    // lives.
    EXPECT_FALSE(ocean->dark());
    EXPECT_FALSE(page()->has_css_class("dark"));
}

TEST_F(StartPageTest, TileIconsFollowTheirAddresses) {
    auto options = session.preferences.options();
    // Without site icons the tiles fall back to marks and letters, which is what this test
    // compares.
    options.siteIcons = false;
    session.preferences.setOptions(options);
    std::vector<Bookmark> list = Bookmark::defaults();
    list.push_back({"ünicode", "https://example.com", {}});
    // Only five tiles show: keep the last three defaults and the two others.
    list.erase(list.begin());
    list.push_back({"", "https://empty.example", {}});
    session.setBookmarks(list);
    settle();
    struct Case {
        std::string url, kind;
    };
    // The letter need not come from the title: "Hacker News" gives Y. The letter ü takes two bytes
    // in UTF-8 and must stay whole, and an empty title gives an empty letter.
    const Case cases[] = {
        {"https://github.com", "gitHub"},           {"https://www.wikipedia.org", "text:W"},
        {"https://news.ycombinator.com", "text:Y"}, {"https://example.com", "text:ü"},
        {"https://empty.example", "text:"},
    };
    for (const auto& c : cases) {
        auto* tile = tileFor(c.url);
        ASSERT_TRUE(tile) << c.url;
        EXPECT_EQ(tile->iconKind(), c.kind) << c.url;
    }
    EXPECT_EQ(addTile()->iconKind(), "symbol:plus");
    // Brings back the Playground bookmark dropped above, whose tile has a symbol of its own.
    session.setBookmarks(Bookmark::defaults());
    settle();
    EXPECT_EQ(tileFor(std::string(Address::playground))->iconKind(), "symbol:point.3.connected.trianglepath.dotted");
}

TEST_F(StartPageTest, ATileOpensItsBookmarkAndItsMenuOpensANewTabOrRemovesIt) {
    auto tab = browser->current().get();
    // Two bookmarks share one address, and a third differs from it only in its query.
    session.setBookmarks({{"A", server.url("/a"), {}},
                          {"B", server.url("/b"), {}},
                          {"B again", server.url("/b"), {}},
                          {"Other", server.url("/b") + "?x", {}}});
    settle();

    // "Remove Bookmark" takes every bookmark of that exact address.
    ASSERT_TRUE(tileFor(server.url("/b")));
    // Runs the menu's action by name, without opening the menu. Called on the first "B" tile, it
    // also removes "B again", so four bookmarks become two.
    tileFor(server.url("/b"))->activate_action("shortcut.remove");
    settle();
    ASSERT_EQ(session.bookmarks().get().size(), 2u);
    EXPECT_EQ(session.bookmarks().get()[0].title, "A");
    EXPECT_EQ(session.bookmarks().get()[1].title, "Other");
    EXPECT_EQ(captions(*page()), (std::vector<std::string>{"A", "Other", Shortcut::addCaption}));

    // The tile is looked up after the removal, as the earlier row may have been rebuilt.
    tileFor(server.url("/a"))->activate_action("shortcut.open-new-tab");
    ASSERT_TRUE(runUntil([&] { return browser->tabs.get().size() == 2; }));
    auto opened = browser->current().get();
    // The tab opened from the menu becomes the current one.
    EXPECT_NE(opened, tab);
    ASSERT_TRUE(runUntil([&] { return opened->url.get() == server.url("/a"); }, 15000));

    // The first tab still shows its start page, because the menu opened the address elsewhere.
    browser->setCurrent(tab);
    ASSERT_TRUE(runUntil([&] { return page() != nullptr; }));
    settle();
    // Clicks the middle of the tile's width, 20 pixels below its top.
    ASSERT_TRUE(click(*tileFor(server.url("/a")), Shortcut::width / 2.0, 20));
    ASSERT_TRUE(runUntil([&] { return tab->url.get() == server.url("/a"); }, 15000));
    EXPECT_EQ(browser->tabs.get().size(), 2u) << "a click opens in the same tab";
}

TEST_F(StartPageTest, TheAddressOfANewBookmarkIsCheckedBeforeItCanBeAdded) {
    struct Case {
        std::string typed;
        std::optional<std::string> dest;
    };
    // No value means that the address cannot be added. A missing scheme becomes https, and a given
    // http is kept. User names are refused with or without a password, ports must lie between 1
    // and 65535, and a leading blank is not trimmed.
    const Case cases[] = {
        {"example.com", "https://example.com"},
        {"http://example.com/a", "http://example.com/a"},
        {"example.com:8080/x", "https://example.com:8080/x"},
        {"user:secret@example.com", std::nullopt},
        {"https://user@example.com", std::nullopt},
        {"example.com:0", std::nullopt},
        {"example.com:65536", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"", std::nullopt},
        {" example.com", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AddBookmark::destination(c.typed), c.dest) << c.typed;
}

TEST_F(StartPageTest, TheAddSheetPutsTheBookmarkInFrontInPlaceOfOneOfTheSameAddress) {
    ASSERT_TRUE(addTile());
    addTile()->activate();
    ASSERT_TRUE(runUntil([&] { return page()->addSheet() && page()->addSheet()->get_visible(); }));
    // The sheet's content is the form itself, whose fields and buttons the test works directly.
    auto* form = dynamic_cast<AddBookmark*>(&page()->addSheet()->content());
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->addButton().get_sensitive());

    // A name alone, or a name and an address with credentials, keeps "Add" off.
    form->nameField().set_text("Wiki");
    EXPECT_FALSE(form->addButton().get_sensitive());
    form->urlField().set_text("me:pw@www.wikipedia.org");
    EXPECT_FALSE(form->addButton().get_sensitive());
    // Calls add() past the disabled button: the method has to check the address itself.
    form->add();
    EXPECT_EQ(session.bookmarks().get(), Bookmark::defaults()) << "nothing added while the address is unusable";
    // An address without a name keeps it off too.
    form->nameField().set_text("");
    form->urlField().set_text("www.wikipedia.org");
    EXPECT_FALSE(form->addButton().get_sensitive());

    // Return in a field adds: the existing bookmark moves to the front under its new name.
    form->nameField().set_text("Wiki");
    EXPECT_TRUE(form->addButton().get_sensitive());
    form->urlField().grab_focus();
    // Return is a real key press, so the field inside the sheet must hold the focus before it is
    // sent.
    ASSERT_TRUE(runUntil([&] {
        auto* focus = page()->addSheet()->get_focus();
        return focus && (focus == &form->urlField() || focus->is_ancestor(form->urlField()));
    }));
    ASSERT_TRUE(pressKey(GDK_KEY_Return));
    ASSERT_TRUE(runUntil([&] { return page()->addSheet() == nullptr; }));
    const auto& list = session.bookmarks().get();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], (Bookmark{"Wiki", "https://www.wikipedia.org", std::nullopt}));
    EXPECT_EQ(list[1].title, "Playground");
    settle();
    EXPECT_EQ(captions(*page())[0], "Wiki");

    // Cancel leaves the list alone.
    addTile()->activate();
    ASSERT_TRUE(runUntil([&] { return page()->addSheet() != nullptr; }));
    // The sheet opened this time has a form of its own; the pointer from the closed sheet must not
    // be used again.
    form = dynamic_cast<AddBookmark*>(&page()->addSheet()->content());
    form->nameField().set_text("New");
    form->urlField().set_text("new.example");
    form->cancelButton().activate();
    ASSERT_TRUE(runUntil([&] { return page()->addSheet() == nullptr; }));
    EXPECT_EQ(session.bookmarks().get().size(), 4u);

    // So does Escape.
    addTile()->activate();
    // Unlike the Cancel button, which is activated from code, Escape goes to the active window, so
    // the sheet must be active and not merely present.
    ASSERT_TRUE(runUntil([&] { return page()->addSheet() && page()->addSheet()->is_active(); }));
    form = dynamic_cast<AddBookmark*>(&page()->addSheet()->content());
    form->nameField().set_text("New");
    form->urlField().set_text("new.example");
    ASSERT_TRUE(pressKey(GDK_KEY_Escape));
    ASSERT_TRUE(runUntil([&] { return page()->addSheet() == nullptr; }));
    EXPECT_EQ(session.bookmarks().get().size(), 4u);
}

TEST_F(StartPageTest, TheAddSheetGoesWithItsPage) {
    addTile()->activate();
    ASSERT_TRUE(runUntil([&] { return page()->addSheet() != nullptr; }));
    browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    // The new tab's page is a new one, without a sheet.
    ASSERT_TRUE(runUntil([&] { return page() && page()->addSheet() == nullptr; }));
    settle();
    // A sheet that still exists but is hidden is accepted; a visible one is not.
    for (auto* toplevel : Gtk::Window::list_toplevels())
        EXPECT_FALSE(toplevel->get_name() == "add-bookmark-sheet" && toplevel->get_visible());
}

TEST_F(StartPageTest, AClickOnTheBackdropEndsEditing) {
    focusField();
    // 30 pixels in from the lower left corner, away from the centred column, so the click lands on
    // the backdrop.
    ASSERT_TRUE(click(*page(), 30, page()->get_height() - 30.0));
    ASSERT_TRUE(runUntil([&] { return !page()->field().focused().get(); }));
}

// A new window as it is drawn: the white search bar over the ocean, its soft shadow drawn by the
// window's renderer as by the plain software one (no boxed band at the bar's sides).
TEST_F(StartPageTest, ANewWindowDrawsTheSearchBarAndItsShadowOverTheOcean) {
    settle();
    saveScreenshot(*window, "start-page");
    // The nearest box around the field is the search bar; the style class checked next confirms
    // it.
    Gtk::Widget& bar = *page()->field().get_ancestor(GTK_TYPE_BOX);
    ASSERT_TRUE(bar.has_css_class("start-page-search"));
    graphene_rect_t box;
    // In the page's coordinates, which are also those of the picture rendered from the page.
    ASSERT_TRUE(gtk_widget_compute_bounds(bar.gobj(), page()->gobj(), &box));
    auto drawn = render(*page());
    int middle = static_cast<int>(box.origin.y + box.size.height / 2);
    // Samples one point 60 pixels inside the bar's right edge and one 40 pixels outside its left
    // edge, both at half its height.
    EXPECT_EQ(drawn.rgb(static_cast<int>(box.origin.x + box.size.width) - 60, middle), 0xFFFFFFu) << "the bar is white";
    EXPECT_NE(drawn.rgb(static_cast<int>(box.origin.x) - 40, middle), 0xFFFFFFu) << "the ocean lies beside it";

    GskRenderer* software = gsk_cairo_renderer_new();
    // Realized without a surface, since it draws into a picture. It must be unrealized again
    // before its last reference is dropped.
    ASSERT_TRUE(gsk_renderer_realize(software, nullptr, nullptr));
    auto reference = render(*page(), software);
    gsk_renderer_unrealize(software);
    g_object_unref(software);
    // Equal widths allow the two pictures to be compared at the same coordinates.
    ASSERT_EQ(reference.width, drawn.width);
    // Left and right of the bar, where its shadow fades into the ocean.
    int worst = 0;
    for (int y = static_cast<int>(box.origin.y); y < static_cast<int>(box.origin.y + box.size.height); ++y) {
        // Four columns, 8 and 16 pixels out on both sides, are followed down the full height of
        // the bar.
        for (int x : {static_cast<int>(box.origin.x) - 16, static_cast<int>(box.origin.x) - 8,
                      static_cast<int>(box.origin.x + box.size.width) + 8,
                      static_cast<int>(box.origin.x + box.size.width) + 16}) {
            // Compares the three colour bytes one by one and leaves out the top byte. Bytes of
            // 0x80 and 0x7D, for example, differ by 3.
            for (int shift : {0, 8, 16}) {
                int a = (drawn.at(x, y) >> shift) & 0xFF, b = (reference.at(x, y) >> shift) & 0xFF;
                // Keeps the largest difference instead of an average, so that a band at a single
                // column cannot be evened out by the others.
                worst = std::max(worst, std::abs(a - b));
            }
        }
    }
    // Both draw the same soft shadow up to a step of rounding; the band differs by 6 and more.
    EXPECT_LE(worst, 4) << "the shadow beside the bar differs from the software renderer's";
}

}  // namespace
