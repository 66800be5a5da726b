// The tab strip in a real window: one item per tab at the shared size, the current tab scrolled
// into view, icons by kind, the context menu, and clicks through the X server.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/widgets/BrenloMark.h"
#include "Brenlo/window/NavigationCommands.h"
#include "Brenlo/window/TabStrip.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"
#include "tests/support/MainLoop.h"
#include "tests/support/UserInput.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

class TabStripTest : public GtkTest {
protected:
    static void SetUpTestSuite() {
        usePrivateDisplay();
        GtkTest::SetUpTestSuite();
        static auto css = Gtk::CssProvider::create();
        css->load_from_data(Resources::text("style.css"));
        Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }

    brenlo::testing::ComposedSession fresh;
    BrowserSession& session = fresh.session;
    std::shared_ptr<Browser> browser = Browser::create(session);
    std::unique_ptr<Gtk::Window> window;
    TabStrip* strip = nullptr;

    void SetUp() override {
        session.preferences.setOptions(Options{});
        session.showWebsiteBadges = true;
    }
    void TearDown() override {
        if (window) window->destroy();
        window.reset();
        session.preferences.setOptions(Options{});
        session.openWindow = nullptr;
        session.transfers.clear();
    }

    // Shows the strip alone in a window of `width` × `height` and waits until it is laid out.
    void show(int width = 1180, int height = 40) {
        window = std::make_unique<Gtk::Window>();
        window->set_decorated(false);
        window->set_default_size(width, height);
        strip = Gtk::make_managed<TabStrip>(browser);
        window->set_child(*strip);
        window->present();
        ASSERT_TRUE(runUntil([&] { return strip->get_width() == width && strip->get_height() == height; }))
            << strip->get_width() << "×" << strip->get_height();
        settle();
    }

    void addTabs(size_t count, bool select = false) {
        for (size_t i = 0; i < count; ++i) browser->newTab(std::nullopt, TabKind::personal, select ? Select::yes : Select::no);
    }

    TestServer server;

    // The tab shows a page: it has its web view from then on.
    void givePage(const std::shared_ptr<Tab>& tab) {
        tab->load(server.url("/"));
        ASSERT_TRUE(tab->web.get());
    }

    // The item's rectangle in the strip's coordinates.
    graphene_rect_t bounds(TabStripItem& item) {
        graphene_rect_t rect;
        EXPECT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(item.gobj()), GTK_WIDGET(strip->gobj()), &rect));
        return rect;
    }
    // Whole in the strip, and not under the add button.
    bool fullyVisible(TabStripItem& item) {
        auto rect = bounds(item);
        graphene_rect_t add;
        EXPECT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(strip->addButton().gobj()), GTK_WIDGET(strip->gobj()), &add));
        return rect.origin.x >= 0 &&
               rect.origin.x + rect.size.width <= std::min<float>(strip->get_width(), add.origin.x);
    }

    // The titles of the context menu's items, in order.
    static std::vector<std::string> titles(TabStripItem& item) {
        std::vector<std::string> out;
        auto menu = item.menu();
        for (int s = 0; s < menu->get_n_items(); ++s) {
            auto section = menu->get_item_link(s, Gio::MenuModel::Link::SECTION);
            for (int i = 0; section && i < section->get_n_items(); ++i) {
                auto label = section->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
                out.push_back(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get());
            }
        }
        return out;
    }
    static bool enabled(TabStripItem& item, const char* action) {
        item.menu();
        return item.actions()->get_action_enabled(action);
    }
};

