#pragma once

// The application's one notion of being active: it is active while any of its windows, or a sheet
// or dialog of one, has the focus. A sheet counts as its window, so focus moving between a window
// and its sheet, or from one window of the application to another, is no new activation.

#include <vector>

#include <gtk/gtk.h>
#include <sigc++/sigc++.h>

namespace brenlo {

class AppActivity {
public:
    // Follows the windows of `application`, which must have started up.
    explicit AppActivity(GtkApplication* application);
    ~AppActivity();
    AppActivity(const AppActivity&) = delete;
    AppActivity& operator=(const AppActivity&) = delete;

    bool active() const { return active_; }
    // Emitted each time the application becomes active, on the main loop.
    sigc::signal<void()>& signalBecameActive() { return becameActive_; }

private:
    struct Watched {
        GWeakRef window;
        gulong handler = 0;
    };
    static void toplevelsChanged(GListModel*, guint, guint, guint, gpointer self);
    static void activityChanged(GObject*, GParamSpec*, gpointer self);
    void watchToplevels();
    void forgetToplevels();
    void changedSoon();
    void update();
    bool ours(GtkWindow* window) const;

    GtkApplication* application_;
    GListModel* toplevels_;
    gulong toplevelsHandler_ = 0;
    std::vector<Watched*> watched_;
    guint idle_ = 0;
    bool active_ = false;
    sigc::signal<void()> becameActive_;
};

}  // namespace brenlo
