// The Settings window on real windows: one window for the application, the pane kept by the
// session, and every control writing its model and following a change made elsewhere.

#include <set>

#include <adwaita.h>

#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/window/settings/GeneralPane.h"
#include "Brenlo/window/settings/PersonalWebsiteData.h"
#include "Brenlo/window/settings/SearchPane.h"
#include "Brenlo/window/settings/SettingsWindow.h"
#include "Brenlo/window/settings/TabsPane.h"
#include "Brenlo/window/settings/WebsiteDataSheet.h"
#include "Brenlo/updates/StoreUpdateView.h"
#include "Brenlo/window/settings/WebsitesPane.h"
#include "tests/support/TestImages.h"
#include "tests/support/TestServer.h"
#include "tests/window/BrowserWindowsFixture.h"

// Last: the X headers define words (None, Bool, Status) other headers use.
#include <gdk/x11/gdkx.h>
#undef None
#undef Bool
#undef Status

using namespace brenlo;
using brenlo::testing::BrowserWindowsTest;
using brenlo::testing::runUntil;
using brenlo::testing::TestServer;

namespace {

// These tests open Settings on real windows and check it from three sides: the window itself (one
// at a time, its size, its place and its sheets), the controls of the panes, and the session
// behind them. A control and its model are changed in turn and each must show the other's new
// value at once. Page loads, website data and window placement finish on the main loop, so those
// steps are awaited. A reference to a pane is good only while its window is open.
class Settings : public BrowserWindowsTest {
protected:
    // Opens on whichever pane the session holds. While a window is already shown, the call returns
    // that same window, so tests can use it to check reuse.
    SettingsWindow& openSettings() {
        run(BrowserCommands::settings);
        SettingsWindow* window = SettingsWindow::shown();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(runUntil([&] { return window->get_mapped() && window->get_height() > 0; }));
        return *window;
    }

    // Counts by type in the application's own list, because SettingsWindow::shown() returns a
    // single window and could not reveal a second one.
    int settingsWindows() {
        int count = 0;
        for (Gtk::Window* window : application()->get_windows())
            count += dynamic_cast<SettingsWindow*>(window) != nullptr;
        return count;
    }

    const Options& options() { return session.preferences.options(); }

