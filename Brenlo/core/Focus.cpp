/*
 * Tracks which window of the application has the focus, counting a sheet or dialog as the window
 * at the end of its transient chain. Changes in GTK's toplevel list or in a window's active flag
 * queue one idle turn, which recomputes the answer and emits the signals. The queries read GTK's
 * state afresh on each call, so they can be ahead of the signals.
 */
#include "Brenlo/core/Focus.h"

#include "Brenlo/platform/Guarded.h"

namespace brenlo {

// The idle source and the signal handlers hold a bare pointer to this object, so they must go
// before it does.
Focus::~Focus() {
    if (idle_) g_source_remove(idle_);
    if (toplevels_) g_signal_handler_disconnect(toplevels_, toplevelsHandler_);
    forgetToplevels();
    if (lastKeySet_) g_weak_ref_clear(&lastKey_);
}

void Focus::follow(GtkApplication* application) {
    application_ = application;
    watch();
    // When watching had already begun, `watch` does nothing, yet a new application changes which
    // windows count.
    changedSoon();
}

void Focus::watch() {
    // Set before `update` emits below, this also stops a `changed` handler that calls `key` from
    // starting over.
    if (toplevels_) return;
    toplevels_ = gtk_window_get_toplevels();
    toplevelsHandler_ = g_signal_connect(toplevels_, "items-changed", G_CALLBACK(toplevelsChanged), this);
    g_weak_ref_init(&lastKey_, nullptr);
    lastKeySet_ = true;
    watchToplevels();
    update();
}

void Focus::toplevelsChanged(GListModel*, guint, guint, guint, gpointer self) {
    auto& focus = *static_cast<Focus*>(self);
    focus.watchToplevels();
    focus.changedSoon();
}

void Focus::activityChanged(GObject*, GParamSpec*, gpointer self) { static_cast<Focus*>(self)->changedSoon(); }

void Focus::watchToplevels() {
    forgetToplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels_); i < n; ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels_, i));
        // Allocated singly because an initialised GWeakRef must stay at its address, which a
        // growing vector of values would not ensure.
        auto* watched = new Watched();
        g_weak_ref_init(&watched->window, window);
        watched->handler = g_signal_connect(window, "notify::is-active", G_CALLBACK(activityChanged), this);
        watched_.push_back(watched);
        g_object_unref(window);
    }
}

void Focus::forgetToplevels() {
    for (Watched* watched : watched_) {
        // A window that is already gone took its handler with it.
        if (gpointer window = g_weak_ref_get(&watched->window)) {
            g_signal_handler_disconnect(window, watched->handler);
            g_object_unref(window);
        }
        g_weak_ref_clear(&watched->window);
        delete watched;
    }
    watched_.clear();
}

// Focus leaves one window before it reaches the next; deciding once the display's events are
// handled sees where it went. Above the redraws, so that drawing never holds it off.
void Focus::changedSoon() {
    if (idle_) return;
    idle_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer self) -> gboolean {
            auto& focus = *static_cast<Focus*>(self);
            // Cleared first, so that a focus change made by a signal handler queues another turn.
            focus.idle_ = 0;
            guarded("focus changed", [&] { focus.update(); });
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

GtkWindow* Focus::owner(GtkWindow* window) const {
    GtkWindow* root = window;
    // Deep enough for a dialog of a sheet of a sheet; a loop of transients ends here too.
    for (int depth = 0; depth < 16; ++depth) {
        GtkWindow* parent = gtk_window_get_transient_for(root);
        if (!parent) break;
        root = parent;
    }
    // Until `follow` gives an application, any root is accepted.
    if (application_ && gtk_window_get_application(root) != application_) return nullptr;
    return root;
}

GtkWindow* Focus::focused() const {
    if (!toplevels_) return nullptr;
    GtkWindow* found = nullptr;
    for (guint i = 0, n = g_list_model_get_n_items(toplevels_); i < n && !found; ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels_, i));
        if (gtk_window_is_active(window)) found = owner(window);
        g_object_unref(window);
    }
    // Borrowed: the reference taken in the loop is already released.
    return found;
}

void Focus::update() {
    GtkWindow* now = focused();
    // Left alone when the focus goes outside, since `main` then answers from it.
    if (now) g_weak_ref_set(&lastKey_, now);
    bool became = now && !active_;
    active_ = now != nullptr;
    changed.emit();
    if (became) becameActive.emit();
}

bool Focus::key(GtkWindow* window) {
    watch();
    // Without the null test, a null `window` would count as key whenever nothing is focused.
    return window && focused() == window;
}

bool Focus::main(GtkWindow* window) {
    watch();
    if (!window) return false;
    GtkWindow* now = focused();
    if (now) return now == window;
    auto* last = static_cast<GtkWindow*>(g_weak_ref_get(&lastKey_));
    if (!last) return false;
    bool same = last == window;
    g_object_unref(last);
    return same;
}

bool Focus::applicationActive() {
    watch();
    return focused() != nullptr;
}

}  // namespace brenlo
