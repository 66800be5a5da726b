/*
 * Lets tests drive GTK and WebKit as if their calls were synchronous, and turns widgets into
 * pixels or PNG files. The waiting helpers start an operation, let its callback fill a local
 * State, and run the main loop until that is done or the time is up. The drawing helpers record a
 * widget into a snapshot, render its node to a texture, and then save or download it. initGtk has
 * to run before any of them.
 */
#include "tests/support/GtkTest.h"

#include <adwaita.h>
#include <gtkmm/init.h>
#include <cstdlib>
#include <filesystem>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo::testing {

// Later calls return at once. gtkmm's own set-up is called by hand because no Gtk::Application is
// created here to do it, and it prepares the C++ wrappers for GTK objects.
void initGtk() {
    static bool done = false;
    if (done) return;
    done = true;
    gtk_init();
    Gtk::init_gtkmm_internals();
    adw_init();
}

// Searches depth first and tests a widget before its children, so the outermost match on a branch
// wins. A widget without a name of its own reports its type name, so "GtkLabel" would find the
// first unnamed label. Gives null when nothing matches.
GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
    if (gtk_widget_get_name(root) == name) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = findNamed(child, name)) return found;
    return nullptr;
}

std::vector<std::string> labelsIn(GtkWidget* root) {
    std::vector<std::string> texts;
    // This is the text as shown, without markup or mnemonic underscores. Visibility is not
    // checked, so hidden labels are listed too.
    if (GTK_IS_LABEL(root)) texts.push_back(gtk_label_get_text(GTK_LABEL(root)));
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        for (auto& text : labelsIn(child)) texts.push_back(std::move(text));
    return texts;
}

bool GtkTest::loadAndWait(WebKitWebView* view, const std::string& url, unsigned timeoutMs) {
    struct State {
        bool finished = false;
        bool failed = false;
    } state;
    // Both handlers are connected before the load starts, so that no event is missed.
    gulong changed =
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             // The earlier stages (started, redirected, committed) are passed
                             // over.
                             if (event == WEBKIT_LOAD_FINISHED) static_cast<State*>(data)->finished = true;
                         }),
                         &state);
    gulong failed =
        g_signal_connect(view, "load-failed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                             // Noted without ending the wait, because WebKit sends the finished
                             // event after a failure as well. The result therefore needs both
                             // flags: finished, and not failed.
                             static_cast<State*>(data)->failed = true;
                             // Leaves the failure to WebKit's default handling.
                             return FALSE;
                         }),
                         &state);
    webkit_web_view_load_uri(view, url.c_str());
    bool ok = runUntil([&] { return state.finished; }, timeoutMs);
    // `state` lives in this call's frame, so the handlers must go before it returns, or a later
    // load in the same view would write to dead memory.
    g_signal_handler_disconnect(view, changed);
    g_signal_handler_disconnect(view, failed);
    return ok && !state.failed;
}

std::string GtkTest::evaluate(WebKitWebView* view, const std::string& script, unsigned timeoutMs) {
    struct State {
        bool done = false;
        std::string value;
    } state;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GErrorHolder error;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out());
            if (value) {
                // Arrays count as objects here and come back as JSON too: [1, 2] gives "[1,2]",
                // while a plain string comes back without quotes.
                GCharHolder text(jsc_value_is_object(value) ? jsc_value_to_json(value, 0) : jsc_value_to_string(value));
                s->value = text.c_str();
                g_object_unref(value);
            } else {
                // A script that throws ends up here, so a test sees the message in place of a
                // value.
                s->value = std::string("error: ") + (error ? error->message : "");
            }
            s->done = true;
        },
        &state);
    if (!runUntil([&] { return state.done; }, timeoutMs)) return "error: time-out";
    return state.value;
}

std::string GtkTest::clipboardText(unsigned timeoutMs) {
    struct State {
        bool done = false;
        std::string value;
    } state;
    gdk_clipboard_read_text_async(
        gdk_display_get_clipboard(gdk_display_get_default()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GErrorHolder error;
            GCharHolder text(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, error.out()));
            // A null text means that the read failed; an empty string on the clipboard is returned
            // as it is.
            s->value = text.text ? std::string(text.text) : std::string("error: ") + (error ? error->message : "");
            s->done = true;
        },
        &state);
    if (!runUntil([&] { return state.done; }, timeoutMs)) return "error: time-out";
    return state.value;
}