    // Saves a picture of the window once the tab bar's new state has been drawn.
    void shoot(SettingsWindow& window, const std::string& name) {
        // The condition never holds, so the loop simply runs for the whole limit; the outcome is
        // not checked.
        runUntil([] { return false; }, 200);
        EXPECT_TRUE(runUntil([&] { return !saveScreenshot(window, name).empty(); })) << name;
    }
};

TEST_F(Settings, OneWindowIsReusedAndTheSessionKeepsItsPane) {
    // Accelerators are registered under the full action name, so the application's prefix is added
    // to the bare command name.
    auto accels = application()->get_accels_for_action(std::string("app.") + BrowserCommands::settings);
    ASSERT_EQ(accels.size(), 1u);
    EXPECT_EQ(accels[0], "<Control>comma");

    SettingsWindow& first = openSettings();
    EXPECT_EQ(first.stack().get_visible_child_name(), "general");
    // The addresses are compared: the command must present the existing window again, not build an
    // equal one.
    EXPECT_EQ(&openSettings(), &first);
    EXPECT_EQ(settingsWindows(), 1);

    // Each pane is at least its own height, under the header bar that holds the switcher.
    auto fits = [&](SettingsPane pane) {
        // The name is checked along with the height, since right after a switch the stack can
        // still have the height of the pane before it.
        return runUntil([&] {
            return first.stack().get_visible_child_name() == SettingsWindow::info(pane).name &&
                   first.stack().get_height() >= SettingsWindow::info(pane).height;
        });
    };
    EXPECT_TRUE(fits(SettingsPane::general)) << first.stack().get_height();
    // The width is fixed, so it is compared exactly, while the heights above are lower bounds.
    EXPECT_TRUE(runUntil([&] { return first.stack().get_width() == SettingsWindow::width; }))
        << first.stack().get_width();
    // Changing the stack's child is the way in from the window's side, and the session must record
    // it at once.
    first.stack().set_visible_child("tabs");
    EXPECT_EQ(session.settingsPane.get(), SettingsPane::tabs);
    EXPECT_TRUE(fits(SettingsPane::tabs)) << first.stack().get_height();
    first.stack().set_visible_child("updates");
    EXPECT_TRUE(fits(SettingsPane::updates)) << first.stack().get_height();
    first.stack().set_visible_child("search");
    EXPECT_TRUE(fits(SettingsPane::search)) << first.stack().get_height();
    first.close();
    // Both are awaited because the shown window and the application's list are separate records.
    // After this the first window is gone, so neither its reference nor the lambda that captures
    // it may be used again.
    ASSERT_TRUE(runUntil([&] { return SettingsWindow::shown() == nullptr && settingsWindows() == 0; }));
    SettingsWindow& second = openSettings();
    // Search was the last pane chosen in the closed window, and the new window opens on it because
    // the choice lives in the session.
    EXPECT_EQ(second.stack().get_visible_child_name(), "search");
    // The session selects the pane; the window follows.
    session.settingsPane = SettingsPane::live;
    EXPECT_EQ(second.stack().get_visible_child_name(), "live");
}

TEST_F(Settings, EverySwitchWritesItsOptionAndFollowsIt) {
    SettingsWindow& window = openSettings();
    TabsPane& tabs = window.tabs();
    SearchPane& search = window.search();
    // Each row pairs a switch with the option it stands for, so a new switch on a plain boolean
    // option needs just one more row here.
    struct Case {
        Gtk::Switch* control;
        bool Options::*field;
    } cases[] = {
        {window.general().shortcuts, &Options::shortcuts},
        {tabs.siteIcons, &Options::siteIcons},
        {tabs.adjacentTabs, &Options::adjacentTabs},
        {tabs.backgroundLinks, &Options::backgroundLinks},
        {tabs.closeLast, &Options::closeLast},
        {tabs.gestures, &Options::gestures},
        {search.fullAddress, &Options::fullAddress},
    };
    for (const auto& c : cases) {
        bool before = options().*c.field;
        // Checked before anything is changed: the switch must already show the stored option when
        // the window opens.
        EXPECT_EQ(c.control->get_active(), before);
        c.control->set_active(!before);
        EXPECT_EQ(options().*c.field, !before);
        // Writing the old value back through the preferences tests the other direction and leaves
        // the options unchanged for the rows that follow.
        session.preferences.modify([&](Options& o) { o.*c.field = before; });
        EXPECT_EQ(c.control->get_active(), before);
    }

    // These values live outside Options, in the session itself and in its history, so a pointer to
    // member cannot name them; a pair of functions reads and writes each one instead.
    struct Flag {
        Gtk::Switch* control;
        std::function<bool()> read;
        std::function<void(bool)> write;
    } flags[] = {
        {tabs.websiteBadges, [&] { return session.showWebsiteBadges.get(); },
         [&](bool on) { session.showWebsiteBadges = on; }},
        {tabs.dockBadges, [&] { return session.showDockBadges.get(); }, [&](bool on) { session.showDockBadges = on; }},
        {search.history, [&] { return session.history.enabled(); }, [&](bool on) { session.history.setEnabled(on); }},
    };
    for (const auto& f : flags) {
        bool before = f.read();
        EXPECT_EQ(f.control->get_active(), before);
        f.control->set_active(!before);
        EXPECT_EQ(f.read(), !before);
        // The write goes to the model behind the pane's back, and the switch must follow it.
        f.write(before);
        EXPECT_EQ(f.control->get_active(), before);
    }
}

TEST_F(Settings, PickersEntryAndAppearanceWriteAndFollow) {
    SettingsWindow& window = openSettings();
    GeneralPane& general = window.general();

    // In both home pickers position 1 stands for true and position 0 for false, so the order of
    // their items carries meaning.
    general.windowHome->set_selected(1);
    EXPECT_TRUE(options().windowHome);
    general.tabHome->set_selected(1);
    EXPECT_TRUE(options().tabHome);
    // Both options change in a single modification, so one notification has to bring both pickers
    // back.
    session.preferences.modify([](Options& o) { o.windowHome = o.tabHome = false; });
    EXPECT_EQ(general.windowHome->get_selected(), 0u);
    EXPECT_EQ(general.tabHome->get_selected(), 0u);

    Gtk::DropDown* engine = window.search().engine;
    // The positions are tied to engines: 3 is Brave and 1 is Google. Reordering the picker's list
    // without its mapping would store the wrong engine.
    engine->set_selected(3);
    EXPECT_EQ(options().search, SearchEngine::brave);
    session.preferences.modify([](Options& o) { o.search = SearchEngine::google; });
    EXPECT_EQ(engine->get_selected(), 1u);

    // The option follows the text itself, with no need to press Return, and is stored as typed: no
    // scheme is added to example.org.
    general.homepage->set_text("example.org");
    EXPECT_EQ(options().homepage, "example.org");
    session.preferences.modify([](Options& o) { o.homepage = "https://example.net/"; });
    EXPECT_EQ(std::string(general.homepage->get_text()), "https://example.net/");

    // The buttons are indexed by appearance, with 1 for light and 2 for dark. Choosing light
    // through the model must also release the dark button, so both are checked.
    general.appearance[2]->set_active(true);
    EXPECT_EQ(options().appearance, BrowserAppearance::dark);
    session.preferences.modify([](Options& o) { o.appearance = BrowserAppearance::light; });
    EXPECT_TRUE(general.appearance[1]->get_active());
    EXPECT_FALSE(general.appearance[2]->get_active());
}

TEST_F(Settings, HomepageWarning) {
    // The rule in rows. Text that is no address warns even when neither option uses the homepage,
    // as the row of blanks shows. A bare host such as example.com counts as an address and does
    // not warn, even with both options on.
    struct Case {
        const char* homepage;
        bool windowHome, tabHome, shown;
    } cases[] = {
        {"", false, false, false},
        {"", true, false, true},
        {"", false, true, true},
        {"not a url", true, false, true},
        {"   ", false, false, true},
        {"example.com", true, true, false},
        {"https://example.com/", false, false, false},
    };
    SettingsWindow& window = openSettings();
    for (const auto& c : cases) {
        Options o;
        o.homepage = c.homepage;
        o.windowHome = c.windowHome;
        o.tabHome = c.tabHome;
        // The rule is tested first on the options alone and then, once they are stored, through
        // the label in the window. A failure of just the second check points at the pane and not
        // at the rule.
        EXPECT_EQ(GeneralPane::showsHomeWarning(o), c.shown) << "'" << c.homepage << "' " << c.windowHome << c.tabHome;
        session.preferences.setOptions(o);
        EXPECT_EQ(window.general().warning->get_visible(), c.shown) << c.homepage;
    }
}

TEST_F(Settings, SetToCurrentPageTakesOnlyAPersonalWebAddress) {
    TestServer server;
    server.page("/here", "<title>here</title>");
    // Settings is opened before any browser window, so the button has to follow windows and tabs
    // that appear later.
    SettingsWindow& settings = openSettings();
    Gtk::Button* button = settings.general().currentPage;
    EXPECT_FALSE(button->get_sensitive());  // no browser window

    BrowserWindow* window = openWindow(std::nullopt);
    Browser& browser = *window->browser();
    EXPECT_EQ(GeneralPane::personalURL(session), std::nullopt);  // a new tab without an address
    showPage(browser.current().get(), server.url("/here"));
    // The button must come alive by itself once the current tab has an address; nothing here
    // reopens or refreshes the pane.
    EXPECT_TRUE(runUntil([&] { return button->get_sensitive(); }));
    g_signal_emit_by_name(button->gobj(), "clicked");
    EXPECT_EQ(options().homepage, server.url("/here"));
    // The stored address is a usable one, so the warning must stay hidden.
    EXPECT_FALSE(settings.general().warning->get_visible());

    // The agent tab has the very address that was accepted a moment ago. The button goes off
    // because of the kind of tab, which keeps an agent's page from becoming the homepage.
    browser.newTab(server.url("/here"), TabKind::agent, Select::yes);
    EXPECT_TRUE(runUntil([&] { return !button->get_sensitive(); }));
    EXPECT_EQ(GeneralPane::personalURL(session), std::nullopt);
}

TEST_F(Settings, BadgesOffDisablesTheAttentionSwitchesWithoutChangingThem) {
    TabsPane& tabs = openSettings().tabs();
    auto& notifications = session.notifications();
    // All three are turned on first, so that what follows can tell a disabled switch from one that
    // was switched off.
    session.showWebsiteBadges = true;
    session.showDockBadges = true;
    notifications.enabled = true;
    EXPECT_TRUE(tabs.notify->get_active());
    EXPECT_TRUE(tabs.dockBadges->get_sensitive());
    EXPECT_TRUE(tabs.notify->get_sensitive());
    tabs.websiteBadges->set_active(false);
    // Disabled but still on: the two switches keep showing the stored choice while it has no
    // effect.
    for (Gtk::Switch* control : {tabs.dockBadges, tabs.notify}) {
        EXPECT_FALSE(control->get_sensitive());
        EXPECT_TRUE(control->get_active());
    }
    // The models are checked as well as the controls, because the stored choices are what bring
    // both switches back when badges return.
    EXPECT_TRUE(session.showDockBadges.get());
    EXPECT_TRUE(notifications.enabled.get());
    session.showWebsiteBadges = true;
    EXPECT_TRUE(tabs.dockBadges->get_sensitive());
    EXPECT_TRUE(tabs.notify->get_sensitive());

    // While authorization is asked the choice cannot change; the hint shows what it said.
    notifications.requesting = true;
    // Just the notification switch waits for the answer; the dock badge choice has nothing to do
    // with authorization and stays open.
    EXPECT_FALSE(tabs.notify->get_sensitive());
    EXPECT_TRUE(tabs.dockBadges->get_sensitive());
    EXPECT_FALSE(tabs.hint->get_visible());
    notifications.hint = "Notifications are off in your desktop’s notification settings.";
    EXPECT_TRUE(tabs.hint->get_visible());
    // The hint is optional and its row is visible only while it has a value, so it is dereferenced
    // after being set and the row disappears again with nullopt.
    EXPECT_EQ(std::string(tabs.hint->get_text()), *notifications.hint.get());
    notifications.requesting = false;
    notifications.hint = std::nullopt;
    EXPECT_FALSE(tabs.hint->get_visible());
    EXPECT_TRUE(tabs.notify->get_sensitive());
}

TEST_F(Settings, NotifySwitchAsksTheNotificationServiceAndShowsWhatItDecided) {
    TabsPane& tabs = openSettings().tabs();
    session.showWebsiteBadges = true;
    auto& notifications = session.notifications();
    int asked = 0;
    // No notification service on the bus: the switch returns to off and the hint says why.
    notifications.available = [&] { return ++asked, false; };
    // The service is asked before this call returns, so the refusal has already turned the switch
    // back by the next lines. The replaced function counts the question and then answers no.
    tabs.notify->set_active(true);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(tabs.notify->get_active());
    // A refused request must not be stored, or the option would claim notifications that nobody
    // can see.
    EXPECT_FALSE(notifications.enabled.get());
    EXPECT_TRUE(tabs.hint->get_visible());
    EXPECT_EQ(std::string(tabs.hint->get_text()), SmartNotifications::deniedHint);
    // From here the service answers yes, and the same switch must now stay on and clear the hint
    // left by the refusal.
    notifications.available = [&] { return ++asked, true; };
    tabs.notify->set_active(true);
    EXPECT_TRUE(notifications.enabled.get());
    EXPECT_TRUE(tabs.notify->get_active());
    EXPECT_FALSE(tabs.hint->get_visible());
    tabs.notify->set_active(false);
    EXPECT_FALSE(notifications.enabled.get());
}

TEST_F(Settings, ALiveViewOpensSettingsOnTheLivePane) {
    session.settingsPane = SettingsPane::live;
    // The action is activated from a window that is not a browser window, so it must be reachable
    // from there too. The pane was set in the session beforehand, because the action carries no
    // target.
    Gtk::Window* plain = openPlainWindow();
    // What a view outside the window folder does.
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(plain->gobj()), settingsAction, nullptr));
    SettingsWindow* window = SettingsWindow::shown();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->stack().get_visible_child_name(), "live");
    EXPECT_TRUE(
        runUntil([&] { return window->stack().get_height() >= SettingsWindow::info(SettingsPane::live).height; }));
}

