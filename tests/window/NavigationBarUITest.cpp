#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/passwords/Passkeys.h"
#include "Brenlo/platform/UUID.h"
#include "Brenlo/widgets/Symbols.h"
#include "Brenlo/window/BrowserCommands.h"
#include "Brenlo/window/NavigationBar.h"
#include "Brenlo/window/Stylesheet.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"
#include "tests/support/UserInput.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

std::vector<std::string> labels(const Glib::RefPtr<Gio::MenuModel>& menu) {
    std::vector<std::string> out;
    for (int i = 0; i < menu->get_n_items(); ++i) {
        if (auto section = menu->get_item_link(i, Gio::MenuModel::Link::SECTION)) {
            if (!out.empty()) out.push_back("—");
            for (auto& label : labels(section)) out.push_back(label);
            continue;
        }
        Glib::ustring label;
        auto value = menu->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING);
        if (value) label = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
        out.push_back(label);
    }
    return out;
}

std::string iconOf(Gtk::Image& image) { return image.get_icon_name(); }

class NavigationBarTest : public GtkTest {
protected:
    static void SetUpTestSuite() {
        // Focus moves need an active window: one X server of this test's own.
        ASSERT_TRUE(usePrivateDisplay());
        setenv("GDK_BACKEND", "x11", 1);
        GtkTest::SetUpTestSuite();
        stylesheet::install(gdk_display_get_default());
    }

    void SetUp() override {
        session.preferences.setOptions(Options{});
        session.setBookmarks({});
        session.enabled = false;
        browser = Browser::create(session);
        tab = browser->current().get();
        bar = std::make_unique<NavigationBar>(browser);
        box.append(*bar);
        box.append(page);
        page.set_vexpand(true);
        window.set_child(box);
        window.set_default_size(1100, 300);
        window.present();
        ASSERT_TRUE(runUntil([&] { return window.is_active() && bar->get_width() > 0; }));
        // GTK focuses the first focusable widget of a new window; the tests start outside the field.
        page.grab_focus();
        ASSERT_TRUE(runUntil([&] { return !bar->editing(); }));
    }

    void TearDown() override {
        box.remove(*bar);
        bar.reset();
        window.close();
        for (auto& t : browser->tabs.get()) t->detach();
    }

    void setOption(bool Options::*field, bool value) {
        session.preferences.modify([&](Options& o) { o.*field = value; });
    }

    bool fieldHasFocus() {
        auto* focus = window.get_focus();
        return focus && (focus == &bar->field().entry() || focus->is_ancestor(bar->field().entry()));
    }

    bool enabled(const char* action) { return bar->actions()->get_action_enabled(action); }

    brenlo::testing::ComposedSession fresh;
    BrowserSession& session = fresh.session;
    std::shared_ptr<Browser> browser;
    std::shared_ptr<Tab> tab;
    std::unique_ptr<NavigationBar> bar;
    Gtk::Box box{Gtk::Orientation::VERTICAL, 0};
    Gtk::Button page{"page"};
    Gtk::Window window;
};

TEST_F(NavigationBarTest, DisplayAddressFollowsTheFullAddressOption) {
    struct Case {
        bool full;
        const char* url;
        const char* shown;
    };
    for (Case c :
         {Case{false, "https://www.example.com/path/page?q=1#top", "www.example.com"},
          Case{true, "https://www.example.com/path/page?q=1#top", "https://www.example.com/path/page?q=1#top"},
          Case{false, "brenlo://playground", "brenlo://playground"},
          Case{false, "http://127.0.0.1:8080/x", "127.0.0.1"},
          Case{false, "https://user:secret@example.com/", "https://user:secret@example.com/"}, Case{false, "", ""}}) {
        setOption(&Options::fullAddress, c.full);
        tab->url = std::string(c.url);
        EXPECT_EQ(bar->displayAddress(), c.shown) << c.url;
        EXPECT_EQ(bar->address(), c.shown) << c.url;
        EXPECT_EQ(bar->field().entry().get_text().raw(), c.shown) << c.url;
    }

    // Editing shows the full address; leaving the field shows the host again.
    setOption(&Options::fullAddress, false);
    tab->url = std::string("https://www.example.com/path?q=1");
    bar->field().focused() = true;
    ASSERT_TRUE(runUntil([&] { return fieldHasFocus(); }));
    EXPECT_EQ(bar->address(), "https://www.example.com/path?q=1");
    EXPECT_TRUE(bar->addressArea().has_css_class("editing"));
    page.grab_focus();
    ASSERT_TRUE(runUntil([&] { return !bar->editing(); }));
    EXPECT_EQ(bar->address(), "www.example.com");
    EXPECT_FALSE(bar->addressArea().has_css_class("editing"));
}

