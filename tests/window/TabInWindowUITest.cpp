// What the window interface adds to every tab: the file picker for a page's file inputs and the
// keyboard for a page that commits while nothing else in its window has it.

#include <gtk/gtk.h>

#include "Brenlo/window/WindowFeatures.h"
#include "tests/core/TabFixture.h"

using namespace brenlo;
using namespace brenlo::testing;

namespace {

// Each test gets a fresh fixture whose constructor installs the window features on the session, so
// they are in place before the body creates a browser, loads a page and puts its tab in a window.
class TabInWindow : public TabTest {
protected:
    TabInWindow() { window::install(session); }
};

TEST_F(TabInWindow, APersonalFileInputInAWindowShowsAChooser) {
    server.page("/upload", titled("Upload", "<input id=file type=file multiple>"));
    auto browser = window();
    auto tab = browser->current().get();
    ASSERT_TRUE(open(*tab, server.url("/upload")));
    host(*tab);
    brenlo::testing::settle();
    // Counted after the host window has settled, so a higher count later means that the click
    // opened another toplevel.
    guint windows = g_list_model_get_n_items(gtk_window_get_toplevels());
    run(*tab, "document.getElementById('file').click(); 1");
    ASSERT_TRUE(runUntil([&] { return g_list_model_get_n_items(gtk_window_get_toplevels()) > windows; }));
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // The list model returns a new reference for each item, which the unref at the end of the
        // pass releases.
        auto* shown = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        if (GTK_IS_FILE_CHOOSER(shown)) {
            EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(shown)));
        }
        g_object_unref(shown);
    }
}

TEST_F(TabInWindow, TakesTheKeyboardWhenItCommitsInAnUnfocusedWindow) {
    server.page("/first", titled("First"));
    server.page("/focus", titled("Focus"));
    auto browser = window();
    auto tab = browser->current().get();
    ASSERT_TRUE(open(*tab, server.url("/first")));
    GtkWindow* shown = host(*tab);
    // With no focus widget left from the first page, the focus checked below has to come from the
    // second load.
    gtk_window_set_focus(shown, nullptr);
    ASSERT_TRUE(open(*tab, server.url("/focus")));
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(shown));
    GtkWidget* page = GTK_WIDGET(tab->web.get().get());
    // Focus may rest on a widget inside the web view, so a descendant counts too; null is ruled
    // out first.
    EXPECT_TRUE(focus && (focus == page || gtk_widget_is_ancestor(focus, page)));
}

}  // namespace