TEST_F(Settings, WebsiteDataSheetListsThePersonalSitesAndRemovesOne) {
    TestServer server;
    TestServer::Response cookie;
    cookie.body = "<title>cookie</title>";
    // Max-Age makes this a cookie with a lifetime. Without it the cookie would end with the
    // browsing session and might never be stored on disk.
    cookie.headers = {{"Set-Cookie", "visited=1; Max-Age=3600; Path=/"}};
    server.respond("/cookie", cookie);
    std::string local = "http://localhost:" + std::to_string(server.port()) + "/cookie";
    Browser& browser = *openWindow(std::nullopt)->browser();
    showPage(browser.current().get(), local);
    showPage(browser.newTab(std::nullopt, TabKind::personal, Select::yes), server.url("/cookie"));
    // No open page may write its site's data again while the sheet removes it, and the disk
    // cache, written a little after each load, holds both pages first.
    closeAll();
    // Asks the store afresh on each call and runs the fetch to its end, so it can serve as a
    // condition to wait on. A site counts as stored only with both disk cache and cookies; a site
    // not yet listed gives false.
    auto stored = [](const std::string& name) {
        PersonalWebsiteData store;
        Task<std::vector<WebsiteDataRecords::Record>> fetching = store.fetch();
        for (const auto& record : brenlo::testing::runTask(fetching)) {
            auto types = webkit_website_data_get_types(static_cast<WebKitWebsiteData*>(record.object.get()));
            if (record.name == name)
                return (types & WEBKIT_WEBSITE_DATA_DISK_CACHE) && (types & WEBKIT_WEBSITE_DATA_COOKIES);
        }
        return false;
    };
    // Both sites must be complete before the sheet opens, or data written late could reappear
    // after the removal and upset the checks at the end.
    ASSERT_TRUE(runUntil([&] { return stored("localhost") && stored("127.0.0.1"); }));

    SettingsWindow& window = openSettings();
    g_signal_emit_by_name(window.websites().data->gobj(), "clicked");
    ASSERT_NE(window.dataSheet(), nullptr);
    // Casting to a reference throws if the content is of another type, so the rest of the test
    // never works on the wrong sheet.
    auto& sheet = dynamic_cast<WebsiteDataSheet&>(window.dataSheet()->content());
    WebsiteDataModel& model = sheet.model();
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& record : model.records()) out.insert(record.name);
        return out;
    };
    // The sheet begins by fetching, and its list means nothing until the model is no longer busy.
    ASSERT_TRUE(runUntil([&] { return !model.busy(); }));
    EXPECT_TRUE(names().count("localhost") && names().count("127.0.0.1")) << ::testing::PrintToString(names());
    EXPECT_TRUE(runUntil([&] { return window.dataSheet()->get_mapped(); }));
    EXPECT_TRUE(runUntil([&] { return !saveScreenshot(*window.dataSheet(), "settings-website-data").empty(); }));

    sheet.search.set_text("localhost");
    // The search filters the list at once. With localhost typed, one row is left, so position 0
    // below is certain to be that site.
    ASSERT_EQ(g_list_model_get_n_items(G_LIST_MODEL(sheet.list.get_model()->gobj())), 1u);
    sheet.list.get_model()->select_item(0, true);
    // With a search in place and one row selected, the selected record can be removed but
    // everything cannot, so a narrowed list never offers to delete the sites it hides.
    ASSERT_TRUE(sheet.remove.get_sensitive());
    EXPECT_FALSE(sheet.removeAll.get_sensitive());
    g_signal_emit_by_name(sheet.remove.gobj(), "clicked");
    ASSERT_NE(sheet.confirmation(), nullptr);
    EXPECT_EQ(std::string(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(sheet.confirmation()))),
              "Remove data for localhost?");
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(sheet.confirmation()), SettingsRows::confirmResponse);
    // The response starts the removal before it returns, so the busy state is visible here;
    // waiting for its end without this check could pass before any work had begun.
    EXPECT_TRUE(model.busy());
    ASSERT_TRUE(runUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.error(), std::nullopt);
    EXPECT_FALSE(names().count("localhost"));
    EXPECT_TRUE(names().count("127.0.0.1"));
    EXPECT_TRUE(sheet.status.get_visible());
    EXPECT_EQ(std::string(sheet.status.get_text()), WebsiteDataSheet::noMatches);

    // Return presses "Done", the sheet's default, which ends the sheet.
    EXPECT_EQ(window.dataSheet()->get_default_widget(), &sheet.done);
    // The action is sent from the search field, where the focus would be while typing, and GTK
    // takes it up to the window's default widget.
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(sheet.search.gobj()), "default.activate", nullptr));
    EXPECT_TRUE(runUntil([&] { return !window.state.showData.get(); }));
    EXPECT_TRUE(runUntil([&] { return window.dataSheet() == nullptr; }));
}

