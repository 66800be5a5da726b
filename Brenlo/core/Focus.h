#pragma once

// Which windows are in front, in the one sense the whole browser uses. GTK makes a sheet or a
// dialog the active window when it takes the focus, so going by GTK's flag alone a browser window
// would lose its standing to its own sheet. Here a window is key while it or a window transient
// for it (a sheet, a dialog, a sheet of those) has the focus; the key window stays the main one
// while the focus is outside the application; and the application is active while any of its
// windows or their sheets is. The window models, the login flow and the update monitor follow it.

#include <vector>

#include <gtk/gtk.h>
#include <sigc++/sigc++.h>

namespace brenlo {

class Focus {
public:
    Focus() = default;
    ~Focus();
    Focus(const Focus&) = delete;
    Focus& operator=(const Focus&) = delete;

    // From now on only the windows of `application` and the windows transient for them are the
    // application's; until then every window of the process is. GTK must be initialised.
    void follow(GtkApplication* application);
    // Starts following the process's windows, when it has not yet; GTK must be initialised.
    // Everything below calls it.
    void watch();

    // `window` or a window transient for it has the focus.
    bool key(GtkWindow* window);
    // `window` is key, or the focus is outside the application and `window` was the last key one.
    bool main(GtkWindow* window);
    bool applicationActive();

    // A main-loop turn after the focus moved (so that focus going from a window to its sheet is
    // one change, seen where it arrived).
    sigc::signal<void()> changed;
    // The application became active; emitted after `changed`.
    sigc::signal<void()> becameActive;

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
    // The window of the application that `window` stands for: the end of its chain of windows it
    // is transient for, when that is the application's; none otherwise.
    GtkWindow* owner(GtkWindow* window) const;
    // The owner of the window that has the focus now; none when it is outside the application.
    GtkWindow* focused() const;

    GtkApplication* application_ = nullptr;
    GListModel* toplevels_ = nullptr;
    gulong toplevelsHandler_ = 0;
    std::vector<Watched*> watched_;
    guint idle_ = 0;
    bool active_ = false;
    // The last key window, weakly.
    GWeakRef lastKey_{};
    bool lastKeySet_ = false;
};

}  // namespace brenlo