TEST_F(TabStripTest, OneItemPerTabAtTheSharedSize) {
    addTabs(2);
    show();
    ASSERT_EQ(strip->items().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        auto* item = strip->items()[i];
        EXPECT_EQ(item->tab(), browser->tabs.get()[i]);
        auto rect = bounds(*item);
        EXPECT_EQ(rect.size.width, 214);
        EXPECT_EQ(rect.size.height, 31);
        EXPECT_EQ(rect.origin.x, static_cast<float>(i * (214 + 4)));
    }
    // The add button follows the last tab.
    graphene_rect_t add;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(strip->addButton().gobj()), GTK_WIDGET(strip->gobj()), &add));
    EXPECT_EQ(add.origin.x, 3 * (214 + 4));
    EXPECT_EQ(add.size.width, 29);

    // Items stay with their tabs as tabs come and go.
    auto* second = strip->items()[1];
    addTabs(9);
    settle();
    ASSERT_EQ(strip->items().size(), 12u);
    EXPECT_EQ(strip->items()[1], second);
    EXPECT_EQ(bounds(*strip->items()[0]).size.width, 116);
    browser->close(browser->tabs.get()[0], ClosedBy::user);
    settle();
    ASSERT_EQ(strip->items().size(), 11u);
    EXPECT_EQ(strip->items()[0], second);
    EXPECT_EQ(strip->item(browser->tabs.get()[0]->id), second);
}

TEST_F(TabStripTest, HeightFollowsTheStrip) {
    // Never lower than the add button; lower strips are covered by the size table.
    for (auto [height, expected] : {std::pair{40, 31}, std::pair{46, 31}, std::pair{30, 24}}) {
        SCOPED_TRACE(height);
        show(1180, height);
        EXPECT_EQ(bounds(*strip->items()[0]).size.height, expected);
        window->destroy();
        window.reset();
    }
}

TEST_F(TabStripTest, TheCurrentTabIsScrolledIntoView) {
    addTabs(11);
    show();
    ASSERT_EQ(strip->items().size(), 12u);
    EXPECT_EQ(strip->offset(), 0);

    // Selected through a command, from another window or by an agent: the model alone changes.
    browser->setCurrent(browser->tabs.get().back());
    settle();
    auto* last = strip->item(browser->tabs.get().back()->id);
    EXPECT_GT(strip->offset(), 0);
    EXPECT_TRUE(fullyVisible(*last));
    EXPECT_TRUE(last->has_css_class("current"));

    browser->cycle(1);
    settle();
    EXPECT_EQ(strip->offset(), 0);
    EXPECT_TRUE(fullyVisible(*strip->items()[0]));

    // Scrolled away by the user, the current tab stays where it is until another is selected.
    strip->scrollBy(10000);
    settle();
    double end = strip->offset();
    // Three tabs further than the last tab's end at the add button needs, so that the row
    // begins with a whole tab.
    EXPECT_EQ(end, 3 * (116 + 4)) << "12 tabs end " << 12 * (116 + 4) - 4 - (1180 - 29) << " px past the add button";
    EXPECT_FALSE(fullyVisible(*strip->items()[0]));
    browser->setCurrent(browser->tabs.get()[5]);
    settle();
    EXPECT_EQ(strip->offset(), end) << "already visible, so no scrolling";
    browser->setCurrent(browser->tabs.get()[1]);
    settle();
    EXPECT_TRUE(fullyVisible(*strip->items()[1]));
    EXPECT_EQ(strip->offset(), 1 * (116 + 4));
}

