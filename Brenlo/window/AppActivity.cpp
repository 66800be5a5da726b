#include "Brenlo/window/AppActivity.h"
#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

AppActivity::AppActivity(GtkApplication* application)
    : application_(application), toplevels_(gtk_window_get_toplevels()) {
    toplevelsHandler_ = g_signal_connect(toplevels_, "items-changed", G_CALLBACK(toplevelsChanged), this);
    watchToplevels();
    update();
}

AppActivity::~AppActivity() {
    if (idle_) g_source_remove(idle_);
    g_signal_handler_disconnect(toplevels_, toplevelsHandler_);
    forgetToplevels();
}

void AppActivity::toplevelsChanged(GListModel*, guint, guint, guint, gpointer self) {
    auto& activity = *static_cast<AppActivity*>(self);
    activity.watchToplevels();
    activity.changedSoon();
}

void AppActivity::activityChanged(GObject*, GParamSpec*, gpointer self) {
    static_cast<AppActivity*>(self)->changedSoon();
}

void AppActivity::watchToplevels() {
    forgetToplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels_); i < n; ++i) {
        auto window = adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels_, i)));
        auto* watched = new Watched();
        g_weak_ref_init(&watched->window, window.get());
        watched->handler = g_signal_connect(window.get(), "notify::is-active", G_CALLBACK(activityChanged), this);
        watched_.push_back(watched);
    }
}

void AppActivity::forgetToplevels() {
    for (Watched* watched : watched_) {
        // A window that is already gone took its handler with it.
        if (auto window = GObjectPtr<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(&watched->window))))
            g_signal_handler_disconnect(window.get(), watched->handler);
        g_weak_ref_clear(&watched->window);
        delete watched;
    }
    watched_.clear();
}

// Focus leaves one window before it reaches the next; deciding a turn later sees where it went,
// so a move between a window and its sheet is no deactivation.
void AppActivity::changedSoon() {
    if (idle_) return;
    idle_ = g_idle_add(
        [](gpointer self) -> gboolean {
            auto& activity = *static_cast<AppActivity*>(self);
            activity.idle_ = 0;
            activity.update();
            return G_SOURCE_REMOVE;
        },
        this);
}

bool AppActivity::ours(GtkWindow* window) const {
    // A sheet or dialog belongs to the window it is transient for.
    GtkWindow* root = window;
    for (int depth = 0; depth < 16; ++depth) {
        GtkWindow* parent = gtk_window_get_transient_for(root);
        if (!parent) break;
        root = parent;
    }
    return gtk_window_get_application(root) == application_;
}

void AppActivity::update() {
    bool active = false;
    for (guint i = 0, n = g_list_model_get_n_items(toplevels_); i < n && !active; ++i) {
        auto window = adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels_, i)));
        active = gtk_window_is_active(window.get()) && ours(window.get());
    }
    bool became = active && !active_;
    active_ = active;
    if (became) becameActive_.emit();
}

}  // namespace brenlo
