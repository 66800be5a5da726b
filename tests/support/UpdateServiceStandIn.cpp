/*
 * Plays an update service over HTTPS: it builds feed, release and patch JSON and serves scripted
 * responses, including ones that trickle, stall or declare another length. `serve` registers a
 * handler that logs the query and calls `start`, which either hands over the whole body at once or
 * creates a `Sending`. That object is driven by `sendNext` on a main-loop timer and freed by the
 * message's `finished` signal or by the destructor, whichever comes first.
 */
#include "tests/support/UpdateServiceStandIn.h"

#include <algorithm>

#include "BuildConfig.h"

namespace brenlo::testing {

// One response still going out: the bytes left, and the timer that sends the next piece.
struct UpdateServiceStandIn::Sending {
    UpdateServiceStandIn* owner = nullptr;
    SoupServerMessage* message = nullptr;
    std::string bytes;
    std::size_t sent = 0;
    std::size_t chunk = 0;
    unsigned intervalMs = 0;
    std::optional<std::size_t> stallAfter;
    guint timer = 0;
    gulong finished = 0;
    bool complete = false;

    // Clears the timer and the signal first, since both hold a raw pointer to this object, then
    // drops the message reference taken in `start`. Deleting the object is left to the caller.
    void end() {
        if (timer) g_source_remove(timer);
        timer = 0;
        if (finished) g_signal_handler_disconnect(message, finished);
        finished = 0;
        g_object_unref(message);
    }
};

UpdateServiceStandIn::UpdateServiceStandIn()
    : authority_("update-service"), server_(authority_.serverCertificate().get()) {}

UpdateServiceStandIn::~UpdateServiceStandIn() {
    // Runs while `server_` still exists. With the `finished` handlers gone, messages ended by the
    // server's shutdown cannot reach a freed `Sending`, and none of these counts as abandoned.
    for (auto* sending : sending_) {
        sending->end();
        delete sending;
    }
}

std::string UpdateServiceStandIn::base() const { return server_.url("/"); }

StoreService UpdateServiceStandIn::service(std::chrono::milliseconds limit) const {
    return StoreService(base(), authority_.trust(), limit);
}

nlohmann::json UpdateServiceStandIn::release(const std::string& version, int id, std::int64_t size,
                                             const std::string& sha256) const {
    return {
        {"version", version},
        {"target", build::targetSlug},
        {"release_notes", "Faster tabs."},
        {"filename", "Brenlo-" + version + "-" + build::targetSlug + ".zip"},
        {"size", size},
        {"sha256", sha256},
        {"download_url", base() + "download.php?id=" + std::to_string(id)},
        {"sha256_url", base() + "sha256.php?id=" + std::to_string(id)},
    };
}

nlohmann::json UpdateServiceStandIn::patch(const std::string& sourceVersion, const nlohmann::json& release, int id,
                                           std::int64_t size, const std::string& sha256,
                                           const std::string& sourceSha256) const {
    // The target version and hash are copied from `release`, which must hold both keys, so patch
    // and release agree on the result.
    return {
        {"algorithm", "bsdiff"},
        {"format_version", 1},
        {"source_version", sourceVersion},
        {"target_version", release["version"]},
        {"source_sha256", sourceSha256},
        {"target_sha256", release["sha256"]},
        {"sha256", sha256},
        {"size", size},
        {"download_url", base() + "patch-download.php?id=" + std::to_string(id)},
        {"platform", build::targetSlug},
        {"target", build::targetSlug},
        {"app_slug", "brenlo"},
    };
}

nlohmann::json UpdateServiceStandIn::feed(const std::string& installed, const std::optional<nlohmann::json>& latest) {
    nlohmann::json reply = {
        {"status", "success"},
        {"app", {{"slug", "brenlo"}, {"name", "Brenlo"}}},
        {"target", build::targetSlug},
        {"current_version", installed},
        {"update_available", latest.has_value()},
    };
    // Without a release the `latest` key is absent, not null, and `update_available` is false.
    if (latest) reply["latest"] = *latest;
    return reply;
}

void UpdateServiceStandIn::serve(const std::string& path, Body body, int status) {
    server_.handle(path, [this, path, body, status](SoupServerMessage* message) {
        const char* query = g_uri_get_query(soup_server_message_get_uri(message));
        // A request without a query is logged as an empty string, so the list has one entry per
        // request.
        queries_[path].push_back(query ? query : "");
        start(message, body, status);
    });
}

void UpdateServiceStandIn::serve(const std::string& path, std::string bytes, int status) {
    Body body;
    body.bytes = std::move(bytes);
    serve(path, std::move(body), status);
}

void UpdateServiceStandIn::serveFeed(const nlohmann::json& reply) {
    Body body;
    body.bytes = reply.dump();
    body.headers = {{"Content-Type", "application/json"}};
    serve(feedPath, std::move(body));
}

void UpdateServiceStandIn::redirect(const std::string& path, int status, const std::string& target) {
    Body body;
    body.headers = {{"Location", server_.url(target)}};
    serve(path, std::move(body), status);
}

const std::vector<std::string>& UpdateServiceStandIn::queries(const std::string& path) { return queries_[path]; }

void UpdateServiceStandIn::start(SoupServerMessage* message, const Body& body, int status) {
    soup_server_message_set_status(message, status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : body.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Chunked framing sends no length, so `declaredLength` reaches the headers only in the other
    // branch. There it may differ from the bytes: 10 bytes declared as 20 leave the client waiting
    // for 10 more.
    if (body.framing == Body::Framing::chunked)
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    else
        soup_message_headers_set_content_length(headers, goffset(body.declaredLength.value_or(body.bytes.size())));
    SoupMessageBody* out = soup_server_message_get_response_body(message);
    if (body.chunk == 0 && !body.stallAfter) {
        soup_message_body_append(out, SOUP_MEMORY_COPY, body.bytes.data(), body.bytes.size());
        if (!body.declaredLength || *body.declaredLength == body.bytes.size()) soup_message_body_complete(out);
        return;
    }
    auto* sending = new Sending();
    sending->owner = this;
    sending->message = static_cast<SoupServerMessage*>(g_object_ref(message));
    sending->bytes = body.bytes;
    // With only a stall asked for, the chunk is the whole body, so everything up to the stall goes
    // out in one piece.
    sending->chunk = body.chunk ? body.chunk : body.bytes.size();
    sending->intervalMs = body.intervalMs;
    sending->stallAfter = body.stallAfter;
    // Fires when the message is over, sent in full or cut off. A `Sending` not yet complete counts
    // as abandoned, which includes a stalled one the client gave up on.
    sending->finished = g_signal_connect(message, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                                             auto* sending = static_cast<Sending*>(data);
                                             if (!sending->complete) sending->owner->abandoned_++;
                                             sending->owner->sending_.remove(sending);
                                             sending->end();
                                             delete sending;
                                         }),
                                         sending);
    sending_.push_back(sending);
    sendNext(sending);
}