// However many tabs there are and however narrow the strip, the add button stays in the strip,
// drawn over no tab and taking its own clicks, and the tab brought into view is shown whole with
// no tab cut at the strip's start.
TEST_F(TabStripTest, WithManyTabsTheAddButtonStaysAndTabsShowWhole) {
    addTabs(29);
    for (int width : {TabStrip::spacing + 116 + 29, 400, 600, 777, 800, 1180, 1280}) {
        SCOPED_TRACE(width);
        show(width, 40);
        auto& add = strip->addButton();
        graphene_rect_t rect;
        ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(add.gobj()), GTK_WIDGET(strip->gobj()), &rect));
        EXPECT_EQ(rect.origin.x + rect.size.width, width);
        EXPECT_EQ(gtk_widget_pick(GTK_WIDGET(strip->gobj()), rect.origin.x + 1, 20, GTK_PICK_DEFAULT),
                  GTK_WIDGET(add.gobj()))
            << "the button's left edge is its own";

        for (size_t index : {size_t(29), size_t(15), size_t(0), size_t(22)}) {
            browser->setCurrent(browser->tabs.get()[index]);
            settle();
            auto* current = strip->item(browser->tabs.get()[index]->id);
            EXPECT_TRUE(fullyVisible(*current)) << index;
            // The first tab shown begins at the strip's start.
            EXPECT_EQ(std::fmod(strip->offset(), 116 + TabStrip::spacing), 0) << index << " " << strip->offset();
            // Every tab is drawn whole or not at all: none is cut under the add button.
            for (auto* item : strip->items()) {
                auto rect = bounds(*item);
                bool inside = rect.origin.x >= 0 && rect.origin.x + rect.size.width <= strip->shownWidth();
                bool outside = rect.origin.x + rect.size.width <= 0 || rect.origin.x >= strip->shownWidth();
                EXPECT_TRUE(inside || outside) << index << ": a tab at " << rect.origin.x << " is cut at "
                                               << strip->shownWidth();
            }
            EXPECT_LE(strip->shownWidth(), width - TabStrip::addSide);
        }
        // The keyboard moving to a tab out of view brings it in.
        strip->addButton().grab_focus();
        strip->scrollBy(10000);
        settle();
        auto* first = strip->items()[0];
        first->button().grab_focus();
        settle();
        EXPECT_TRUE(fullyVisible(*first));

        saveScreenshot(*strip, "tab-strip-many-" + std::to_string(width));
        window->destroy();
        window.reset();
    }
}

TEST_F(TabStripTest, IconsShowTheKindOfTab) {
    auto agent = browser->newTab(std::nullopt, TabKind::agent, Select::no);
    auto page = browser->newTab(std::nullopt, TabKind::personal, Select::no);
    givePage(page);
    auto start = browser->tabs.get().front();
    show();
    for (bool siteIcons : {true, false}) {
        SCOPED_TRACE(siteIcons);
        session.preferences.modify([&](Options& o) { o.siteIcons = siteIcons; });
        EXPECT_EQ(strip->item(start->id)->icon(), TabStripItem::Icon::logoMark);
        EXPECT_EQ(strip->item(page->id)->icon(), TabStripItem::Icon::globe);
        EXPECT_EQ(strip->item(agent->id)->icon(), TabStripItem::Icon::agentSymbol);
    }
    // A start page that loads a page shows the globe from then on.
    givePage(start);
    EXPECT_EQ(strip->item(start->id)->icon(), TabStripItem::Icon::globe);
}

TEST_F(TabStripTest, TitleTooltipAndKeepActiveMarkFollowTheTab) {
    show();
    auto& item = *strip->items()[0];
    auto tab = item.tab();
    EXPECT_EQ(item.title().get_text(), "Start Page");
    tab->title = std::string("A page with a title");
    EXPECT_EQ(item.title().get_text(), "A page with a title");
    EXPECT_EQ(item.button().get_tooltip_text(), "A page with a title");
    EXPECT_FALSE(item.keepActiveMark().get_visible());
    tab->keepWebRTCActive = true;
    EXPECT_TRUE(item.keepActiveMark().get_visible());
    EXPECT_EQ(item.keepActiveMark().get_tooltip_text(), "Keep WebRTC Active is on for this tab");
    EXPECT_EQ(item.closeButton().get_tooltip_text(), "Close Tab");
}

