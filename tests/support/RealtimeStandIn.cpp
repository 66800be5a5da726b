/*
 * Serves HTTPS on a loopback port and plays one side of a session handshake for tests. Requests
 * enter through dispatch, which counts and records them, turns away other paths, and hands the
 * rest to session. There the current mode picks either a scripted reply or misbehaviour, or the
 * checks that end in a session answer. Replies that need time pause the message: later drives
 * timed steps for it, while an answerer's callback fills it in and resumes it. Timers and
 * callbacks fire from the main loop, so a test has to keep that loop turning.
 */
#include "tests/support/RealtimeStandIn.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Characters.h"
#include "tests/support/SessionDescriptions.h"
#include "tests/support/TestCertificates.h"

namespace brenlo::testing {

namespace {

// The body is copied because callers pass temporaries, such as the result of dump(), that are gone
// before the reply is written.
void respond(SoupServerMessage* message, int status, const std::string& body, const char* type = "application/json") {
    soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
    soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void refuse(SoupServerMessage* message, int status, const char* why) {
    respond(message, status, nlohmann::json{{"error", {{"message", why}}}}.dump());
}

// One message kept alive for a repeated step until the step is done or the client has gone.
struct Pending {
    // Holding a reference lets the timer touch the message even after the server has finished with
    // it.
    GObjectPtr<SoupServerMessage> message;
    // Returns true to be run again after the same interval, false to end the timer.
    bool (*step)(SoupServerMessage*);
    bool gone = false;
};

// Appends one space and resumes the message so that it is written. The body is never marked
// complete, so the chunked reply has no end.
bool trickleStep(SoupServerMessage* message) {
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC, " ", 1);
    soup_server_message_unpause(message);
    return true;
}

// Stealing the connection takes it out of the server's hands, so this function must close it and
// release the reference. It returns false because there is nothing left to repeat.
bool dropStep(SoupServerMessage* message) {
    GIOStream* stream = soup_server_message_steal_connection(message);
    if (stream) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
    return false;
}

}  // namespace

RealtimeStandIn::RealtimeStandIn(Certificate certificate) {
    const auto& certificates = TestCertificates::shared();
    auto tls = certificate == Certificate::trusted ? certificates.server() : certificates.stranger();
    server_ = adopt(soup_server_new("tls-certificate", tls.get(), nullptr));
    // The null path registers one handler for all paths, which is why dispatch does its own 404.
    // The handler holds a bare `this`, so the object must stay where it was built.
    soup_server_add_handler(server_.get(), nullptr, &RealtimeStandIn::dispatch, this, nullptr);
    GError* error = nullptr;
    auto loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = adopt(g_inet_socket_address_new(loopback.get(), 0));
    if (!soup_server_listen(server_.get(), address.get(), SOUP_SERVER_LISTEN_HTTPS, &error)) {
        std::string why = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("the realtime stand-in cannot listen: " + why);
    }
    GSList* uris = soup_server_get_uris(server_.get());
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

// Timers go first: destroying a source also frees its Pending and detaches its signal handlers, so
// no step can run once the server is disconnected.
RealtimeStandIn::~RealtimeStandIn() {
    // Timers whose step is done have already gone.
    for (guint timer : timers_)
        if (GSource* source = g_main_context_find_source_by_id(nullptr, timer)) g_source_destroy(source);
    soup_server_disconnect(server_.get());
}

std::string RealtimeStandIn::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// The mode set last wins, so this also replaces an earlier stall, drop or trickle.
void RealtimeStandIn::reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    mode_ = Mode::fixed;
    fixed_ = Fixed{status, std::move(body), std::move(headers)};
}

int RealtimeStandIn::hits(const std::string& path) const {
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

void RealtimeStandIn::dispatch(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<RealtimeStandIn*>(data);
    // Counting and recording come before any check, so requests answered with 404, 401 or 400 show
    // up in hits and received too.
    self->hits_[path]++;
    Received request;
    request.method = soup_server_message_get_method(message);
    request.path = path;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(message),
        [](const char* name, const char* value, gpointer out) {
            auto& headers = *static_cast<std::map<std::string, std::string>*>(out);
            // Lower-cased names make later lookups independent of the client's spelling. A
            // repeated header is joined: values "a" and "b" become "a, b".
            auto& slot = headers[characters::lowercased(name)];
            slot += slot.empty() ? value : std::string(", ") + value;
        },
        &request.headers);
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    if (body->data) request.body.assign(body->data, static_cast<std::size_t>(body->length));
    self->received_.push_back(request);
    if (request.path != sessionPath) {
        respond(message, 404, "Not Found", "text/plain");
        return;
    }
    self->session(message, request);
}

void RealtimeStandIn::session(SoupServerMessage* message, const Received& request) {
    // The scripted modes return before the method, key and body are looked at, so even a malformed
    // request gets them.
    switch (mode_) {
        case Mode::fixed: {
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
            for (const auto& [name, value] : fixed_.headers)
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            // Runs after the listed headers are added and sets Content-Type to application/json,
            // which replaces one given in that list.
            respond(message, fixed_.status, fixed_.body);
            return;
        }
        case Mode::stall: soup_server_message_pause(message); return;
        case Mode::drop: dropStep(message); return;
        case Mode::dropMidBody: {
            soup_server_message_set_status(message, 200, nullptr);
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
            soup_message_headers_set_content_type(headers, "application/json", nullptr);
            // The declared length is 4096 while only 13 bytes are appended, so the body is still
            // short when dropStep closes the connection 50 ms later.
            soup_message_headers_set_content_length(headers, 4096);
            soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC,
                                     "{\"transport\":", 13);
            later(50, message, &dropStep);
            return;
        }
        case Mode::trickle: {
            soup_server_message_set_status(message, 200, nullptr);
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
            soup_message_headers_set_content_type(headers, "application/json", nullptr);
            soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
            soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC, "{", 1);
            later(trickleInterval_, message, &trickleStep);
            return;
        }
        case Mode::provider: break;
    }

    if (request.method != "POST") return refuse(message, 405, "Use POST.");
    auto header = [&](const char* name) {
        auto it = request.headers.find(name);
        return it == request.headers.end() ? std::string() : it->second;
    };
    // A prefix test, so "application/json; charset=utf-8" passes; a missing header reads as empty
    // text and is refused.
    if (!header("content-type").starts_with("application/json")) return refuse(message, 400, "Send JSON.");
    std::string authorization = header("authorization");
    // With no key set, any bearer is accepted. Once a key is set, the whole header must match: for
    // key "k1" only "Bearer k1" passes.
    if (!authorization.starts_with("Bearer ") || (!key_.empty() && authorization != "Bearer " + key_))
        return refuse(message, 401, "Incorrect API key provided.");
    // Parsing without exceptions yields a discarded value on bad JSON; it is not an object, so the
    // next check turns it into a 400.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("session") || !body["session"].is_object() || !body.contains("transport") ||
        !body["transport"].is_object() || !body["transport"].contains("sdp") || !body["transport"]["sdp"].is_string())
        return refuse(message, 400, "The session and its WebRTC transport are required.");
    // Numbered by all requests recorded so far, this one included: a good request after one
    // refusal gets "sess_standin_2".
    std::string id = "sess_standin_" + std::to_string(received_.size());
    if (answerer_) {
        // Pausing keeps the server from sending a reply when this handler returns. The callback
        // holds its own reference to the message and must resume it, on refusal as well as on
        // success.
        soup_server_message_pause(message);
        auto kept = GObjectPtr<SoupServerMessage>::retain(message);
        std::weak_ptr<bool> alive = alive_;
        answerer_(body["transport"]["sdp"].get<std::string>(), [kept, alive, id](std::string sdp) {
            if (alive.expired()) return;
            if (sdp.empty())
                refuse(kept.get(), 500, "The session could not be created.");
            else
                respond(kept.get(), 200,
                        nlohmann::json{
                            {"id", id}, {"object", "live.session"}, {"transport", {{"type", "webrtc"}, {"sdp", sdp}}}}
                            .dump());
            soup_server_message_unpause(kept.get());
        });
        return;
    }
    nlohmann::json answer{
        {"id", id},
        {"object", "live.session"},
        {"transport", {{"type", "webrtc"}, {"sdp", answer_.empty() ? sessionAnswer() : answer_}}},
    };
    respond(message, 200, answer.dump());
}

// Pauses the message and runs `step` every `ms` milliseconds, first after one full interval, until
// it returns false or the client is gone. The timer source owns the Pending.
void RealtimeStandIn::later(unsigned ms, SoupServerMessage* message, bool (*step)(SoupServerMessage*)) {
    soup_server_message_pause(message);
    auto* pending = new Pending{GObjectPtr<SoupServerMessage>::retain(message), step};
    // Only sets a flag, since the timer still uses the Pending; the next tick sees it, skips the
    // step and removes the source.
    auto gone = +[](SoupServerMessage*, gpointer data) { static_cast<Pending*>(data)->gone = true; };
    g_signal_connect(message, "disconnected", G_CALLBACK(gone), pending);
    g_signal_connect(message, "finished", G_CALLBACK(gone), pending);
    guint timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            return !p->gone && p->step(p->message.get()) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer data) {
            auto* p = static_cast<Pending*>(data);
            g_signal_handlers_disconnect_by_data(p->message.get(), p);
            delete p;
        });
    timers_.push_back(timer);
}

}  // namespace brenlo::testing
