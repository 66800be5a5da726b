// A request raised in a background tab, chosen as a notification's or the bell's "approve" would
// choose it: the tab and its window come forward, the alert shows the review text over that
// window, and only its button decides.

#include <string>
#include <vector>

#include <adwaita.h>
#include <gtest/gtest.h>

#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/Subscriptions.h"
#include "Brenlo/window/BadgeMenu.h"
#include "Brenlo/window/ReviewAlert.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestServer.h"
#include "tests/window/BrowserWindowsFixture.h"

namespace brenlo::testing {

namespace {

// Searches depth first, testing the root itself before its children, and returns the first widget
// with that name, or null when the subtree has none.
GtkWidget* named(GtkWidget* root, const char* name) {
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = named(child, name)) return found;
    return nullptr;
}

// Finds the alert among all of the program's toplevel windows. A hidden one counts as absent, so
// the tests can wait both for the alert to appear and for it to go.
GtkWidget* reviewAlert() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        // The list model hands out a reference of its own. It is dropped at once because GTK keeps
        // its toplevels alive, so the caller gets a borrowed pointer that must not be used after
        // the window is destroyed.
        g_object_unref(window);
        if (g_strcmp0(gtk_widget_get_name(window), "review-alert") == 0 && gtk_widget_get_visible(window))
            return window;
    }
    return nullptr;
}

constexpr const char* requestingPage =
    "<!DOCTYPE html><title>asking</title><script>"
    "brenloBadges.request('pay-1', 'Pay invoice', 'Amount:\\t42\\nTo: \\u202Eevil')"
    "  .then((v) => { document.title = 'answer:' + v; }, (e) => { document.title = 'error:' + e.message; });"
    "</script>";

}  // namespace

class ReviewAlertInWindow : public BrowserWindowsTest {
protected:
    TestServer server;
};

TEST_F(ReviewAlertInWindow, ApprovingFromANotificationOpensTheReviewAndOnlyItsButtonDecides) {
    server.page("/ask", requestingPage);
    session.showWebsiteBadges = true;
    auto* window = openWindow();
    auto browser = window->browser();
    // Opened without being selected, so that finding it current after the approval proves that the
    // approval brought it forward.
    auto tab = browser->newTab(std::nullopt, TabKind::personal, Select::no);
    showPage(tab, server.url("/ask"));
    // The page's script makes the request while it loads, so the main loop must run until the
    // decision is queued.
    ASSERT_TRUE(runUntil([&] { return WebsiteBadges::of(*tab).decisions->size() == 1; }));
    auto decision = WebsiteBadges::of(*tab).decisions->front();
    ASSERT_NE(browser->current().get(), tab);

    session.notifications().handle(decision->id, SmartNotifications::approveAction);
    // Checked without running the main loop: the tab is selected within the call itself, while the
    // alert is waited for.
    EXPECT_EQ(browser->current().get(), tab);
    ASSERT_TRUE(runUntil([] { return reviewAlert() != nullptr; }));
    GtkWidget* alert = reviewAlert();
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(alert)), ReviewAlert::approveHeading);
    // The cast lets null through, so a missing text view is caught by the assertion below it.
    auto* text = GTK_TEXT_VIEW(named(alert, "review-text"));
    ASSERT_TRUE(text);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(text), &start, &end);
    // Returns a new string that the test must free. The tab and line break come back unchanged,
    // while the single character U+202E reads as the eight characters "<U+202E>".
    char* shown = gtk_text_buffer_get_text(gtk_text_view_get_buffer(text), &start, &end, FALSE);
    EXPECT_STREQ(shown, "Amount:\t42\nTo: <U+202E>evil");
    g_free(shown);
    EXPECT_FALSE(gtk_text_view_get_editable(text));

    // A second choice while the alert is open changes nothing.
    session.notifications().handle(decision->id, SmartNotifications::denyAction);
    settle();
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions->size(), 1u);
    // An unchanged title shows that the page's promise has neither resolved nor been rejected.
    EXPECT_EQ(tab->title.get(), "asking");

    // Emits the dialog's response directly, by the id "confirm". The answer then travels back to
    // the page, whose title turns from "asking" to "answer:approve".
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(alert), "confirm");
    EXPECT_TRUE(runUntil([&] { return tab->title.get() == "answer:approve"; }));
    EXPECT_TRUE(WebsiteBadges::of(*tab).decisions->empty());
    EXPECT_FALSE(session.notifications().reviewing());
}

TEST_F(ReviewAlertInWindow, ApprovingFromTheBellBringsTheRequestsWindowForwardBeforeTheAlert) {
    server.page("/ask", requestingPage);
    session.showWebsiteBadges = true;
    auto* asking = openWindow();
    auto tab = asking->browser()->newTab(std::nullopt, TabKind::personal, Select::no);
    showPage(tab, server.url("/ask"));
    ASSERT_TRUE(runUntil([&] { return WebsiteBadges::of(*tab).decisions->size() == 1; }));
    auto decision = WebsiteBadges::of(*tab).decisions->front();
    // The second window takes the focus from the first, which gives the test its starting point:
    // the request waits in a window that is not active.
    auto* other = openWindow();
    ASSERT_TRUE(other->is_active());
    ASSERT_FALSE(asking->is_active());

    // The request's window must become key before its alert does, which then takes the focus
    // from it: brought forward after the alert, the window would end up key in front of it.
    std::vector<std::string> keys;
    Subscriptions windowWatch;
    // Connected only after the second window is active, so that the first window's earlier loss of
    // focus is not recorded.
    windowWatch += asking->property_is_active().signal_changed().connect(
        [&] { keys.push_back(asking->is_active() ? "window" : "behind"); });

    // The bell belongs to the window that did not raise the request. The cast gives null if the
    // widget is missing or of another type.
    auto* bell = dynamic_cast<BadgeMenu*>(Glib::wrap(findNamed(GTK_WIDGET(other->gobj()), "badge-menu-button")));
    ASSERT_TRUE(bell);
    gtk_widget_activate_action(GTK_WIDGET(bell->gobj()), "attention.choose", "(ss)", decision->id.c_str(),
                               SmartNotifications::approveAction);
    // The window system grants activation some time after a window shows, so visibility alone
    // would be too early to compare the order.
    ASSERT_TRUE(runUntil([] { return reviewAlert() && gtk_window_is_active(GTK_WINDOW(reviewAlert())); }));
    settle();
    windowWatch.clear();

    GtkWidget* alert = reviewAlert();
    // The alert belongs to the window holding the request, not to the one whose bell was used.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), GTK_WINDOW(asking->gobj()));
    EXPECT_EQ(asking->browser()->current().get(), tab);
    // Gaining the focus adds "window" and losing it to the alert adds "behind". In the opposite
    // order the list would end with "window".
    EXPECT_EQ(keys, (std::vector<std::string>{"window", "behind"}));
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(alert)));
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions->size(), 1u) << "the bell only opens the review";

    // Closed as Escape closes it: a cancel.
    gtk_window_close(GTK_WINDOW(alert));
    EXPECT_TRUE(runUntil([] { return reviewAlert() == nullptr; }));
    // Cancelling answers nothing: the request stays queued, and only the review itself is over.
    EXPECT_EQ(WebsiteBadges::of(*tab).decisions->size(), 1u);
    EXPECT_FALSE(session.notifications().reviewing());
}

}  // namespace brenlo::testing