TEST_F(Settings, SwipeOptionReachesEveryTabWithAWebView) {
    TestServer server;
    server.page("/a", "<title>a</title>");
    Browser& first = *openWindow(std::nullopt)->browser();
    showPage(first.current().get(), server.url("/a"));
    // The tabs cover the cases that matter: a personal page, an agent page in the background, a
    // tab with no web view, and a page in a second window.
    first.newTab(server.url("/a"), TabKind::agent, Select::no);
    auto empty = first.newTab(std::nullopt, TabKind::personal, Select::no);
    Browser& second = *openWindow(std::nullopt)->browser();
    showPage(second.current().get(), server.url("/a"));
    TabsPane& tabs = openSettings().tabs();

    // Off comes before on, so the second pass is a real change whatever the option was at the
    // start.
    for (bool on : {false, true}) {
        tabs.gestures->set_active(on);
        for (Browser* window : {&first, &second})
            for (const auto& tab : window->tabs.get())
                if (tab->web.get()) {
                    // Tabs without a web view have no gesture setting to compare and are passed
                    // over by the condition above.
                    EXPECT_EQ(tab->swipeGestures(), on) << tab->url.get();
                }
    }
    // The empty tab reports no value at all, which is different from reporting that gestures are
    // off.
    EXPECT_EQ(empty->swipeGestures(), std::nullopt);
}

