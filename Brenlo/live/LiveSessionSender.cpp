/*
 * Performs one HTTP exchange as a coroutine: it builds a throwaway session and message, sends
 * them, and reads the reply's body in chunks up to a limit. An Exchange supplies the cancellable
 * for the send and for each read, so one deadline and the awaiting task's cancellation cover both.
 * Failures of either step go through failExchange, which decides between a cancelled task and a
 * network failure. The cleanup relies on the order of the local variables in send, since they are
 * destroyed in reverse.
 */
#include "Brenlo/live/LiveSessionSender.h"

#include <algorithm>
#include <vector>

#include <libsoup/soup.h>

#include "Brenlo/platform/Freed.h"

namespace brenlo {

namespace {

// The cancellable of one exchange: cancelled when its deadline passes or when the awaiting task
// is cancelled. Both links are undone when it goes out of scope.
class Exchange {
public:
    Exchange(GCancellable* task, std::chrono::milliseconds deadline)
        : cancellable_(adopt(g_cancellable_new())), task_(GObjectPtr<GCancellable>::retain(task)) {
        // The timer holds a plain pointer to this object, which is why the destructor removes it
        // and copying is deleted.
        timer_ = g_timeout_add(static_cast<guint>(deadline.count()), &Exchange::expire, this);
        if (task_)
            link_ = g_cancellable_connect(task_.get(), G_CALLBACK(+[](GCancellable*, gpointer exchange) {
                                              g_cancellable_cancel(static_cast<GCancellable*>(exchange));
                                          }),
                                          cancellable_.get(), nullptr);
    }
    ~Exchange() {
        if (timer_) g_source_remove(timer_);
        // If the task was already cancelled, g_cancellable_connect runs the callback at once and
        // returns 0, so there is no link to undo.
        if (link_) g_cancellable_disconnect(task_.get(), link_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }
    bool taskCancelled() const { return task_ && g_cancellable_is_cancelled(task_.get()); }

private:
    static gboolean expire(gpointer data) {
        auto* self = static_cast<Exchange*>(data);
        // Returning G_SOURCE_REMOVE destroys the timer, so its id is cleared first; otherwise the
        // destructor would remove a source that no longer exists.
        self->timer_ = 0;
        g_cancellable_cancel(self->cancellable_.get());
        return G_SOURCE_REMOVE;
    }

    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GCancellable> task_;
    guint timer_ = 0;
    gulong link_ = 0;
};

// Drops the session's connection before the reply stream goes: closing an unfinished body
// stream on a live connection would wait for the rest of the body.
struct AbortAtEnd {
    SoupSession* session;
    ~AbortAtEnd() { soup_session_abort(session); }
};

// The deadline and the task both cancel the same cancellable, so the error alone can't tell them
// apart. Asking the task's own cancellable does: a passed deadline is then reported as a network
// failure.
[[noreturn]] void failExchange(const Exchange& exchange) {
    if (exchange.taskCancelled()) throw TaskCancelled();
    throw LiveAPI::Failure(LiveAPI::networkMessage);
}

}  // namespace

// The members left empty or zero make send use the request's address, its time-out and the default
// certificate checks.
LiveSessionSender::LiveSessionSender() : deadline_(deadline) {}

LiveSessionSender::LiveSessionSender(TestRoute route)
    : endpoint_(std::move(route.endpoint)),
      trust_(std::move(route.trust)),
      timeoutSeconds_(route.timeoutSeconds),
      deadline_(route.exchangeDeadline) {}

Task<LiveSessionSender::Response> LiveSessionSender::send(LiveAPI::Request request) const {
    GCancellable* task = co_await currentCancellable();
    const std::string url = endpoint_.empty() ? request.url : endpoint_;
    // This limits each wait on the socket, which a slow trickle of bytes would never exceed; the
    // deadline bounds the total. A zero timeoutSeconds_ means the request's own value.
    const auto timeout = timeoutSeconds_ ? timeoutSeconds_ : static_cast<unsigned>(request.timeout.count());

    // A session of its own for the one exchange: it starts without cookie jar or cache, and
    // without the authentication manager it neither stores nor answers credential challenges.
    auto session = adopt(soup_session_new_with_options("timeout", timeout, nullptr));
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_AUTH_MANAGER);
    if (trust_) soup_session_set_tls_database(session.get(), trust_.get());

    auto message = adopt(soup_message_new(request.method.c_str(), url.c_str()));
    // An address that can't be parsed yields no message.
    if (!message) throw LiveAPI::Failure(LiveAPI::networkMessage);
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    Freed<GBytes, g_bytes_unref> body(g_bytes_new(request.body.data(), request.body.size()));
    soup_message_set_request_body_from_bytes(message.get(), nullptr, body.get());
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    // Replacing rather than appending means that if a name occurs twice, the last value is sent.
    for (const auto& [name, value] : request.headers)
        soup_message_headers_replace(headers, name.c_str(), value.c_str());

    Exchange exchange(task, deadline_);
    // The cancellable handed to the lambda is left unused, because the exchange's one also carries
    // the deadline.
    AsyncResult sent = co_await gioCall([&](GCancellable*, GAsyncReadyCallback done, gpointer data) {
        soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, exchange.cancellable(), done, data);
    });
    GErrorHolder error;
    auto stream = adopt(soup_session_send_finish(session.get(), sent.result, error.out()));
    // Declared after stream and therefore destroyed before it, which gives the order AbortAtEnd
    // needs.
    AbortAtEnd abortAtEnd{session.get()};
    if (!stream) failExchange(exchange);

    Response response;
    response.status = static_cast<int>(soup_message_get_status(message.get()));
    // With redirects not followed, a 302 also ends here, with its status and an empty body.
    if (response.status < 200 || response.status > 299) co_return response;

    // The extra byte shows that a body is too long: with a largest response of 1000, reading stops
    // at 1001, which differs from a body of exactly 1000.
    const std::size_t limit = LiveAPI::largestResponse + 1;
    std::vector<char> chunk(64 * 1024);
    while (response.body.size() < limit) {
        const std::size_t wanted = std::min(chunk.size(), limit - response.body.size());
        AsyncResult read = co_await gioCall([&](GCancellable*, GAsyncReadyCallback done, gpointer data) {
            g_input_stream_read_async(stream.get(), chunk.data(), wanted, G_PRIORITY_DEFAULT, exchange.cancellable(),
                                      done, data);
        });
        gssize count = g_input_stream_read_finish(stream.get(), read.result, error.out());
        if (count < 0) failExchange(exchange);
        if (count == 0) break;
        response.body.append(chunk.data(), static_cast<std::size_t>(count));
    }
    co_return response;
}

}  // namespace brenlo
