#pragma once

// A group of signal connections that ends with its owner. A view or model keeps one per group of
// signals it listens to; clearing the group, assigning it anew or destroying it disconnects
// everything it holds, so no callback reaches an owner that is gone:
//
//     Subscriptions model_;
//     model_ += browser.current().observe([this] { followCurrentTab(); });
//     model_.add(styleManager, g_signal_connect_swapped(styleManager, "notify::dark", ...));
//
// Main thread only, like the signals it holds.

#include <initializer_list>
#include <memory>
#include <vector>

#include <glib-object.h>
#include <sigc++/connection.h>

namespace brenlo {

class Subscriptions {
public:
    Subscriptions() = default;
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;
    ~Subscriptions();

    // Holds `connection` until the group ends. Connections that already ended on their own (a
    // one-shot timer that ran, a signal that is gone) are let go of here, so a group that keeps
    // collecting short-lived ones stays small.
    Subscriptions& operator+=(sigc::connection connection);
    // Ends every connection held and holds exactly these instead.
    Subscriptions& operator=(std::initializer_list<sigc::connection> connections);
    // Holds the GLib signal handler `handler` of `object`. The object may go first: its handler
    // then went with it, and nothing is disconnected.
    void add(gpointer object, gulong handler);

    // Disconnects everything held; the group can be filled again afterwards.
    void clear();
    bool empty() const;

private:
    // A weak reference, not a pointer: the object may be finalized while the group still holds
    // its handler, and a weak reference reads as empty from then on.
    struct Handler {
        GWeakRef object;
        gulong id;
        Handler(gpointer object, gulong id);
        Handler(const Handler&) = delete;
        Handler& operator=(const Handler&) = delete;
        ~Handler();
    };
    std::vector<sigc::connection> connections_;
    std::vector<std::unique_ptr<Handler>> handlers_;
};

}  // namespace brenlo