TEST_F(Settings, SiteIconsRefreshOnlyWhenTheOptionChanges) {
    Browser& browser = *openWindow(std::nullopt)->browser();
    auto tab = browser.current().get();
    // The image is made at the cache's own side length, in one plain colour, so no page has to be
    // loaded to get an icon.
    auto icon = FaviconCache::Icon::make(
        brenlo::testing::pngImage(FaviconCache::side, FaviconCache::side, {0x20, 0x60, 0xc0, 0xff}));
    ASSERT_TRUE(icon);
    // The option is already on before the window is built, so the pane's first filling of its
    // switch is not a change and must not touch the icons.
    session.preferences.modify([](Options& o) { o.siteIcons = true; });
    tab->favicon.force(*icon);
    int writes = 0;
    // Counting starts after the icon has been set, so that the test's own write is left out.
    auto watch = tab->favicon.observe([&] { ++writes; });
    SettingsWindow& window = openSettings();
    window.stack().set_visible_child("tabs");
    // Gives any delayed refresh time to run before the count is checked; a count taken at once
    // could miss it.
    runUntil([] { return false; }, 100);
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(tab->favicon.get());
    window.tabs().siteIcons->set_active(false);
    EXPECT_FALSE(options().siteIcons);
    // At least one write is asked for, not an exact number; what matters is that the icon is gone
    // from the tab.
    EXPECT_GT(writes, 0);
    EXPECT_FALSE(tab->favicon.get());
    // The observer refers to the local counter and must not outlive it.
    watch.disconnect();
}