TEST_F(NavigationBarTest, TypedTextStaysWhileEditingAndLeavingRestoresTheDisplay) {
    setOption(&Options::fullAddress, false);
    tab->url = std::string("https://example.com/a");
    bar->field().focused() = true;
    ASSERT_TRUE(runUntil([&] { return fieldHasFocus(); }));
    ASSERT_TRUE(typeText("typed"));
    ASSERT_TRUE(runUntil([&] { return bar->address().find("typed") != std::string::npos; }));
    std::string typed = bar->address();

    // The page moves on while the user types: the typed text stays.
    tab->url = std::string("https://example.org/b");
    EXPECT_EQ(bar->address(), typed);
    // Focus leaving and coming back does not overwrite the typed text.
    page.grab_focus();
    ASSERT_TRUE(runUntil([&] { return !bar->editing(); }));
    EXPECT_EQ(bar->address(), "example.org");

    browser->addressFocusRequest = newUUID();
    ASSERT_TRUE(runUntil([&] { return fieldHasFocus(); }));
    page.grab_focus();
    ASSERT_TRUE(runUntil([&] { return !bar->editing(); }));
    EXPECT_FALSE(browser->addressFocusRequest.get()) << "leaving the field clears the request";
}

TEST_F(NavigationBarTest, EscapeOnAStartPageTabEmptiesTheFieldAgain) {
    ASSERT_TRUE(tab->url.get().empty());
    bar->field().focused() = true;
    ASSERT_TRUE(runUntil([&] { return fieldHasFocus(); }));
    ASSERT_TRUE(typeText("sea waves"));
    ASSERT_TRUE(runUntil([&] { return bar->field().entry().get_text().raw() == "sea waves"; }));
    ASSERT_TRUE(pressKey(GDK_KEY_Escape));
    ASSERT_TRUE(runUntil([&] { return !bar->editing(); }));
    EXPECT_EQ(bar->field().entry().get_text().raw(), "");
    EXPECT_EQ(bar->address(), "");
}

TEST_F(NavigationBarTest, OpenLocationFocusesAndSelectsTheWholeAddress) {
    setOption(&Options::fullAddress, false);
    tab->url = std::string("https://example.com/deep/path");
    page.grab_focus();
    std::string request = newUUID();
    browser->addressFocusRequest = request;
    EXPECT_TRUE(bar->editing());
    EXPECT_EQ(bar->address(), "https://example.com/deep/path");
    ASSERT_TRUE(runUntil([&] {
        int start = 0, end = 0;
        return fieldHasFocus() && bar->field().entry().get_selection_bounds(start, end) && start == 0 &&
               end == static_cast<int>(g_utf8_strlen("https://example.com/deep/path", -1));
    })) << "the whole address is selected on the next turn";

    // A new tab asks for focus after it is selected, so its empty field is edited.
    browser->newPersonalTab();
    auto fresh = browser->current().get();
    EXPECT_EQ(bar->tab(), fresh);
    EXPECT_TRUE(bar->editing());
    EXPECT_EQ(bar->address(), "");
    ASSERT_TRUE(runUntil([&] { return fieldHasFocus(); }));

    // Switching back without a request ends editing and shows the other tab's display text.
    browser->setCurrent(tab);
    EXPECT_FALSE(bar->editing());
    EXPECT_EQ(bar->address(), "example.com");
}