namespace {

// What `widget` draws now, as a texture of its whole size; none when it has no size.
GObjectPtr<GdkTexture> drawn(Gtk::Widget& widget, GskRenderer* renderer = nullptr) {
    auto paintable = Gtk::WidgetPaintable::create(widget);
    int w = widget.get_width(), h = widget.get_height();
    if (w <= 0 || h <= 0) return {};
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(GDK_PAINTABLE(paintable->gobj()), snapshot, w, h);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    // GTK gives no node when nothing was drawn, so a fully blank widget yields no texture, just
    // like one without a size.
    if (!node) return {};
    // The default renderer belongs to the window, so the widget has to be inside a realized one.
    if (!renderer) renderer = gtk_native_get_renderer(widget.get_native()->gobj());
    // The whole widget, not only the bounds of what it draws (transparent margins included).
    graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    return adopt(texture);
}

// Where a PNG named `name` goes in the test artefacts folder.
std::string artifactPath(const std::string& name) {
    const char* dir = std::getenv("BRENLO_ARTIFACTS");
    // An unset or empty variable falls back to a folder under the working directory. With "out"
    // and the name "menu" the path is "out/menu.png"; a second picture of that name replaces the
    // first.
    std::filesystem::path folder = dir && *dir ? dir : "test-artifacts";
    std::filesystem::create_directories(folder);
    return (folder / (name + ".png")).string();
}

}  // namespace

std::string GtkTest::saveScreenshot(Gtk::Widget& widget, const std::string& name) {
    auto path = artifactPath(name);
    auto texture = drawn(widget);
    // An empty path tells the caller that there was nothing to save.
    if (!texture) return {};
    gdk_texture_save_to_png(texture.get(), path.c_str());
    return path;
}

std::string GtkTest::saveScreenshot(Gtk::Window& window, const std::vector<GtkWidget*>& popovers,
                                    const std::string& name) {
    GtkWidget* root = GTK_WIDGET(window.gobj());
    double rootX = 0, rootY = 0;
    // The offset of the window's content within its surface, which client-side shadows make larger
    // than the window.
    gtk_native_get_surface_transform(GTK_NATIVE(root), &rootX, &rootY);
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(root)),
                                                static_cast<float>(gtk_widget_get_height(root)));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    // Paints one widget at (x, y) in window coordinates. Saving and restoring the snapshot keeps
    // its shift from adding to the next one's.
    auto draw = [&](GtkWidget* widget, float x, float y) {
        auto paintable = adopt(gtk_widget_paintable_new(widget));
        int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
        gtk_snapshot_save(snapshot);
        graphene_point_t at = GRAPHENE_POINT_INIT(x, y);
        gtk_snapshot_translate(snapshot, &at);
        gdk_paintable_snapshot(GDK_PAINTABLE(paintable.get()), snapshot, w, h);
        gtk_snapshot_restore(snapshot);
        graphene_rect_t drawn = GRAPHENE_RECT_INIT(x, y, static_cast<float>(w), static_cast<float>(h));
        // Lets the picture grow past the window: with a window of 800 by 600 and a popover of 200
        // by 150 at (700, 500), it becomes 900 by 650.
        graphene_rect_union(&bounds, &drawn, &bounds);
    };
    // The window goes first, so that the popovers are painted over it, in list order.
    draw(root, 0, 0);
    for (GtkWidget* popover : popovers) {
        // A closed popover is not on the screen, so it is left out.
        if (!gtk_widget_get_mapped(popover)) continue;
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(popover));
        if (!GDK_IS_POPUP(surface)) continue;
        // The popover's content has an offset within its own surface as well. With the popup at
        // 100, that offset 10 and the window's 24, it is drawn at 100 + 10 - 24 = 86.
        double x = 0, y = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(popover), &x, &y);
        // The popup's place is given relative to its parent's surface, shadows and all.
        draw(popover, static_cast<float>(gdk_popup_get_position_x(GDK_POPUP(surface)) + x - rootX),
             static_cast<float>(gdk_popup_get_position_y(GDK_POPUP(surface)) + y - rootY));
    }
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return {};
    GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(root)), node, &bounds);
    gsk_render_node_unref(node);
    // Takes over the reference, so the texture is released on return; the raw pointer stays valid
    // until then.
    auto owned = adopt(texture);
    auto path = artifactPath(name);
    gdk_texture_save_to_png(texture, path.c_str());
    return path;
}

GtkTest::Picture GtkTest::render(Gtk::Widget& widget, GskRenderer* renderer) {
    Picture picture;
    auto texture = drawn(widget, renderer);
    // Leaves width and height at 0 and no pixels, so check the size before calling at().
    if (!texture) return picture;
    picture.width = gdk_texture_get_width(texture.get());
    picture.height = gdk_texture_get_height(texture.get());
    // Sized before the download, which writes straight into it: 3 by 2 pixels need 6 words, in
    // rows of 12 bytes.
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    // Downloaded as 32-bit words in native order: 0xAARRGGBB.
    gdk_texture_download(texture.get(), reinterpret_cast<guchar*>(picture.pixels.data()),
                         static_cast<gsize>(picture.width) * 4);
    return picture;
}

}  // namespace brenlo::testing