TEST_F(Settings, ClearHistoryAsksThenEmptiesIt) {
    SearchPane& search = openSettings().search();
    // There are no visits yet, so there is nothing to clear. Recording one below enables the
    // button while the pane is open.
    EXPECT_FALSE(search.clear->get_sensitive());
    session.history.record("https://example.com/", "Example", TabKind::personal);
    EXPECT_TRUE(search.clear->get_sensitive());

    g_signal_emit_by_name(search.clear->gobj(), "clicked");
    ASSERT_NE(search.confirmation(), nullptr);
    // Cancelling must end the confirmation and keep the visit, so that the second click starts
    // with a fresh dialog.
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(search.confirmation()), SearchPane::cancelResponse);
    EXPECT_EQ(search.confirmation(), nullptr);
    EXPECT_EQ(session.history.visits().size(), 1u);

    g_signal_emit_by_name(search.clear->gobj(), "clicked");
    ASSERT_NE(search.confirmation(), nullptr);
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(search.confirmation()), SearchPane::confirmResponse);
    EXPECT_TRUE(session.history.visits().empty());
    // The button follows the history itself, so emptying it disables the button again with no
    // further step.
    EXPECT_FALSE(search.clear->get_sensitive());
}

// What a person can reach of each pane: every row, button and text of it.
void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    // A widget that is not drawn ends the descent, which leaves out its whole subtree as well.
    if (!gtk_widget_is_drawable(widget)) return;
    if (ADW_IS_PREFERENCES_ROW(widget) || GTK_IS_BUTTON(widget) || GTK_IS_SWITCH(widget) || GTK_IS_DROP_DOWN(widget) ||
        GTK_IS_LABEL(widget) || GTK_IS_TEXT(widget))
        out.push_back(widget);
    // The descent goes on below a widget that was taken, so a label inside a button or a row is
    // measured on its own too.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collect(child, out);
}

