/*
 * Drives a real browser window on the GTK main loop and checks that what it draws follows the
 * state held by the session, the browser and its tabs. A test sets a model value or emits a widget
 * signal, waits with settle() or runUntil(), then finds widgets by name and inspects them. Pages
 * come from a local server, so loads are real and are awaited with a time limit. Checks made
 * without a wait pin changes that must happen inside the call itself. The last tests use a
 * PageView directly, to cover who holds the web view and how selection affects input and focus.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <adwaita.h>
#include <gtest/gtest.h>

#include "Brenlo/updates/StoreMonitor.h"
#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/NavigationPolicy.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/window/BrowserView.h"
#include "Brenlo/window/BrowserWindow.h"
#include "Brenlo/window/PageView.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"
#include "tests/window/WindowFixture.h"

using namespace brenlo;
using brenlo::testing::labelsIn;
using brenlo::testing::findNamed;
using brenlo::testing::settle;
using brenlo::testing::runUntil;

namespace {

// Walks the widget tree depth first and appends pages in child order, which is also the order GTK
// draws siblings in. The search does not descend into a page once it is found, so the web view's
// own widgets are not visited.
void collectPages(GtkWidget* root, std::vector<PageView*>& out) {
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (auto* page = dynamic_cast<PageView*>(Glib::wrap(child)))
            out.push_back(page);
        else
            collectPages(child, out);
    }
}

// A toplevel window of the application other than the browser windows (a sheet or an alert).
GtkWidget* toplevelNamed(const std::string& name) {
    GListModel* list = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(list, i));
        // g_list_model_get_item() hands over a reference, which is dropped at once; GTK's own
        // reference keeps the toplevel alive. The pointer returned is therefore borrowed, and a
        // caller must not use it after the window has been destroyed.
        g_object_unref(window);
        // Hidden windows are passed over, so a dialog that was closed but still exists counts as
        // gone. The tests that wait for a sheet or an alert to disappear rely on this.
        if (gtk_widget_get_name(window) == name && gtk_widget_get_visible(window)) return window;
    }
    return nullptr;
}

// Adds to the window fixture two small pages and helpers that tell three states of a tab apart: no
// page in the window, a page that is there but undrawn, and a page that is drawn.
class BrowserViewTest : public brenlo::testing::WindowTest {
protected:
    void SetUp() override {
        // The pages are registered before the base fixture's set-up runs. Both have a title, which
        // loadPage() needs in order to notice that a load has finished.
        server.page("/a",
                    "<html><head><title>A</title></head><body style='background:#fff'><h1>Page A</h1></body></html>");
        server.page("/b", "<html><head><title>B</title></head><body><h1>Page B</h1></body></html>");
        WindowTest::SetUp();
        settle();
    }
    void TearDown() override {
        // Puts back the session values that tests in this fixture change, before the base class
        // does its own cleaning up. GoogleTest calls TearDown() even after a failed ASSERT, so a
        // test that stops halfway does not leave them set.
        session.enabled = false;
        session.updates->newerVersion = std::nullopt;
        WindowTest::TearDown();
    }

    std::vector<PageView*> pages() const {
        std::vector<PageView*> out;
        // Without a page stack the list is simply empty, so pageOf() then answers nullptr rather
        // than failing.
        if (GtkWidget* stack = named("page-stack")) collectPages(stack, out);
        return out;
    }
    PageView* pageOf(const std::shared_ptr<Tab>& tab) const {
        // Matches on the identity of the tab, not on its address or title, so two tabs showing the
        // same page are still told apart.
        for (auto* page : pages())
            if (page->tab() == tab) return page;
        return nullptr;
    }

    // The page of `tab` when the window draws it: a page stays in the window, undrawn, while
    // its tab has a web view.
    PageView* drawnPageOf(const std::shared_ptr<Tab>& tab) const {
        auto* page = pageOf(tab);
        // The order of the tests matters: the web view is looked at only after a page was found
        // and says it is shown. Mapped is the stricter condition, as GTK maps a widget only when
        // its ancestors are mapped too.
        return page && page->shown() && gtk_widget_get_mapped(GTK_WIDGET(tab->web.get().get())) ? page : nullptr;
    }

    // Loads `path` of the local server into `tab` the way the window does, and waits for it.
    void loadPage(const std::shared_ptr<Tab>& tab, const std::string& path) {
        tab->load(server.url(path));
        ASSERT_TRUE(
            runUntil([&] { return tab->web.get() && !tab->loading() && tab->title.get() != "127.0.0.1"; }, 15000))
            << path;
        settle();
    }

    // The widget under the middle of the page area, as pointer events would find it.
    GtkWidget* pickInPageArea() const {
        GtkWidget* stack = named("page-stack");
        graphene_point_t middle;
        graphene_point_t local = GRAPHENE_POINT_INIT(static_cast<float>(gtk_widget_get_width(stack) / 2),
                                                     static_cast<float>(gtk_widget_get_height(stack) / 2));
        // The middle is worked out in the stack's coordinates but the pick starts at the root, so
        // the point has to be translated first. A stack 800 by 600 placed 90 below the top of the
        // root gives (400, 300) locally and (400, 390) for the pick.
        EXPECT_TRUE(gtk_widget_compute_point(stack, root(), &local, &middle));
        return gtk_widget_pick(root(), middle.x, middle.y, GTK_PICK_DEFAULT);
    }
};

TEST_F(BrowserViewTest, AFreshWindowShowsTheTopBarAndTheStartPageOnly) {
    for (const char* name : {"tab-strip", "badge-menu", "live-button", "agents-button", "navigation-bar", "start-page"})
        EXPECT_TRUE(shows(name)) << name;
    for (const char* name :
         {"update-button", "stop-button", "find-bar", "failure-view", "agent-cursor", "live-panel", "agents-panel"})
        EXPECT_FALSE(shows(name)) << name;
    EXPECT_TRUE(pages().empty());
    auto* agents = named("agents-button");
    std::string tooltip = gtk_widget_get_tooltip_text(agents);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the tooltip begins with the help text and leaves room for whatever follows it.
    EXPECT_EQ(tooltip.rfind(BrowserView::agentsHelp, 0), 0u);
}

TEST_F(BrowserViewTest, TheTopBarShowsTheUpdateButtonWhileANewerVersionIsKnown) {
    session.updates->newerVersion = std::string("9.9.1");
    settle();
    ASSERT_TRUE(shows("update-button"));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(named("update-button")), "Brenlo v9.9.1 is available");
    g_signal_emit_by_name(named("update-button"), "clicked");
    // Read straight after the signal with no settle() between, so the click handler itself has to
    // set the flag.
    EXPECT_TRUE(browser->showUpdates.get());
    session.updates->newerVersion = std::nullopt;
    settle();
    EXPECT_FALSE(shows("update-button"));
}

TEST_F(BrowserViewTest, TheAgentsButtonTogglesThePanelAndMarksAccess) {
    auto* button = named("agents-button");
    EXPECT_FALSE(gtk_widget_has_css_class(button, "highlighted"));
    g_signal_emit_by_name(button, "clicked");
    EXPECT_TRUE(browser->showAgents.get());
    settle();
    EXPECT_TRUE(shows("agents-panel"));
    EXPECT_TRUE(gtk_widget_has_css_class(button, "highlighted"));
    g_signal_emit_by_name(button, "clicked");
    settle();
    EXPECT_FALSE(shows("agents-panel"));
    // The panel is closed at this point, so the highlight can come only from access being on.
    // Together with the check above, this shows that either reason is enough to mark the button.
    session.enabled = true;
    settle();
    EXPECT_TRUE(gtk_widget_has_css_class(button, "highlighted"));
}

TEST_F(BrowserViewTest, SidePanelsFollowTheirFlagsAndNeverShowTogether) {
    struct Case {
        bool live, agents;
        const char* shown;  // nullptr: no panel
    };
    // The last row settles the conflict: with both flags set, the live panel wins and the agents
    // panel stays hidden.
    const Case cases[] = {{false, false, nullptr},
                          {true, false, "live-panel"},
                          {false, true, "agents-panel"},
                          {true, true, "live-panel"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.live) + std::to_string(c.agents));
        browser->showLive = c.live;
        browser->showAgents = c.agents;
        settle();
        // Both panels are checked in each case, so a panel that should have gone is caught as well
        // as one that is absent. For {true, true} the live panel must show and the agents panel
        // must not; a null name expects neither.
        for (const char* panel : {"live-panel", "agents-panel"})
            EXPECT_EQ(shows(panel), c.shown && std::string(c.shown) == panel) << panel;
    }
    // A panel has its width once the window has laid it out, which a loaded machine may take a
    // few frames to do.
    auto widthBecomes = [&](const char* panel, int width) {
        return runUntil([&] { return gtk_widget_get_width(named(panel)) == width; }, 5000);
    };
    // The loop above ended with both flags on, so both are set again here to leave exactly one
    // panel on show before its width is measured.
    browser->showLive = true;
    browser->showAgents = false;
    EXPECT_TRUE(widthBecomes("live-panel", 308)) << gtk_widget_get_width(named("live-panel"));
    browser->showLive = false;
    browser->showAgents = true;
    EXPECT_TRUE(widthBecomes("agents-panel", 292)) << gtk_widget_get_width(named("agents-panel"));
}

TEST_F(BrowserViewTest, TheFindBarSlotFollowsTheFlag) {
    browser->showFind = true;
    settle();
    EXPECT_TRUE(shows("find-bar"));
    browser->newTab(std::nullopt, TabKind::personal, Select::yes);  // changing the tab hides it
    settle();
    EXPECT_FALSE(shows("find-bar"));
}

TEST_F(BrowserViewTest, ACurrentTabWithAWebViewShowsItsPageInPlaceOfTheStartPage) {
    auto tab = browser->current().get();
    loadPage(tab, "/a");
    EXPECT_FALSE(shows("start-page"));
    auto* page = pageOf(tab);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->selected());
    auto* web = GTK_WIDGET(tab->web.get().get());
    // The web view must be a direct child of its page. The tests on failures and on tabs in the
    // background repeat this check to show that the view was not moved elsewhere meanwhile.
    EXPECT_EQ(gtk_widget_get_parent(web), GTK_WIDGET(page->gobj()));
    // The page fills the page area.
    EXPECT_EQ(gtk_widget_get_width(web), gtk_widget_get_width(named("page-stack")));
    EXPECT_EQ(gtk_widget_get_height(web), gtk_widget_get_height(named("page-stack")));
    GtkWidget* picked = pickInPageArea();
    ASSERT_TRUE(picked);
    // Both halves are needed: the pick may return the web view or a widget inside it, and
    // gtk_widget_is_ancestor() is false for a widget and itself.
    EXPECT_TRUE(picked == web || gtk_widget_is_ancestor(picked, web));
}

TEST_F(BrowserViewTest, AFailureHidesThePageUntilTheTabLoadsAgain) {
    auto tab = browser->current().get();
    loadPage(tab, "/a");
    // The failure is written into the tab by hand, so the page behind it is loaded and intact.
    // This separates how the view reacts to a failure from how a failed load is detected, which
    // the next test covers.
    tab->failure = std::string("The server stopped answering.");
    settle();
    ASSERT_TRUE(shows("failure-view"));
    EXPECT_FALSE(drawnPageOf(tab));
    EXPECT_FALSE(shows("start-page"));
    auto texts = labelsIn(named("failure-view"));
    for (const char* text : {"Couldn’t load this page", "The server stopped answering.", "Try Again"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    // The web view stays alive behind the failure.
    EXPECT_TRUE(tab->web.get());

    g_signal_emit_by_name(named("retry-button"), "clicked");
    EXPECT_FALSE(tab->failure.get());
    // The count is 2 because loadPage() made the first request and the retry makes the second.
    // Waiting on loading() alone could succeed before the reload has begun, with the first load
    // still counting as finished.
    EXPECT_TRUE(runUntil([&] { return server.hits("/a") == 2 && !tab->loading(); }, 15000)) << "the tab reloads";
    settle();
    EXPECT_FALSE(shows("failure-view"));
    ASSERT_TRUE(drawnPageOf(tab));
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(tab->web.get().get())), GTK_WIDGET(pageOf(tab)->gobj()));
}

TEST_F(BrowserViewTest, ALoadThatFailsShowsTheFailureView) {
    auto tab = browser->current().get();
    // A server that has gone away: the connection is refused.
    std::string gone = std::make_unique<brenlo::testing::TestServer>()->url("/gone");
    // The temporary server is destroyed at the end of the statement above, so nothing listens on
    // its port by the time this load starts. Keeping the server in a variable would turn the
    // refused connection into an ordinary answer.
    tab->load(gone);
    ASSERT_TRUE(runUntil([&] { return tab->failure.get().has_value(); }, 15000));
    settle();
    EXPECT_TRUE(shows("failure-view"));
    EXPECT_FALSE(drawnPageOf(tab));
    EXPECT_FALSE(shows("start-page"));
}

TEST_F(BrowserViewTest, EveryBlankTabGetsAStartPageOfItsOwn) {
    GtkWidget* first = named("start-page");
    ASSERT_TRUE(first);
    // Held, so that a new page cannot be given the freed one's address.
    g_object_ref(first);
    browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    settle();
    GtkWidget* second = named("start-page");
    ASSERT_TRUE(second);
    // Compares widgets by address, which means something only because the reference taken above
    // keeps the first one allocated. Both tabs are blank, so a view that reused one start page
    // would fail here.
    EXPECT_NE(second, first);
    g_object_unref(first);
}

TEST_F(BrowserViewTest, AKeptAlivePageStaysBehindTheCurrentOneAndLetsClicksThrough) {
    auto kept = browser->current().get();
    loadPage(kept, "/a");
    // Set while the tab is still current, so the reason to keep the page is already there when the
    // new tab takes its place.
    kept->keepWebRTCActive = true;
    auto other = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    loadPage(other, "/b");

    auto* keptPage = pageOf(kept);
    auto* currentPage = pageOf(other);
    ASSERT_TRUE(keptPage);
    ASSERT_TRUE(currentPage);
    EXPECT_FALSE(keptPage->selected());
    EXPECT_TRUE(currentPage->selected());
    // Drawn behind: the current page comes later among the stack's children.
    bool keptFirst = false;
    for (GtkWidget* c = gtk_widget_get_first_child(named("page-stack")); c; c = gtk_widget_get_next_sibling(c)) {
        if (c == GTK_WIDGET(keptPage->gobj())) keptFirst = true;
        // The walk stops at the current page, so keptFirst becomes true only if the kept page was
        // met before it. GTK draws later siblings over earlier ones, which makes this order the
        // stacking order.
        if (c == GTK_WIDGET(currentPage->gobj())) break;
    }
    EXPECT_TRUE(keptFirst);
    // Pointer events pass through the page behind.
    EXPECT_EQ(gtk_widget_pick(GTK_WIDGET(keptPage->gobj()), 10, 10, GTK_PICK_DEFAULT), nullptr);
    GtkWidget* picked = pickInPageArea();
    // The pick through the whole window complements the one above: not only does the page behind
    // refuse the pointer, the page in front receives it.
    EXPECT_TRUE(picked && gtk_widget_is_ancestor(picked, GTK_WIDGET(currentPage->gobj())));
    // The page behind is still the same, still loaded web view.
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(kept->web.get().get())), GTK_WIDGET(keptPage->gobj()));
    // Running a script shows that the document is still alive and is still the first page, which
    // the parent check alone could not tell.
    EXPECT_EQ(evaluate(kept->web.get().get(), "document.title"), "A");

    // Selecting it again brings the same page to the front.
    browser->setCurrent(kept);
    settle();
    // The same PageView object must come back, not a new one around the same web view.
    EXPECT_EQ(pageOf(kept), keptPage);
    EXPECT_TRUE(keptPage->selected());
    EXPECT_FALSE(drawnPageOf(other));  // not kept alive: not drawn
    picked = pickInPageArea();
    EXPECT_TRUE(picked && gtk_widget_is_ancestor(picked, GTK_WIDGET(keptPage->gobj())));

    // Without the reason to keep it, the page goes once another tab is current.
    kept->keepWebRTCActive = false;
    browser->setCurrent(other);
    settle();
    EXPECT_FALSE(drawnPageOf(kept));
}

// A link opened behind the current page (Ctrl-Shift-click) loads there, keeps loading while it
// stays behind, and shows its page once selected.
TEST_F(BrowserViewTest, APersonalTabOpenedBehindKeepsLoadingAndShowsItsPageWhenSelected) {
    auto front = browser->current().get();
    loadPage(front, "/a");
    NavigationPolicy::Action click{server.url("/b"), false, true, true, true};
    // The refused navigation has a side effect: the address opens in a second tab at the end of
    // the list while the current tab stays current. The assertions that follow depend on this call
    // having added the tab.
    EXPECT_FALSE(front->decideNavigation(click)) << "the click itself goes nowhere";
    ASSERT_EQ(browser->tabs.get().size(), 2u);
    auto behind = browser->tabs.get().back();
    ASSERT_FALSE(behind->agent);
    ASSERT_EQ(browser->current().get(), front);
    // loadPage() is not used because it would start a load of its own. Here the tab has to finish
    // the one that the click began, without ever having been selected.
    ASSERT_TRUE(runUntil([&] { return behind->web.get() && !behind->loading() && behind->title.get() == "B"; }, 15000));
    settle();
    // The page must already be in the window although it is not drawn, so that a tab in the
    // background has a place for its web view while it loads.
    ASSERT_TRUE(pageOf(behind));
    EXPECT_FALSE(drawnPageOf(behind));
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(behind->web.get().get())), GTK_WIDGET(pageOf(behind)->gobj()));
    EXPECT_TRUE(drawnPageOf(front));

    // Loading again while behind, twice, as a page of its own would.
    for (const char* path : {"/a", "/b"}) {
        behind->load(server.url(path));
        // The address is checked as well as loading(), since a tab that has not started yet also
        // reports that it is not loading. The loop ends on /b, which is why the title read
        // afterwards is B.
        ASSERT_TRUE(runUntil([&] { return !behind->loading() && behind->url.get() == server.url(path); }, 15000));
        EXPECT_FALSE(behind->failure.get());
    }
    EXPECT_EQ(evaluate(behind->web.get().get(), "document.title"), "B");

    browser->setCurrent(behind);
    settle();
    // Selection may be known before GTK has mapped the web view, so the drawn state is awaited
    // rather than read once.
    ASSERT_TRUE(runUntil([&] { return drawnPageOf(behind) != nullptr; }, 5000));
    EXPECT_TRUE(pageOf(behind)->selected());
    EXPECT_FALSE(drawnPageOf(front));
    auto* web = GTK_WIDGET(behind->web.get().get());
    EXPECT_EQ(gtk_widget_get_width(web), gtk_widget_get_width(named("page-stack")));
    EXPECT_EQ(gtk_widget_get_height(web), gtk_widget_get_height(named("page-stack")));
    GtkWidget* picked = pickInPageArea();
    EXPECT_TRUE(picked && (picked == web || gtk_widget_is_ancestor(picked, web)));
}

TEST_F(BrowserViewTest, SelectingAPageFocusesItUnlessTheAddressFieldAsked) {
    auto first = browser->current().get();
    loadPage(first, "/a");
    auto second = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    loadPage(second, "/b");
    auto* window_ = GTK_WINDOW(window->gobj());
    auto focusedIn = [&](const std::shared_ptr<Tab>& tab) {
        GtkWidget* focus = gtk_window_get_focus(window_);
        auto* web = GTK_WIDGET(tab->web.get().get());
        // Focus may rest on the web view or on a widget inside it, and both count as the page
        // having it.
        return focus && (focus == web || gtk_widget_is_ancestor(focus, web));
    };
    EXPECT_TRUE(runUntil([&] { return focusedIn(second); }, 2000));

    browser->setCurrent(first);
    settle();
    EXPECT_TRUE(runUntil([&] { return focusedIn(first); }, 2000));

    // A focus request for the address field made in the same turn wins.
    gtk_window_set_focus(window_, nullptr);
    browser->setCurrent(second);
    // Set right after setCurrent() with no turn of the main loop between, so the window finds both
    // changes together. A settle() between them would let the page take the focus first and test
    // something else.
    browser->addressFocusRequest = std::string("request");
    settle();
    EXPECT_FALSE(focusedIn(second));
}

TEST_F(BrowserViewTest, TheAgentPointerLiesOverAgentPagesOnlyWhileAccessIsOn) {
    auto agentTab = browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    loadPage(agentTab, "/a");
    EXPECT_FALSE(shows("agent-cursor"));
    session.enabled = true;
    settle();
    EXPECT_TRUE(shows("agent-cursor"));
    session.enabled = false;
    settle();
    EXPECT_FALSE(shows("agent-cursor"));

    // Over a personal page while Live is shown.
    auto personal = browser->tabs.get().front();
    loadPage(personal, "/b");
    browser->setCurrent(personal);
    browser->showLive = true;
    settle();
    // Access is still off here, so the pointer over a personal page depends on the live panel
    // being shown and not on access.
    EXPECT_TRUE(shows("agent-cursor"));
}

TEST_F(BrowserViewTest, SheetsAppearWithTheirFlagsAndDismissingClearsThem) {
    struct Case {
        const char* name;
        std::function<void(bool)> set;
        std::function<bool()> get;
    };
    // The sheets share one contract, so each row supplies only a window name and a way to write
    // and read its flag. A further sheet can be covered by adding a row.
    const Case cases[] = {
        {"passkey-sheet", [&](bool on) { browser->showPasskeys = on; }, [&] { return browser->showPasskeys.get(); }},
        {"update-sheet", [&](bool on) { browser->showUpdates = on; }, [&] { return browser->showUpdates.get(); }},
        {"password-sheet", [&](bool on) { browser->passwords->presented = on; },
         [&] { return browser->passwords->presented.get(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(true);
        settle();
        GtkWidget* sheet = toplevelNamed(c.name);
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(sheet)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(sheet)), GTK_WINDOW(window->gobj()));
        // Closed by the user.
        gtk_window_close(GTK_WINDOW(sheet));
        // The flag must be cleared by the close itself and is read at once, while the window may
        // take a few turns of the main loop to disappear. If the flag stayed set, the model would
        // still ask for a sheet the user has dismissed.
        EXPECT_FALSE(c.get());
        EXPECT_TRUE(runUntil([&] { return !toplevelNamed(c.name); }, 2000));
        // Put away by the model.
        c.set(true);
        settle();
        ASSERT_TRUE(toplevelNamed(c.name));
        // The opposite direction: clearing the flag has to remove the window with no close request
        // from the user.
        c.set(false);
        EXPECT_TRUE(runUntil([&] { return !toplevelNamed(c.name); }, 2000));
    }
}

TEST_F(BrowserViewTest, TheAlertShowsTheMessageAndOKClearsIt) {
    browser->message = std::string(Browser::unusableAddressMessage);
    settle();
    GtkWidget* alert = toplevelNamed("window-alert");
    ASSERT_TRUE(alert);
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(alert)), "Brenlo");
    EXPECT_STREQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(alert)), Browser::unusableAddressMessage);
    EXPECT_STREQ(adw_message_dialog_get_response_label(ADW_MESSAGE_DIALOG(alert), "ok"), "OK");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), GTK_WINDOW(window->gobj()));
    // Sends the answer a click on OK would give. The message must be empty as soon as the call
    // returns, while the dialog is given time to go.
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(alert), "ok");
    EXPECT_FALSE(browser->message.get());
    EXPECT_TRUE(runUntil([&] { return !toplevelNamed("window-alert"); }, 2000));

    // Any other way of closing it answers the same; a cleared message takes it away.
    browser->message = std::string("First");
    settle();
    alert = toplevelNamed("window-alert");
    ASSERT_TRUE(alert);
    gtk_window_close(GTK_WINDOW(alert));
    EXPECT_TRUE(runUntil([&] { return !browser->message.get(); }, 2000));
    browser->message = std::string("Second");
    settle();
    ASSERT_TRUE(toplevelNamed("window-alert"));
    browser->message = std::nullopt;
    EXPECT_TRUE(runUntil([&] { return !toplevelNamed("window-alert"); }, 2000));
}

TEST_F(BrowserViewTest, TheTopBarIsTheTitleBarAndItsEmptyPartsMoveTheWindow) {
    auto* view = dynamic_cast<BrowserView*>(window->get_child());
    ASSERT_TRUE(view);
    GtkWidget* row = named("top-bar-row");
    GtkWidget* bar = gtk_widget_get_ancestor(row, GTK_TYPE_HEADER_BAR);
    ASSERT_TRUE(bar);
    // Measured from the header bar rather than the starting guess: the band reaches down to the
    // bar's bottom edge.
    graphene_rect_t band;
    ASSERT_TRUE(gtk_widget_compute_bounds(bar, root(), &band));
    // The band runs from the top of the root to the bar's lower edge, hence origin plus height: a
    // bar at 0 and 90 high calls for 90. The value is awaited because the first layout may still
    // be under way.
    EXPECT_TRUE(runUntil([&] { return view->chrome().height == band.origin.y + band.size.height; }, 2000))
        << view->chrome().height;
    // An empty part of the tab row belongs to the bar's window handle and to no button.
    GtkWidget* strip = named("tab-strip");
    // Half way along the strip and 2 pixels below its top edge, a spot where the row is expected
    // to be empty with the single tab of a fresh window.
    graphene_point_t inside = GRAPHENE_POINT_INIT(static_cast<float>(gtk_widget_get_width(strip) / 2), 2.f), point;
    ASSERT_TRUE(gtk_widget_compute_point(strip, root(), &inside, &point));
    GtkWidget* picked = gtk_widget_pick(root(), point.x, point.y, GTK_PICK_DEFAULT);
    ASSERT_TRUE(picked);
    EXPECT_TRUE(gtk_widget_get_ancestor(picked, GTK_TYPE_WINDOW_HANDLE));
    EXPECT_FALSE(gtk_widget_get_ancestor(picked, GTK_TYPE_BUTTON));
}

TEST_F(BrowserViewTest, ScreenshotOfAWindowWithALoadedPage) {
    server.page("/shot",
                "<html><head><title>Brenlo test page</title></head><body style='font-family:sans-serif;margin:40px'>"
                "<h1>A page from the local server</h1><p>Drawn in the window's page area.</p></body></html>");
    auto tab = browser->current().get();
    loadPage(tab, "/shot");
    // Two animation frames after the load, the page has reached the screen.
    auto* web = tab->web.get().get();
    // The mark is set in the second callback because the first runs before its frame is painted;
    // by the second, that earlier frame has been produced. Until then the expression polled below
    // gives an empty string instead of undefined.
    evaluate(web, "requestAnimationFrame(() => requestAnimationFrame(() => document.body.dataset.painted = 'yes'))");
    EXPECT_TRUE(runUntil([&] { return evaluate(web, "document.body.dataset.painted || ''") == "yes"; }, 10000));
    settle();
    auto path = saveScreenshot(*window, "browser-window");
    EXPECT_FALSE(path.empty());
}

}  // namespace

// The host on its own, outside a window view.
class PageViewTest : public brenlo::testing::GtkTest {};

TEST_F(PageViewTest, AHostWithoutAWebViewStaysEmptyAndDestroyingOneKeepsTheWebView) {
    auto empty = std::make_shared<Tab>(false);
    {
        // A tab without a web view must be accepted and give a host with no children. The inner
        // scope also destroys that host, so an empty one is covered from beginning to end.
        PageView host(empty, true);
        EXPECT_EQ(host.get_first_child(), nullptr);
    }
    auto tab = std::make_shared<Tab>(true);
    tab->load("about:blank");
    // The view exists right after load(), with no wait, and the raw pointer stays usable because
    // the tab keeps the view alive.
    auto* view = tab->web.get().get();
    ASSERT_TRUE(view);
    auto host = std::make_unique<PageView>(tab, false);
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(view)), GTK_WIDGET(host->gobj()));
    // A page that is not selected is no target for input, which is what lets clicks through to the
    // page in front; setSelected() switches this on a live host.
    EXPECT_FALSE(host->get_can_target());
    host->setSelected(true);
    EXPECT_TRUE(host->get_can_target());
    host.reset();
    // Destroying the host must detach the view and not take it along. A view left with its old
    // parent could not be placed in another host, since a GTK widget has one parent at a time.
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(view)), nullptr);
    EXPECT_EQ(tab->web.get().get(), view);
}

TEST_F(PageViewTest, DeselectingDoesNotTakeTheFocusAway) {
    brenlo::testing::ComposedSession fresh;
    auto browser = Browser::create(fresh.session);
    auto tab = browser->current().get();
    tab->load("about:blank");
    auto* view = GTK_WIDGET(tab->web.get().get());
    ASSERT_TRUE(view);
    Gtk::Window window;
    PageView host(tab, false);
    window.set_child(host);
    window.present();
    host.setSelected(true);
    // The focus has to arrive first, otherwise the check after deselecting would prove nothing
    // about keeping it.
    ASSERT_TRUE(runUntil([&] { return gtk_window_get_focus(window.gobj()) == view; }, 2000));
    host.setSelected(false);
    settle();
    EXPECT_EQ(gtk_window_get_focus(window.gobj()), view);
    // Locals are destroyed in reverse order, so the host goes before the window. Detaching it here
    // keeps the window from holding a child that is about to be destroyed.
    window.unset_child();
}
