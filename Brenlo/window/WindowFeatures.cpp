#include "Brenlo/window/WindowFeatures.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/NavigationPolicy.h"
#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/window/ReviewAlert.h"

namespace brenlo::window {

namespace {

constexpr const char* focusEdgeScript = "FocusEdge.js";
constexpr const char* focusEdgeHandler = "focusEdge";
constexpr const char* focusEdgeWorld = "focus";
// Where the script names its message handler.
constexpr const char* handlerSlot = "HANDLER";

void answer(GtkNativeDialog* dialog, int response);

GtkWindow* windowOf(const Tab& tab) {
    WebKitWebView* view = tab.web.get().get();
    GtkRoot* root = view ? gtk_widget_get_root(GTK_WIDGET(view)) : nullptr;
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

void chooseFiles(Tab& tab, WebKitFileChooserRequest* request) {
    GtkWindow* parent = windowOf(tab);
    if (!NavigationPolicy::filePicker(tab.agent, parent != nullptr)) {
        webkit_file_chooser_request_cancel(request);
        return;
    }
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         webkit_file_chooser_request_get_select_multiple(request));
    g_object_set_data_full(G_OBJECT(chooser), "request", g_object_ref(request), g_object_unref);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer) {
                         guarded("file chooser response", [&] { answer(dialog, response); });
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Hands the chosen files, or none, to the request the chooser was opened for, and lets it go.
void answer(GtkNativeDialog* dialog, int response) {
    auto* asked = WEBKIT_FILE_CHOOSER_REQUEST(g_object_get_data(G_OBJECT(dialog), "request"));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        auto files = adopt(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
        for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
            auto file = adopt(G_FILE(g_list_model_get_item(files.get(), i)));
            GCharHolder path(g_file_get_path(file.get()));
            if (path.text) paths.emplace_back(path.c_str());
        }
    }
    if (paths.empty()) {
        webkit_file_chooser_request_cancel(asked);
    } else {
        std::vector<const char*> list;
        for (const auto& p : paths) list.push_back(p.c_str());
        list.push_back(nullptr);
        webkit_file_chooser_request_select_files(asked, list.data());
    }
    g_object_unref(dialog);
}

// Gives the keyboard to the first widget after `from` in the window's Tab order (before it,
// going backward) that takes it, leaving out whatever is inside `from`.
bool focusBeyond(GtkWidget* from, GtkDirectionType direction) {
    bool forward = direction == GTK_DIR_TAB_FORWARD;
    for (GtkWidget* widget = from; GtkWidget* parent = gtk_widget_get_parent(widget); widget = parent) {
        for (GtkWidget* sibling = forward ? gtk_widget_get_next_sibling(widget) : gtk_widget_get_prev_sibling(widget);
             sibling; sibling = forward ? gtk_widget_get_next_sibling(sibling) : gtk_widget_get_prev_sibling(sibling))
            if (gtk_widget_child_focus(sibling, direction)) return true;
    }
    return false;
}

// The page's keyboard focus went past its last control (or before its first): on into the
// window's own chain, as from any other widget. Not GTK's own move from the page, which would
// go into the web view's inner widgets. A message that comes after the keyboard has already
// gone elsewhere moves nothing.
void leavePage(Tab& tab, const std::string& json) {
    GtkWidget* page = GTK_WIDGET(tab.web.get().get());
    GtkRoot* root = page ? gtk_widget_get_root(page) : nullptr;
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    if (!focus || (focus != page && !gtk_widget_is_ancestor(focus, page))) return;
    GtkDirectionType direction = json == "\"backward\"" ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD;
    // Past the window's last widget Tab goes round again from its first, as GTK's own does.
    if (!focusBeyond(page, direction)) {
        gtk_root_set_focus(root, nullptr);
        gtk_widget_child_focus(GTK_WIDGET(root), direction);
    }
    if (GTK_IS_WINDOW(root)) gtk_window_set_focus_visible(GTK_WINDOW(root), TRUE);
}

}  // namespace

void install(BrowserSession& session) {
    session.chooseFiles = chooseFiles;
    ReviewAlert::install(session);
    session.tabFeatures.add("window", attachTab);
}

void attachTab(Tab& tab) {
    tab.installingScripts.connect([&tab](PageScripts& scripts) {
        std::string world = PageScripts::world(focusEdgeWorld);
        std::string source = Resources::text(focusEdgeScript);
        for (auto at = source.find(handlerSlot); at != std::string::npos; at = source.find(handlerSlot))
            source.replace(at, std::string_view(handlerSlot).size(), focusEdgeHandler);
        scripts.addScript(source, world, PageScripts::When::documentStart, PageScripts::Frames::mainFrame);
        scripts.addHandler(focusEdgeHandler, world, [&tab](const std::string& json) { leavePage(tab, json); });
    });
    tab.pageCommitted.connect([&tab] {
        auto owner = tab.browser.lock();
        if (!owner || owner->current().get().get() != &tab) return;
        // Give the page the keyboard when nothing else in its window has it.
        GtkWidget* page = GTK_WIDGET(tab.web.get().get());
        GtkRoot* root = page ? gtk_widget_get_root(page) : nullptr;
        if (root && GTK_IS_WINDOW(root) && !gtk_root_get_focus(root)) gtk_widget_grab_focus(page);
    });
}

}  // namespace brenlo::window
