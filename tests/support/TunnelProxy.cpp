/*
 * Accepts connections and carries each through a chain of asynchronous steps on one heap-allocated
 * `Exchange`. `incoming` creates it, `read` and `received` gather the request head, `understand`
 * judges it, `connected` and `established` open the tunnel, and `spliced` ends it; `refuse` and
 * `closed` are the other way out. One operation is pending at a time, and its callback either
 * starts the next or deletes the exchange. The counts are shared through a `shared_ptr`, so
 * callbacks that run after the proxy is gone can still use them.
 */
#include "tests/support/TunnelProxy.h"

#include <stdexcept>
#include <utility>

#include "Brenlo/platform/Characters.h"

namespace brenlo::testing {

namespace {

// The longest request head the proxy reads before it refuses.
constexpr std::size_t longestHead = 16384;

}  // namespace

// One client connection, from its request to the end of its tunnel or its refusal.
struct TunnelProxy::Exchange {
    Exchange() { cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new()); }
    // Leaves the open set, so the proxy's destructor meets only live exchanges. `counts` must be
    // set before an exchange can be deleted.
    ~Exchange() { counts->open.erase(this); }
    GObjectPtr<GCancellable> cancellable;
    GObjectPtr<GSocketConnection> client;
    GObjectPtr<GSocketConnection> upstream;
    std::string host;
    int port = 0;
    std::shared_ptr<TunnelProxy::Counts> counts;
    std::string head;
    // The asynchronous calls use `reply` and `buffer` in place, so both must stay alive and
    // unchanged until the callback runs.
    std::string reply;
    char buffer[4096];
};

namespace {

using Exchange = TunnelProxy::Exchange;

GInputStream* inputOf(GSocketConnection* connection) { return g_io_stream_get_input_stream(G_IO_STREAM(connection)); }
GOutputStream* outputOf(GSocketConnection* connection) {
    return g_io_stream_get_output_stream(G_IO_STREAM(connection));
}

void read(Exchange* exchange);

void closed(GObject* source, GAsyncResult* result, gpointer data) {
    g_io_stream_close_finish(G_IO_STREAM(source), result, nullptr);
    delete static_cast<Exchange*>(data);
}

// Answers `status` and hangs up.
void refuse(Exchange* exchange, const char* status) {
    ++exchange->counts->refused;
    exchange->reply = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    g_output_stream_write_all_async(
        outputOf(exchange->client.get()), exchange->reply.data(), exchange->reply.size(), G_PRIORITY_DEFAULT,
        exchange->cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* exchange = static_cast<Exchange*>(data);
            // A failed write is ignored: the connection is closed and the exchange freed either
            // way.
            g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
            g_io_stream_close_async(G_IO_STREAM(exchange->client.get()), G_PRIORITY_DEFAULT,
                                    exchange->cancellable.get(), &closed, exchange);
        },
        exchange);
}

// Runs once the splice is over, with both streams closed by its flags, so the exchange can go
// whether it ended well or not.
void spliced(GObject*, GAsyncResult* result, gpointer data) {
    g_io_stream_splice_finish(result, nullptr);
    delete static_cast<Exchange*>(data);
}

void established(GObject* source, GAsyncResult* result, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) {
        delete exchange;
        return;
    }
    // From here on the two ends speak TLS to each other; the proxy only carries the bytes.
    g_io_stream_splice_async(G_IO_STREAM(exchange->client.get()), G_IO_STREAM(exchange->upstream.get()),
                             GIOStreamSpliceFlags(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2),
                             G_PRIORITY_DEFAULT, exchange->cancellable.get(), &spliced, exchange);
}

void connected(GObject* source, GAsyncResult* result, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    GSocketConnection* upstream = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, nullptr);
    // Drops the reference `understand` got from `g_socket_client_new`; the client serves only this
    // one connect.
    g_object_unref(source);
    // A cancelled connect also lands here. Its refusal is then written and closed with the same
    // cancelled `cancellable`, and `closed` frees the exchange.
    if (!upstream) return refuse(exchange, "502 Bad Gateway");
    exchange->upstream = GObjectPtr<GSocketConnection>::adopt(upstream);
    ++exchange->counts->tunnels;
    exchange->reply = "HTTP/1.1 200 Connection established\r\n\r\n";
    g_output_stream_write_all_async(outputOf(exchange->client.get()), exchange->reply.data(), exchange->reply.size(),
                                    G_PRIORITY_DEFAULT, exchange->cancellable.get(), &established, exchange);
}

