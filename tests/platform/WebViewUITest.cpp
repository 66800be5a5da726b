/*
 * Loads a page served by the test itself into a live web view, reads its title by running script
 * in the page and checks the server's count of requests.
 */
#include <gtest/gtest.h>

#include "tests/support/GtkTest.h"

using namespace brenlo::testing;

class WebViewHarness : public GtkTest {};

// Proves the harness: a real web view in a window loads a page from the local server.
TEST_F(WebViewHarness, LoadsAFixturePageAndReadsItsTitleThroughJavaScript) {
    TestServer server;
    server.page("/hello", "<html><head><title>Hello Brenlo</title></head><body>hi</body></html>");
    auto* window = GTK_WINDOW(gtk_window_new());
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    // The session can be given only while the view is constructed, hence g_object_new with the
    // property.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
    gtk_window_set_child(window, GTK_WIDGET(view));
    gtk_window_set_default_size(window, 800, 600);
    gtk_window_present(window);
    ASSERT_TRUE(loadAndWait(view, server.url("/hello")));
    EXPECT_EQ(evaluate(view, "document.title"), "Hello Brenlo");
    EXPECT_EQ(server.hits("/hello"), 1);
    gtk_window_destroy(window);
    // The view holds its own reference to the session, so this drops the one from its creation.
    g_object_unref(session);
}
