/*
 * Binds a libsoup server to a loopback port and answers from a table keyed by exact path.
 * Registration follows one route: `page` builds a `Response`, `respond` wraps it in a handler, and
 * `handle` stores that handler, replacing an earlier one for the same path. A request enters
 * through `dispatch`, which counts it and then runs the stored handler or answers 404. The tables
 * have no lock, so registering and serving belong on one thread.
 */
#include "tests/support/TestServer.h"

#include <stdexcept>

namespace brenlo::testing {

TestServer::TestServer(GTlsCertificate* certificate) : https_(certificate != nullptr) {
    server_ = soup_server_new("tls-certificate", certificate, nullptr);
    // The null path makes `dispatch` the handler for every path, so unknown paths reach it and are
    // counted too.
    soup_server_add_handler(server_, nullptr, &TestServer::dispatch, this, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the kernel pick a free port; the number is read back from the server's URI
    // below.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    gboolean ok =
        soup_server_listen(server_, address, https_ ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions(0), &error);
    g_object_unref(address);
    if (!ok) {
        std::string why = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("test server cannot listen: " + why);
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

TestServer::~TestServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

std::string TestServer::url(const std::string& path) const {
    return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void TestServer::page(const std::string& path, std::string body, std::string contentType) {
    respond(path, Response{200, std::move(contentType), std::move(body), {}});
}

void TestServer::respond(const std::string& path, Response response) {
    // The lambda owns a copy of the response, so the path can be requested repeatedly. The body is
    // copied again into the message because a later `handle` may replace this lambda while a
    // response is still going out.
    handle(path, [response](SoupServerMessage* msg) {
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        for (const auto& [name, value] : response.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        soup_server_message_set_status(msg, response.status, nullptr);
        soup_server_message_set_response(msg, response.contentType.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                         response.body.size());
    });
}

void TestServer::handle(const std::string& path, Handler handler) { handlers_[path] = std::move(handler); }

int TestServer::refusedPort() {
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
    g_socket_bind(socket, any, TRUE, nullptr);
    // The kernel's choice is known only after the bind, and must be read before the socket closes.
    GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
    int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(loopback);
    // Bound but never listening, and closed again: nothing answers on the port.
    g_socket_close(socket, nullptr);
    g_object_unref(socket);
    return port;
}

int TestServer::hits(const std::string& path) const {
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

void TestServer::dispatch(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    self->hits_[path]++;
    auto it = self->handlers_.find(path);
    if (it == self->handlers_.end()) {
        static const char notFound[] = "<html><head><title>Not Found</title></head><body>Not Found</body></html>";
        soup_server_message_set_status(msg, 404, nullptr);
        // `sizeof` counts the closing null byte, hence the minus one.
        soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, notFound, sizeof notFound - 1);
        return;
    }
    it->second(msg);
}

}  // namespace brenlo::testing
