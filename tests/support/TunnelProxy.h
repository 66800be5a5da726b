#pragma once

// An HTTP proxy on 127.0.0.1 that knows one site and nothing else: a CONNECT to that site's host
// on port 443 is tunnelled to a local server of the test, and every other request is refused. A
// network session whose proxy settings point here reaches "https://HOST/…" on that local server,
// with the certificate the local server shows, and never the internet. Runs on the main context,
// as the test servers do. It hangs up every tunnel when it goes: the local server's own shutdown
// then finds its peers gone instead of waiting for them on the same thread.

#include <memory>
#include <set>
#include <string>

#include <gio/gio.h>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo::testing {

class TunnelProxy {
public:
    // Tunnels CONNECT requests for `host` (port 443) to 127.0.0.1:`port`.
    TunnelProxy(std::string host, int port);
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;

    // "http://127.0.0.1:PORT", as proxy settings name it.
    std::string url() const;
    // Tunnels opened, and requests refused, so far.
    int tunnels() const { return counts_->tunnels; }
    int refused() const { return counts_->refused; }

    struct Exchange;
    // What the proxy and its connections share: the counts, and the connections still open.
    struct Counts {
        int tunnels = 0;
        int refused = 0;
        std::set<Exchange*> open;
    };

private:
    static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

    std::string host_;
    int upstream_ = 0;
    int port_ = 0;
    GObjectPtr<GSocketService> service_;
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace brenlo::testing