TEST_F(NavigationBarTest, CapsuleSchemeIconAndSignInButtonsFollowTheTab) {
    struct Case {
        bool agent;
        const char* url;
        const char* scheme;
        bool password, passkey;
    };
    auto agentTab = browser->newTab(std::nullopt, TabKind::agent, Select::no);
    for (Case c :
         {Case{false, "", "magnifyingglass", false, false}, Case{false, "https://example.com/", "lock", true, true},
          Case{false, "HTTPS://example.com/", "globe", true, true},
          Case{false, "http://example.com/", "globe", false, false},
          Case{true, "https://example.com/", "lock", false, true},
          Case{true, "brenlo://playground", "globe", false, false}}) {
        auto& shown = c.agent ? agentTab : tab;
        browser->setCurrent(shown);
        shown->url = std::string(c.url);
        std::string what = std::string(c.agent ? "agent " : "personal ") + c.url;
        EXPECT_EQ(bar->schemeSymbol(), c.scheme) << what;
        EXPECT_EQ(iconOf(bar->schemeIcon()), symbols::iconName(c.scheme)) << what;
        EXPECT_EQ(bar->passwordButton().get_visible(), c.password) << what;
        EXPECT_EQ(bar->passkeyButton().get_visible(), c.passkey) << what;
        EXPECT_EQ(bar->capsule().get_visible(), c.agent) << what;
    }

    browser->setCurrent(agentTab);
    EXPECT_EQ(bar->capsule().get_text(), "Paused");
    session.enabled = true;
    EXPECT_EQ(bar->capsule().get_text(), "Agent");
    session.enabled = false;
    EXPECT_EQ(bar->capsule().get_text(), "Paused");
    EXPECT_EQ(bar->passkeyButton().get_tooltip_text(), Passkeys::allowedBySignature()
                                                           ? "Passkey access"
                                                           : "Passkeys unavailable in this build · Sign-in options");
}

TEST_F(NavigationBarTest, PasswordButtonOpensTheSheetForThisTab) {
    tab->url = std::string("https://example.com/login");
    ASSERT_TRUE(bar->passwordButton().get_visible());
    g_signal_emit_by_name(bar->passwordButton().gobj(), "clicked");
    EXPECT_TRUE(browser->passwords->presented.get());
    g_signal_emit_by_name(bar->passkeyButton().gobj(), "clicked");
    EXPECT_TRUE(browser->showPasskeys.get());
}

TEST_F(NavigationBarTest, StarFollowsTheBookmarkStateExactly) {
    auto& star = bar->bookmarkButton();
    EXPECT_FALSE(star.get_sensitive()) << "nothing to bookmark on the start page";
    tab->url = std::string("https://example.com/docs");
    tab->title = std::string("Docs");
    EXPECT_TRUE(star.get_sensitive());
    EXPECT_EQ(star.symbol(), "star");

    session.setBookmarks({Bookmark{"Docs", "https://example.com/docs/", std::nullopt}});
    EXPECT_EQ(star.symbol(), "star") << "a trailing slash is another address";

    g_signal_emit_by_name(star.gobj(), "clicked");
    ASSERT_EQ(session.bookmarks().get().size(), 2u);
    EXPECT_EQ(session.bookmarks().get().back().url, "https://example.com/docs");
    EXPECT_EQ(star.symbol(), "star.fill");
    EXPECT_TRUE(star.has_css_class("bookmarked"));

    g_signal_emit_by_name(star.gobj(), "clicked");
    EXPECT_EQ(session.bookmarks().get().size(), 1u);
    EXPECT_EQ(star.symbol(), "star");
    EXPECT_FALSE(star.has_css_class("bookmarked"));
}

TEST_F(NavigationBarTest, TooltipsNameTheApplicationsShortcuts) {
    // The real commands and their bindings.
    auto app = Gtk::Application::create("app.brenlo.NavigationBarTest", Gio::Application::Flags::NON_UNIQUE);
    BrowserCommands commands(session, nullptr);
    commands.install(app);
    bar->refreshTooltips();
    EXPECT_EQ(bar->backButton().get_tooltip_text(), "Back  Alt+Left");
    EXPECT_EQ(bar->forwardButton().get_tooltip_text(), "Forward  Alt+Right");
    EXPECT_EQ(bar->reloadButton().get_tooltip_text(), "Stop or Reload  Ctrl+R");
    EXPECT_EQ(bar->passwordButton().get_tooltip_text(), "Lockwyn  Shift+Ctrl+P");
    EXPECT_EQ(bar->bookmarkButton().get_tooltip_text(), "Toggle Bookmark  Ctrl+D");
    EXPECT_EQ(bar->bookmarksMenu().get_tooltip_text(), "Bookmarks");
    EXPECT_EQ(bar->moreMenu().get_tooltip_text(), "More");
}

