#pragma once

// A stand-in for the realtime provider's session endpoint: an HTTPS server on 127.0.0.1 inside
// the test process, with a certificate of the test authority (tests/support/TestCertificates).
// Like the provider it takes a POST of JSON to "/v1/live/sessions" with a bearer key and answers
// {"id", "object", "transport": {"type": "webrtc", "sdp"}}; it refuses a wrong key with 401 and
// a malformed request with 400. The reply can be replaced by a fixed one or by a misbehaviour
// (a stall, a dropped connection, an endless trickle). It runs on the main context, so it
// answers while the test turns the main loop.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libsoup/soup.h>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo::testing {

class RealtimeStandIn {
public:
    static constexpr const char* sessionPath = "/v1/live/sessions";

    // A request as it reached the stand-in.
    struct Received {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    enum class Certificate { trusted, stranger };
    explicit RealtimeStandIn(Certificate certificate = Certificate::trusted);
    ~RealtimeStandIn();
    RealtimeStandIn(const RealtimeStandIn&) = delete;
    RealtimeStandIn& operator=(const RealtimeStandIn&) = delete;

    // "https://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;
    std::string endpoint() const { return url(sessionPath); }

    // The only key the stand-in accepts; any other bearer is answered 401.
    void acceptKey(std::string key) { key_ = std::move(key); }
    // The answer description returned for a good request (sessionAnswer() unless set).
    void answerWith(std::string sdp) { answer_ = std::move(sdp); }
    // A good request's offer goes to `answerer`, and the reply waits for the answer it hands back
    // (an empty answer is refused with 500), as a real provider builds its answer in the request.
    using Answerer = std::function<void(const std::string& offer, std::function<void(std::string answer)> done)>;
    void answerBy(Answerer answerer) { answerer_ = std::move(answerer); }
    // Every session request gets exactly this reply instead.
    void reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
    // Every session request is held unanswered.
    void stall() { mode_ = Mode::stall; }
    // The connection is closed as soon as a session request arrives, without a reply.
    void dropConnection() { mode_ = Mode::drop; }
    // A 200 reply whose body promises more than it sends before the connection is closed.
    void dropMidBody() { mode_ = Mode::dropMidBody; }
    // A 200 reply whose body comes a byte at a time every `intervalMs`, never ending.
    void trickle(unsigned intervalMs) {
        mode_ = Mode::trickle;
        trickleInterval_ = intervalMs;
    }

    const std::vector<Received>& received() const { return received_; }
    // How many requests reached `path`.
    int hits(const std::string& path) const;

private:
    enum class Mode { provider, fixed, stall, drop, dropMidBody, trickle };
    struct Fixed {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    static void dispatch(SoupServer*, SoupServerMessage*, const char* path, GHashTable*, gpointer self);
    void session(SoupServerMessage* message, const Received& request);
    void later(unsigned ms, SoupServerMessage* message, bool (*step)(SoupServerMessage*));

    GObjectPtr<SoupServer> server_;
    int port_ = 0;
    Mode mode_ = Mode::provider;
    std::string key_;
    std::string answer_;
    Answerer answerer_;
    // Cleared when the stand-in goes, so that a late answer finds nothing to reply to.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Fixed fixed_;
    unsigned trickleInterval_ = 100;
    std::vector<Received> received_;
    std::map<std::string, int> hits_;
    std::vector<guint> timers_;
};

}  // namespace brenlo::testing
