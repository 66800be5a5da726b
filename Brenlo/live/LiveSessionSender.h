#pragma once

// Sends the one session request of a call to the realtime provider and hands back its HTTP status
// and body, for LiveAPI::answer to read. Each send is one attempt on a session of its own that
// keeps nothing: no cookies, no cache, no stored credentials, and a redirect is the final reply,
// never followed. Certificates are checked against the system's trust store.

#include <chrono>
#include <string>

#include <gio/gio.h>

#include "Brenlo/live/LiveAPI.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class LiveSessionSender {
public:
    struct Response {
        int status = 0;
        // At most one byte more than LiveAPI::largestResponse, so an oversized reply is refused
        // without being held in full; empty for a reply outside 200 to 299, whose body is not read.
        std::string body;
    };

    // The whole exchange, connecting and reading included, ends within this.
    static constexpr std::chrono::seconds deadline{30};

    // Sends to the request's own address with the system's trust store.
    LiveSessionSender();

    // For tests only: sends to `endpoint` instead of the request's address, trusts only the
    // certificates of `trust`, and waits `timeoutSeconds` for the next bytes (in place of the
    // request's time-out) and `exchangeDeadline` for the whole exchange.
    struct TestRoute {
        std::string endpoint;
        GObjectPtr<GTlsDatabase> trust;
        unsigned timeoutSeconds = 0;
        std::chrono::milliseconds exchangeDeadline{0};
    };
    explicit LiveSessionSender(TestRoute route);

    // One attempt. Throws LiveAPI::Failure with the network sentence for a transport error,
    // an untrusted certificate or a time-out, and TaskCancelled when the awaiting task is
    // cancelled.
    Task<Response> send(LiveAPI::Request request) const;

private:
    std::string endpoint_;
    GObjectPtr<GTlsDatabase> trust_;
    unsigned timeoutSeconds_ = 0;
    std::chrono::milliseconds deadline_;
};

}  // namespace brenlo