void understand(Exchange* exchange) {
    // For `CONNECT example.test:443 HTTP/1.1` the spaces are at 7 and 24, so the method is the
    // first 7 characters and the target the 16 from index 8. A line without a second space gets
    // 400.
    std::string line = exchange->head.substr(0, exchange->head.find("\r\n"));
    std::size_t space = line.find(' ');
    std::size_t second = space == std::string::npos ? std::string::npos : line.find(' ', space + 1);
    if (second == std::string::npos) return refuse(exchange, "400 Bad Request");
    std::string method = line.substr(0, space);
    std::string target = characters::lowercased(line.substr(space + 1, second - space - 1));
    // Host and port must match together, the host in any letter case: a bare host or another port
    // gets 403.
    if (method != "CONNECT" || target != characters::lowercased(exchange->host) + ":443")
        return refuse(exchange, "403 Forbidden");
    GSocketClient* client = g_socket_client_new();
    g_socket_client_connect_to_host_async(client, "127.0.0.1", static_cast<guint16>(exchange->port),
                                          exchange->cancellable.get(), &connected, exchange);
}

void received(GObject* source, GAsyncResult* result, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    // Zero is the client closing early and a negative value an error or a cancel; neither counts
    // as a refusal.
    if (n <= 0) {
        delete exchange;
        return;
    }
    exchange->head.append(exchange->buffer, static_cast<std::size_t>(n));
    // The client waits for the answer to its CONNECT before it says anything more, so nothing
    // of the tunnel is read here.
    if (exchange->head.find("\r\n\r\n") != std::string::npos) return understand(exchange);
    // The blank line is looked for first, in the whole head so far, so one split between two reads
    // is still found. Without it, 16384 bytes lead to another read and 16385 to the refusal.
    if (exchange->head.size() > longestHead) return refuse(exchange, "431 Request Header Fields Too Large");
    read(exchange);
}

void read(Exchange* exchange) {
    g_input_stream_read_async(inputOf(exchange->client.get()), exchange->buffer, sizeof exchange->buffer,
                              G_PRIORITY_DEFAULT, exchange->cancellable.get(), &received, exchange);
}

}  // namespace

TunnelProxy::TunnelProxy(std::string host, int port)
    : host_(std::move(host)), upstream_(port), service_(GObjectPtr<GSocketService>::adopt(g_socket_service_new())) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address, G_SOCKET_TYPE_STREAM,
                                                G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
    g_object_unref(address);
    if (!ok) {
        std::string why = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("tunnel proxy cannot listen: " + why);
    }
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(&TunnelProxy::incoming), this);
    g_socket_service_start(service_.get());
}

TunnelProxy::~TunnelProxy() {
    // The signal carries a bare `this`, which must not be used once the proxy is gone.
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    // Closed at the sockets: a stream with an operation under way cannot be closed, and the
    // operations end on a later turn, when their callbacks free what is left.
    for (Exchange* exchange : counts_->open) {
        // An exchange still connecting has no upstream yet, so only the cancel reaches that step;
        // hence the null check below.
        g_cancellable_cancel(exchange->cancellable.get());
        for (GSocketConnection* end : {exchange->client.get(), exchange->upstream.get()})
            if (end) g_socket_close(g_socket_connection_get_socket(end), nullptr);
    }
}

std::string TunnelProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

gboolean TunnelProxy::incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<TunnelProxy*>(data);
    auto* exchange = new Exchange();
    // The service drops its own reference after the signal, so the exchange takes one.
    exchange->client = GObjectPtr<GSocketConnection>::retain(connection);
    exchange->host = self->host_;
    exchange->port = self->upstream_;
    exchange->counts = self->counts_;
    self->counts_->open.insert(exchange);
    read(exchange);
    return TRUE;
}

}  // namespace brenlo::testing
