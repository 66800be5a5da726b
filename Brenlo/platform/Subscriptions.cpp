/*
 * Keeps sigc++ connections and GObject signal handlers together and disconnects them on `clear` or
 * destruction.
 */
#include "Brenlo/platform/Subscriptions.h"

#include <algorithm>
#include <utility>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

Subscriptions::Handler::Handler(gpointer o, gulong i) : id(i) { g_weak_ref_init(&object, o); }

Subscriptions::Handler::~Handler() {
    // `g_weak_ref_get` gives a strong reference, or null once the object is gone, so the object
    // stays alive during the disconnect.
    if (auto alive = GObjectPtr<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(&object)))) {
        // Someone may have disconnected it already (by data, say); that is no fault.
        if (g_signal_handler_is_connected(alive.get(), id)) g_signal_handler_disconnect(alive.get(), id);
    }
    g_weak_ref_clear(&object);
}

Subscriptions::~Subscriptions() { clear(); }

Subscriptions& Subscriptions::operator+=(sigc::connection connection) {
    // Drops connections that have ended elsewhere, so a long-lived group does not pile them up.
    std::erase_if(connections_, [](const sigc::connection& held) { return !held.connected(); });
    connections_.push_back(std::move(connection));
    return *this;
}

Subscriptions& Subscriptions::operator=(std::initializer_list<sigc::connection> connections) {
    clear();
    connections_.assign(connections.begin(), connections.end());
    return *this;
}

void Subscriptions::add(gpointer object, gulong handler) {
    // GLib's handler ids are never 0; a failed connect returns 0.
    if (!object || !handler) return;
    // Held by pointer because a GWeakRef must keep its address while the vector grows.
    handlers_.push_back(std::make_unique<Handler>(object, handler));
}

void Subscriptions::clear() {
    // Taken out first: a disconnect may destroy a slot whose captures own another group.
    auto connections = std::exchange(connections_, {});
    auto handlers = std::exchange(handlers_, {});
    for (auto& connection : connections) connection.disconnect();
    handlers.clear();
}

// Connections count only while connected, but a handler counts until `clear`, even if its object
// is gone.
bool Subscriptions::empty() const {
    return std::none_of(connections_.begin(), connections_.end(),
                        [](const sigc::connection& held) { return held.connected(); }) &&
           handlers_.empty();
}

}  // namespace brenlo