TEST_F(NavigationBarTest, MoreMenuForPersonalAndAgentTabs) {
    const std::vector<std::string> items = {"New Window",         "New Tab",      "Home",        "Find on Page",
                                            "Passkeys…",          "ROR-Odad 1.2", "Show Agents", "—",
                                            "Keep WebRTC Active", "Copy Address", "Settings…",   "About Brenlo",
                                            "—",                  "Check for Updates…", "Quit"};
    EXPECT_EQ(labels(bar->moreModel()), items);
    EXPECT_FALSE(enabled("find")) << "no page to search";
    EXPECT_FALSE(enabled("copy-address")) << "no address to copy";
    EXPECT_FALSE(bar->streamToggle().get_sensitive());
    EXPECT_EQ(bar->streamToggle().get_tooltip_text(),
              "Keep this page running when switching tabs. May use extra power and continue audio.");
    EXPECT_TRUE(enabled("new-window"));
    EXPECT_TRUE(enabled("home"));

    auto agentTab = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    agentTab->url = std::string("https://example.com/");
    EXPECT_EQ(labels(bar->moreModel()), items) << "agent tabs have the same menu";
    EXPECT_TRUE(enabled("copy-address"));
    EXPECT_EQ(bar->streamToggle().tab(), agentTab);

    // Both panels' items only ever open their panel.
    bar->actions()->activate_action("live");
    EXPECT_TRUE(browser->showLive.get());
    bar->actions()->activate_action("live");
    EXPECT_TRUE(browser->showLive.get());
    bar->actions()->activate_action("agents");
    EXPECT_TRUE(browser->showAgents.get());
    EXPECT_FALSE(browser->showLive.get()) << "Agents replaces Live";
    bar->actions()->activate_action("agents");
    EXPECT_TRUE(browser->showAgents.get());

    bar->actions()->activate_action("passkeys");
    EXPECT_TRUE(browser->showPasskeys.get());

    std::vector<std::optional<std::string>> opened;
    session.openWindow = [&](const std::optional<std::string>& ticket) { opened.push_back(ticket); };
    bar->actions()->activate_action("new-window");
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(opened[0]);
    EXPECT_TRUE(isUUID(*opened[0]));
    session.openWindow = nullptr;

    size_t count = browser->tabs.get().size();
    bar->actions()->activate_action("new-tab");
    EXPECT_EQ(browser->tabs.get().size(), count + 1);
    EXPECT_FALSE(browser->current().get()->agent);
    EXPECT_EQ(bar->tab(), browser->current().get());
}

TEST_F(NavigationBarTest, MenuTooltipsStepAsideWhileTheirMenusAreOpen) {
    for (Gtk::MenuButton* menu : {&bar->bookmarksMenu(), &bar->moreMenu()}) {
        std::string tooltip = menu->get_tooltip_text();
        EXPECT_TRUE(menu->get_has_tooltip()) << tooltip;
        menu->popup();
        ASSERT_TRUE(runUntil([&] { return menu->get_popover()->get_mapped(); })) << tooltip;
        EXPECT_FALSE(menu->get_has_tooltip()) << tooltip << " shows over its open menu";
        menu->popdown();
        ASSERT_TRUE(runUntil([&] { return !menu->get_popover()->get_mapped(); })) << tooltip;
        EXPECT_TRUE(menu->get_has_tooltip()) << tooltip;
        EXPECT_EQ(menu->get_tooltip_text().raw(), tooltip);
    }
}