gboolean UpdateServiceStandIn::sendNext(gpointer data) {
    auto* sending = static_cast<Sending*>(data);
    // The return value removes this source, so its id is forgotten at once; `end` would otherwise
    // try to remove a source that is gone.
    sending->timer = 0;
    // With 10 bytes, a chunk of 4 and a stall after 6, the pieces are 4 and 2; then `sent` equals
    // `limit` but not the size, so no timer is set and the response hangs open. Without the stall
    // they are 4, 4 and 2, and the body is completed.
    std::size_t limit = std::min(sending->bytes.size(), sending->stallAfter.value_or(sending->bytes.size()));
    std::size_t piece = std::min(sending->chunk, limit - sending->sent);
    SoupMessageBody* out = soup_server_message_get_response_body(sending->message);
    if (piece > 0) soup_message_body_append(out, SOUP_MEMORY_COPY, sending->bytes.data() + sending->sent, piece);
    sending->sent += piece;
    if (sending->sent == sending->bytes.size()) {
        sending->complete = true;
        soup_message_body_complete(out);
    } else if (sending->sent < limit) {
        sending->timer = g_timeout_add(sending->intervalMs, &UpdateServiceStandIn::sendNext, sending);
    }
    soup_server_message_unpause(sending->message);
    return G_SOURCE_REMOVE;
}

}  // namespace brenlo::testing