TEST_F(TabStripTest, TheContextMenuHasTheTabsItems) {
    auto agent = browser->newTab(std::nullopt, TabKind::agent, Select::no);
    show();
    auto& personal = *strip->items()[0];
    auto& agentItem = *strip->item(agent->id);
    const std::vector<std::string> all = {"Mute Badges for This Tab", "Keep WebRTC Active", "Move Tab to New Window",
                                          "Close Tab"};
    const std::vector<std::string> withoutMute(all.begin() + 1, all.end());
    EXPECT_EQ(titles(personal), all);
    EXPECT_EQ(titles(agentItem), withoutMute);
    session.showWebsiteBadges = false;
    EXPECT_EQ(titles(personal), withoutMute);
    EXPECT_EQ(titles(agentItem), withoutMute);
    session.showWebsiteBadges = true;

    // Keep WebRTC Active needs a page; moving needs another tab to stay behind.
    EXPECT_FALSE(personal.streamToggle().get_sensitive());
    givePage(personal.tab());
    EXPECT_TRUE(personal.streamToggle().get_sensitive());
    EXPECT_TRUE(enabled(personal, TabStripItem::moveAction));
    agent->busy = true;
    EXPECT_FALSE(enabled(agentItem, TabStripItem::moveAction));
    agent->busy = false;
    browser->close(agent, ClosedBy::user);
    settle();
    EXPECT_FALSE(enabled(*strip->items()[0], TabStripItem::moveAction)) << "the only tab";
}

TEST_F(TabStripTest, TheContextMenuChangesTheTab) {
    browser->newTab(std::nullopt, TabKind::personal, Select::no);
    show();
    auto& item = *strip->items()[1];
    auto tab = item.tab();
    givePage(tab);

    item.muteSwitch().set_active(true);
    EXPECT_TRUE(WebsiteBadges::of(*tab).badgeMuted.get());
    WebsiteBadges::of(*tab).badgeMuted = false;
    EXPECT_FALSE(item.muteSwitch().get_active());
    item.streamToggle().toggle().set_active(true);
    EXPECT_TRUE(tab->keepWebRTCActive.get());
    EXPECT_TRUE(item.keepActiveMark().get_visible());
    // The switch shows the tab's state however it changed.
    tab->keepWebRTCActive = false;
    EXPECT_FALSE(item.streamToggle().toggle().get_active());
    EXPECT_FALSE(item.keepActiveMark().get_visible());

    std::optional<std::string> opened;
    session.openWindow = [&](const std::optional<std::string>& ticket) { opened = ticket; };
    item.actions()->activate_action(TabStripItem::moveAction);
    ASSERT_TRUE(opened);
    EXPECT_EQ(session.transfers.at(*opened), tab->id);

    item.actions()->activate_action(TabStripItem::closeAction);
    EXPECT_EQ(browser->tabs.get().size(), 1u);
    settle();
    EXPECT_EQ(strip->items().size(), 1u);
}

// The menu opens again and again, the switch inside it each time.
TEST_F(TabStripTest, TheContextMenuOpensWithItsSwitch) {
    show();
    auto& item = *strip->items()[0];
    for (int i = 0; i < 2; ++i) {
        item.openMenu(20, 10);
        auto* popover = dynamic_cast<Gtk::PopoverMenu*>(item.streamToggle().get_ancestor(GTK_TYPE_POPOVER_MENU));
        ASSERT_TRUE(popover) << i;
        EXPECT_TRUE(runUntil([&] { return popover->get_mapped() && item.streamToggle().get_mapped(); }));
        popover->popdown();
        runUntil([&] { return !popover->get_mapped(); });
    }
}

TEST_F(TabStripTest, ClicksSelectCloseAndAdd) {
    ASSERT_TRUE(userInputAvailable());
    addTabs(2);
    show();
    auto tabs = browser->tabs.get();
    ASSERT_EQ(browser->current().get(), tabs[0]);

    auto& third = *strip->items()[2];
    ASSERT_TRUE(click(third.button(), 40, third.button().get_height() / 2.0));
    EXPECT_TRUE(runUntil([&] { return browser->current().get() == tabs[2]; }));

    auto& close = strip->items()[1]->closeButton();
    ASSERT_TRUE(click(close, close.get_width() / 2.0, close.get_height() / 2.0));
    EXPECT_TRUE(runUntil([&] { return browser->tabs.get().size() == 2; }));
    EXPECT_EQ(browser->tabs.get(), (std::vector<std::shared_ptr<Tab>>{tabs[0], tabs[2]}));
    settle();

    auto& add = strip->addButton();
    EXPECT_EQ(add.help(), "New Tab") << "no application binds a shortcut here";
    ASSERT_TRUE(click(add, add.get_width() / 2.0, add.get_height() / 2.0));
    EXPECT_TRUE(runUntil([&] { return browser->tabs.get().size() == 3; }));
    EXPECT_EQ(browser->current().get(), browser->tabs.get().back());
    EXPECT_TRUE(browser->addressFocusRequest.get());
}