TEST_F(NavigationBarTest, BookmarksMenuListsTheBookmarksInOrder) {
    EXPECT_EQ(labels(bar->bookmarksModel()), std::vector<std::string>{"No bookmarks"});
    EXPECT_FALSE(
        bar->bookmarksModel()->get_item_attribute(0, Gio::MenuModel::Attribute::ACTION, Glib::VARIANT_TYPE_STRING));

    // A 64 × 64 site icon as a bookmark stores it.
    std::vector<guchar> red(64 * 64 * 4, 0xff);
    GBytes* pixels = g_bytes_new(red.data(), red.size());
    GdkTexture* texture = gdk_memory_texture_new(64, 64, GDK_MEMORY_R8G8B8A8, pixels, 64 * 4);
    GBytes* png = gdk_texture_save_to_png_bytes(texture);
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(png, &size));
    std::string icon(data, size);
    g_bytes_unref(png);
    g_object_unref(texture);
    g_bytes_unref(pixels);

    // The first one is opened below: a page of the local server.
    TestServer server;
    session.setBookmarks({Bookmark{"Example", server.url("/"), std::nullopt},
                          Bookmark{"Playground", "brenlo://playground", std::nullopt},
                          Bookmark{"Broken icon", "https://broken.example/", std::string("not a png")},
                          Bookmark{"Own icon", "https://own.example/", icon}});
    EXPECT_EQ(labels(bar->bookmarksModel()),
              (std::vector<std::string>{"Example", "Playground", "Broken icon", "Own icon"}));

    // Each row shows the site's icon or a symbol for the address.
    auto rows = [&] {
        std::vector<Gtk::Button*> out;
        std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& widget) {
            if (widget.has_css_class("bookmark-row")) out.push_back(dynamic_cast<Gtk::Button*>(&widget));
            for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) collect(*child);
        };
        collect(*bar->bookmarksMenu().get_popover());
        return out;
    };
    auto icons = [&] {
        std::vector<std::string> out;
        for (auto* row : rows()) {
            auto* image = dynamic_cast<Gtk::Image*>(row->get_child()->get_first_child());
            out.push_back(!image                                                     ? "no image"
                          : image->get_storage_type() == Gtk::Image::Type::PAINTABLE ? "own"
                                                                                     : image->get_icon_name().raw());
        }
        return out;
    };
    const std::string globe = symbols::iconName("globe");
    const std::string playground = symbols::iconName("point.3.connected.trianglepath.dotted");
    EXPECT_EQ(icons(), (std::vector<std::string>{globe, playground, globe, "own"}));
    setOption(&Options::siteIcons, false);
    EXPECT_EQ(icons(), (std::vector<std::string>{globe, playground, globe, globe}));

    // Choosing one goes there in the current tab and closes the menu.
    bar->bookmarksMenu().popup();
    ASSERT_TRUE(runUntil([&] { return bar->bookmarksMenu().get_popover()->get_mapped(); }));
    ASSERT_EQ(rows().size(), 4u);
    g_signal_emit_by_name(rows()[0]->gobj(), "clicked");
    EXPECT_EQ(tab->url.get(), server.url("/"));
    EXPECT_TRUE(runUntil([&] { return !bar->bookmarksMenu().get_popover()->get_mapped(); }));
}

}  // namespace