// Names a widget in a failure message: a label by its text, a row by its title, and anything else
// by its GTK type name.
std::string describe(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
    if (ADW_IS_PREFERENCES_ROW(widget)) return adw_preferences_row_get_title(ADW_PREFERENCES_ROW(widget));
    return G_OBJECT_TYPE_NAME(widget);
}

TEST_F(Settings, EveryRowOfEveryPaneIsShownOrScrolledTo) {
    openWindow(std::nullopt);
    // A screen of 1280 × 800, and the smallest the window has to live with, a pane higher than
    // the screen among them.
    for (int screen : {800, 600}) {
        SCOPED_TRACE(screen);
        // This stands in for the real screen's height and is set before the window is made, so
        // each round opens a window sized for its own screen.
        SettingsWindow::screenHeight = screen;
        SettingsWindow& window = openSettings();
        for (const auto& pane : SettingsWindow::panes) {
            SCOPED_TRACE(pane.name);
            session.settingsPane = pane.pane;
            // The limit is the most height a pane may take on this screen. A pane that wants more
            // is expected to reach the limit and scroll the rest.
            int limit = window.paneLimit();
            GtkScrolledWindow* scroller = window.scroller(pane.pane);
            ASSERT_NE(scroller, nullptr);
            // GTK puts a viewport around a child that cannot scroll by itself, so the scrolled
            // window's child is the viewport and the pane's content is one level further down.
            GtkWidget* viewport = gtk_scrolled_window_get_child(scroller);
            GtkWidget* content = gtk_widget_get_first_child(viewport);
            GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(scroller);
            // The smaller of the pane's height and the limit is awaited. With a pane of 700 and a
            // limit of 500, for example, a stack of 500 is enough, and the whole window must still
            // fit the screen.
            ASSERT_TRUE(runUntil([&] {
                return gtk_widget_is_drawable(content) && gtk_widget_get_height(content) > 0 &&
                       window.stack().get_visible_child_name() == pane.name &&
                       window.stack().get_height() >= std::min(pane.height, limit) &&
                       window.get_height() <= screen;
            })) << window.stack().get_height() << " in " << window.get_height();
            // The pane grows to show all its rows where the screen holds them, and scrolls only
            // what it cannot hold (the header bar measured before it was drawn may leave a few
            // pixels of the screen unused).
            ASSERT_TRUE(runUntil([&] {
                // The upper value is the full height of the content and the page size is the part
                // in view. With a limit of 500, content of 900 needs a page of at least 488, and
                // content of 400 needs at least 388.
                double upper = gtk_adjustment_get_upper(vertical);
                return gtk_adjustment_get_page_size(vertical) >= std::min<double>(upper, limit) - 12;
            })) << gtk_adjustment_get_page_size(vertical) << " of " << gtk_adjustment_get_upper(vertical)
                << " within " << window.paneLimit() << "; window " << window.get_height() << ", header "
                << window.header().get_height() << ", pane " << window.stack().get_height();
            std::vector<GtkWidget*> shown;
            collect(content, shown);
            // Guards the loop below, which would pass without checking anything if no widgets were
            // collected.
            EXPECT_GT(shown.size(), 3u);
            double upper = gtk_adjustment_get_upper(vertical);
            // Sideways the widgets must fit the visible width, while downwards they may reach the
            // full scrolled height, since a row below the edge can still be scrolled to.
            int across = gtk_widget_get_width(viewport);
            for (GtkWidget* each : shown) {
                // Not laid out (an empty part of a row), or in a popover of its own.
                if (gtk_widget_get_width(each) == 0 || gtk_widget_get_height(each) == 0 ||
                    gtk_widget_get_native(each) != gtk_widget_get_native(content))
                    continue;
                graphene_rect_t bounds;
                // The bounds are measured against the content and not the window, so the current
                // scroll position makes no difference.
                ASSERT_TRUE(gtk_widget_compute_bounds(each, content, &bounds));
                // Half a pixel is allowed on each side because the bounds are fractions and may be
                // off by rounding.
                EXPECT_GE(bounds.origin.y, -0.5) << describe(each);
                EXPECT_LE(bounds.origin.y + bounds.size.height, upper + 0.5) << describe(each);
                EXPECT_GE(bounds.origin.x, -0.5) << describe(each);
                EXPECT_LE(bounds.origin.x + bounds.size.width, across + 0.5) << describe(each);
            }
            // The pictures are named by pane alone, so the second screen would overwrite those of
            // the first.
            if (screen == 800) shoot(window, std::string("settings-") + pane.name);
        }
        window.close();
        // The next round would get the old window back if it were still shown, with its panes
        // sized for the earlier screen.
        ASSERT_TRUE(runUntil([&] { return SettingsWindow::shown() == nullptr; }));
    }
    // The height is static and outlives the test, so it is cleared here for the tests that run
    // after this one.
    SettingsWindow::screenHeight = std::nullopt;
}