// The strip in a real browser window, where commands and other windows select tabs.
class TabStripInWindow : public BrowserWindowsTest {
protected:
    TestServer server;

    static TabStrip* stripOf(Gtk::Widget& widget) {
        if (auto* strip = dynamic_cast<TabStrip*>(&widget)) return strip;
        for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling())
            if (TabStrip* found = stripOf(*child)) return found;
        return nullptr;
    }
};

TEST_F(TabStripInWindow, ACommandScrollsTheSelectedTabIntoView) {
    BrowserWindow* window = openWindow();
    TabStrip* strip = stripOf(*window);
    ASSERT_TRUE(strip);
    // The application binds the New Tab command's key, so the add button names it.
    EXPECT_EQ(strip->addButton().help(), "New Tab  Ctrl+T");
    auto& model = *window->browser();
    for (int i = 0; i < 14; ++i) model.newTab(std::nullopt, TabKind::personal, Select::no);
    settle();
    run(NavigationCommands::previousTab);
    ASSERT_EQ(model.current().get(), model.tabs.get().back());
    ASSERT_TRUE(runUntil([&] { return strip->offset() > 0; }));
    graphene_rect_t rect;
    auto* last = strip->item(model.current().get()->id);
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(last->gobj()), GTK_WIDGET(strip->gobj()), &rect));
    EXPECT_GE(rect.origin.x, 0);
    EXPECT_LE(rect.origin.x + rect.size.width, strip->get_width());
    run(NavigationCommands::nextTab);
    EXPECT_TRUE(runUntil([&] { return strip->offset() == 0; }));
}

TEST_F(TabStripInWindow, ScreenshotOfAWindowWithSeveralTabs) {
    for (bool dark : {false, true}) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                           dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
        BrowserWindow* window = openWindow();
        auto& model = *window->browser();
        server.page("/notes",
                    "<title>Release notes and a long title that has to be shortened</title>"
                    "<body style='font-family:sans-serif;margin:40px'><h1>Release notes</h1><p>What changed.</p>");
        server.page("/example", "<title>Example Domain</title><h1>Example Domain</h1>");
        auto docs = model.newTab(std::nullopt, TabKind::personal, Select::yes);
        docs->keepWebRTCActive = true;
        auto agent = model.newTab(std::nullopt, TabKind::agent, Select::no);
        agent->title = std::string("Agent Playground");
        auto page = model.newTab(std::nullopt, TabKind::personal, Select::no);
        showPage(docs, server.url("/notes"));
        showPage(page, server.url("/example"));
        model.newTab(std::nullopt, TabKind::personal, Select::no);
        settle();
        saveScreenshot(*window, dark ? "tab-strip-window-dark" : "tab-strip-window");

        // The current tab lies on its own rounded background, the others on the top bar's.
        TabStrip* strip = stripOf(*window);
        ASSERT_TRUE(strip);
        Gtk::Widget* topBar = strip->get_ancestor(GTK_TYPE_HEADER_BAR);
        ASSERT_TRUE(topBar);
        auto drawn = render(*topBar);
        auto topPixel = [&](const std::shared_ptr<Tab>& tab) {
            graphene_rect_t rect;
            EXPECT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(strip->item(tab->id)->gobj()), topBar->gobj(), &rect));
            // Above the title, half-way along the tab.
            return drawn.rgb(static_cast<int>(rect.origin.x + rect.size.width / 2),
                             static_cast<int>(rect.origin.y) + 2);
        };
        EXPECT_EQ(topPixel(docs), dark ? 0x38434Eu : 0xFFFFFFu) << "the current tab";
        EXPECT_EQ(topPixel(page), dark ? 0x1D252Eu : 0xE8EEF4u) << "a tab behind it";
        closeAll();
    }
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
}

}  // namespace
