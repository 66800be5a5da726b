// A request raised in a background tab, chosen as a notification's "approve" would choose it:
// the tab comes forward, the alert shows the review text, and only its button decides.

#include <string>

#include <adwaita.h>
#include <gtest/gtest.h>

#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/window/ReviewAlert.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestServer.h"
#include "tests/window/BrowserWindowsFixture.h"

namespace brenlo::testing {

namespace {

GtkWidget* named(GtkWidget* root, const char* name) {
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = named(child, name)) return found;
    return nullptr;
}

GtkWidget* reviewAlert() {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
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
    auto tab = browser->newTab(std::nullopt, TabKind::personal, Select::no);
    showPage(tab, server.url("/ask"));
    ASSERT_TRUE(runUntil([&] { return tab->decisions->size() == 1; }));
    auto decision = tab->decisions->front();
    ASSERT_NE(browser->current().get(), tab);

    session.notifications().handle(decision->id, SmartNotifications::approveAction);
    EXPECT_EQ(browser->current().get(), tab);
    ASSERT_TRUE(runUntil([] { return reviewAlert() != nullptr; }));
    GtkWidget* alert = reviewAlert();
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(alert)), ReviewAlert::approveHeading);
    auto* text = GTK_TEXT_VIEW(named(alert, "review-text"));
    ASSERT_TRUE(text);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(text), &start, &end);
    char* shown = gtk_text_buffer_get_text(gtk_text_view_get_buffer(text), &start, &end, FALSE);
    EXPECT_STREQ(shown, "Amount:\t42\nTo: <U+202E>evil");
    g_free(shown);
    EXPECT_FALSE(gtk_text_view_get_editable(text));

    // A second choice while the alert is open changes nothing.
    session.notifications().handle(decision->id, SmartNotifications::denyAction);
    runFor(100);
    EXPECT_EQ(tab->decisions->size(), 1u);
    EXPECT_EQ(tab->title.get(), "asking");

    adw_message_dialog_response(ADW_MESSAGE_DIALOG(alert), "confirm");
    EXPECT_TRUE(runUntil([&] { return tab->title.get() == "answer:approve"; }));
    EXPECT_TRUE(tab->decisions->empty());
    EXPECT_FALSE(session.notifications().reviewing());
}

}  // namespace brenlo::testing