namespace {

// Two windows' bars, one above the other: a bookmarked personal page, and an agent tab while
// agent access is on.
TEST_F(NavigationBarTest, ScreenshotShowsTheBookmarkedStarAndTheAgentCapsule) {
    setOption(&Options::fullAddress, false);
    tab->url = std::string("https://www.example.com/docs/start");
    tab->title = std::string("Docs");
    session.setBookmarks({Bookmark{"Docs", "https://www.example.com/docs/start", std::nullopt}});
    session.enabled = true;

    auto agentWindow = Browser::create(session);
    auto agentTab = agentWindow->newTab(std::nullopt, TabKind::agent, Select::yes);
    agentTab->url = std::string("https://example.org/checkout");
    NavigationBar agentBar(agentWindow);
    box.insert_child_after(agentBar, *bar);
    settle();
    saveScreenshot(box, "navigation-bar");

    // The bookmark's star and the agent capsule are drawn in the accent blue; the star of a page
    // without a bookmark is not.
    auto drawn = render(box);
    auto blueIn = [&](Gtk::Widget& widget) {
        graphene_rect_t rect;
        EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(box.gobj()), &rect));
        int found = 0;
        for (int y = static_cast<int>(rect.origin.y); y < static_cast<int>(rect.origin.y + rect.size.height); ++y) {
            for (int x = static_cast<int>(rect.origin.x); x < static_cast<int>(rect.origin.x + rect.size.width); ++x) {
                std::uint32_t p = drawn.rgb(x, y);
                int r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
                found += b > 150 && b > r + 60 && b > g + 20;
            }
        }
        return found;
    };
    EXPECT_GT(blueIn(bar->bookmarkButton()), 5) << "the filled star";
    EXPECT_EQ(blueIn(agentBar.bookmarkButton()), 0) << "no bookmark there";
    EXPECT_GT(blueIn(agentBar.capsule()), 5) << "the capsule reads " << agentBar.capsule().get_text().raw();
    EXPECT_EQ(bar->schemeSymbol(), "lock");
    box.remove(agentBar);
    session.enabled = false;
    for (auto& t : agentWindow->tabs.get()) t->detach();
}

}  // namespace

namespace {

class NavigationBarPage : public NavigationBarTest {
protected:
    void TearDown() override {
        for (auto* message : held) {
            soup_server_message_set_status(message, 200, nullptr);
            soup_server_message_unpause(message);
        }
        held.clear();
        NavigationBarTest::TearDown();
    }

    bool open(const std::string& url) {
        tab->load(url);
        return runUntil([&] { return tab->web.get() && !tab->loading(); }, 15000);
    }

    // The page goes where the tests can see and focus it.
    void mount() {
        if (pageHost.get_first_child()) return;
        auto* view = Glib::wrap(GTK_WIDGET(tab->web.get().get()));
        view->set_vexpand(true);
        pageHost.append(*view);
    }

    static std::string titled(const std::string& title) {
        return "<!DOCTYPE html><title>" + title + "</title><body>" + title + "</body>";
    }

    TestServer server;
    std::vector<SoupServerMessage*> held;
    Gtk::Box pageHost{Gtk::Orientation::VERTICAL, 0};
};

TEST_F(NavigationBarPage, ButtonsFollowTheTabsHistoryAndPage) {
    server.page("/one", titled("One"));
    server.page("/two", titled("Two"));
    EXPECT_FALSE(bar->backButton().get_sensitive());
    EXPECT_FALSE(bar->forwardButton().get_sensitive());
    EXPECT_FALSE(bar->reloadButton().get_sensitive()) << "nothing to reload on the start page";
    EXPECT_FALSE(bar->streamToggle().get_sensitive());

    ASSERT_TRUE(open(server.url("/one")));
    EXPECT_TRUE(bar->reloadButton().get_sensitive());
    EXPECT_TRUE(enabled("find"));
    EXPECT_TRUE(bar->streamToggle().get_sensitive());
    EXPECT_FALSE(bar->backButton().get_sensitive());
    bar->actions()->activate_action("find");
    EXPECT_TRUE(browser->showFind.get());

    // Copy Address puts the tab's full address on the clipboard.
    bar->actions()->activate_action("copy-address");
    std::optional<std::string> copied;
    window.get_clipboard()->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
        copied = window.get_clipboard()->read_text_finish(result).raw();
    });
    ASSERT_TRUE(runUntil([&] { return copied.has_value(); }));
    EXPECT_EQ(*copied, server.url("/one"));

    ASSERT_TRUE(open(server.url("/two")));
    ASSERT_TRUE(runUntil([&] { return bar->backButton().get_sensitive(); }));
    EXPECT_FALSE(bar->forwardButton().get_sensitive());

    g_signal_emit_by_name(bar->backButton().gobj(), "clicked");
    ASSERT_TRUE(runUntil([&] {
        return tab->url.get() == server.url("/one") && bar->forwardButton().get_sensitive() && !tab->loading();
    }));
    EXPECT_FALSE(bar->backButton().get_sensitive());
    g_signal_emit_by_name(bar->forwardButton().gobj(), "clicked");
    ASSERT_TRUE(runUntil([&] { return tab->url.get() == server.url("/two") && bar->backButton().get_sensitive(); }));
    EXPECT_FALSE(bar->forwardButton().get_sensitive());

    // The switch keeps this page running behind other tabs.
    bar->streamToggle().toggle().set_active(true);
    EXPECT_TRUE(tab->keepWebRTCActive.get());
    tab->keepWebRTCActive = false;
    EXPECT_FALSE(bar->streamToggle().toggle().get_active());
}