TEST_F(Settings, OpensCentredInFrontOfTheBrowserWindowAndItsSheetsAreNamed) {
    BrowserWindow* browser = openWindow(std::nullopt);
    SettingsWindow& window = openSettings();
    EXPECT_EQ(window.get_transient_for(), browser);
    EXPECT_EQ(window.get_titlebar(), &window.header());
    EXPECT_EQ(std::string(window.get_title()), SettingsWindow::title);

    // Where the X server put both windows, from the root window's corner.
    auto origin = [](Gtk::Window& w) {
        // The position is asked of the X server because GTK 4 offers no call for it. The surface's
        // own corner, 0,0, is translated into the root window's coordinates, which needs an X11
        // display.
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.gobj()));
        Display* x = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
        int left = 0, top = 0;
        ::Window child = 0;
        XTranslateCoordinates(x, gdk_x11_surface_get_xid(surface), DefaultRootWindow(x), 0, 0, &left, &top, &child);
        return std::pair{left, top};
    };
    // The middles of the two surfaces, the frames around the windows' content included.
    auto middle = [&](Gtk::Window& w) {
        // The surface's size is used, not the widget's, because the origin is the surface's corner
        // too; mixing the two would shift the middle by the frame.
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.gobj()));
        auto [x, y] = origin(w);
        return std::pair{x + gdk_surface_get_width(surface) / 2, y + gdk_surface_get_height(surface) / 2};
    };
    // Halving whole numbers drops half a pixel, as 801 / 2 gives 400, and placement rounds as
    // well, so a difference of up to two pixels in each direction still counts as centred.
    auto centred = [&] {
        auto [bx, by] = middle(*browser);
        auto [sx, sy] = middle(window);
        return std::abs(bx - sx) <= 2 && std::abs(by - sy) <= 2;
    };
    // Placement happens after mapping and outside this process, so it is awaited and not checked
    // once.
    EXPECT_TRUE(runUntil(centred)) << middle(window).first << "," << middle(window).second << " over "
                                   << middle(*browser).first << "," << middle(*browser).second;

    // Setting the state is enough to present the sheet, without the button, and the sheet exists
    // by the next line.
    window.state.showData = true;
    ASSERT_NE(window.dataSheet(), nullptr);
    EXPECT_EQ(std::string(window.dataSheet()->get_title()), WebsiteDataSheet::title);
    EXPECT_TRUE(window.dataSheet()->get_modal());
    EXPECT_EQ(window.dataSheet()->get_transient_for(), &window);
    // The first sheet is dismissed before the other is asked for, so the two are not open over the
    // window together.
    window.state.showData = false;
    // A session may have no update monitor, and then there is no update sheet to check.
    if (session.updates) {
        window.state.showUpdates = true;
        ASSERT_NE(window.updateSheet(), nullptr);
        EXPECT_EQ(std::string(window.updateSheet()->get_title()), StoreUpdateView::titleText);
        EXPECT_TRUE(window.updateSheet()->get_modal());
        window.state.showUpdates = false;
    }
}

}  // namespace