TEST_F(NavigationBarPage, StopShowsWhileAPageTakesAWhileAndStopsIt) {
    server.page("/fast", titled("Fast"));
    server.handle("/slow", [this](SoupServerMessage* message) {
        soup_server_message_pause(message);
        held.push_back(message);
    });
    ASSERT_TRUE(open(server.url("/fast")));
    EXPECT_EQ(bar->reloadButton().symbol(), "arrow.clockwise");

    tab->load(server.url("/slow"));
    ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));
    ASSERT_TRUE(runUntil([&] { return bar->reloadButton().symbol() == "xmark"; })) << "the tab raised its stop button";
    EXPECT_TRUE(tab->loading());
    g_signal_emit_by_name(bar->reloadButton().gobj(), "clicked");
    ASSERT_TRUE(runUntil([&] { return !tab->loading(); })) << "the click stopped the load";
    EXPECT_EQ(bar->reloadButton().symbol(), "arrow.clockwise");

    // Not loading: the same button reloads.
    int before = server.hits("/fast");
    tab->load(server.url("/fast"));
    ASSERT_TRUE(runUntil([&] { return !tab->loading() && server.hits("/fast") == before + 1; }));
    g_signal_emit_by_name(bar->reloadButton().gobj(), "clicked");
    ASSERT_TRUE(runUntil([&] { return server.hits("/fast") == before + 2; }));
}

TEST_F(NavigationBarPage, ReturnGoesThereAndHandsTheKeyboardToThePage) {
    server.page("/one", titled("One"));
    server.page("/two", titled("Two"));
    setOption(&Options::fullAddress, false);
    box.append(pageHost);
    ASSERT_TRUE(open(server.url("/one")));
    mount();
    ASSERT_TRUE(runUntil([&] { return pageHost.get_first_child()->get_mapped(); }));

    bar->field().focused() = true;
    ASSERT_TRUE(runUntil([&] { return fieldHasFocus(); }));
    // Selected by key, as a user would: the field has just replaced the host with the full
    // address, and a selection made in the same moment can be lost with the X primary selection.
    ASSERT_TRUE(pressAccelerator("<Control>a"));
    ASSERT_TRUE(typeText(server.url("/two")));
    ASSERT_TRUE(pressKey(GDK_KEY_Return));
    ASSERT_TRUE(runUntil([&] { return tab->url.get() == server.url("/two") && !tab->loading(); })) << tab->url.get();
    EXPECT_FALSE(bar->editing());
    // The field shows where the tab is, not what was typed.
    EXPECT_EQ(bar->field().entry().get_text().raw(), "127.0.0.1");
    auto* focus = window.get_focus();
    EXPECT_TRUE(focus && (focus->gobj() == GTK_WIDGET(tab->web.get().get()) ||
                          gtk_widget_is_ancestor(focus->gobj(), GTK_WIDGET(tab->web.get().get()))))
        << "the page has the keyboard";

    // Text that is neither an address nor a search leaves the page and says why.
    bar->field().focused() = true;
    ASSERT_TRUE(runUntil([&] { return fieldHasFocus(); }));
    ASSERT_TRUE(pressAccelerator("<Control>a"));
    ASSERT_TRUE(pressKey(GDK_KEY_BackSpace));
    ASSERT_TRUE(typeText("ftp://example.com/file"));
    ASSERT_TRUE(pressKey(GDK_KEY_Return));
    ASSERT_TRUE(runUntil([&] { return browser->message.get().has_value(); }));
    EXPECT_EQ(tab->url.get(), server.url("/two"));
}

}  // namespace
