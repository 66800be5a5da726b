#pragma once

// A web server on 127.0.0.1 (a port of its own) inside the test process, serving fixture pages.
// It runs on the main context, so pages are served while the test turns the main loop.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <libsoup/soup.h>

namespace brenlo::testing {

class TestServer {
public:
    struct Response {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    using Handler = std::function<void(SoupServerMessage*)>;

    // Speaks HTTPS with `certificate` (which holds its private key) when one is given.
    explicit TestServer(GTlsCertificate* certificate = nullptr);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" (or "https://…") followed by `path` (which starts with "/").
    std::string url(const std::string& path = "/") const;

    // Serves `body` at `path`.
    void page(const std::string& path, std::string body, std::string contentType = "text/html; charset=utf-8");
    void respond(const std::string& path, Response response);
    // Full control: the handler may also pause the message (`soup_server_message_pause`).
    void handle(const std::string& path, Handler handler);

    // A loopback port nothing listens on: connections to it are refused.
    static int refusedPort();

    // How many requests reached `path` so far.
    int hits(const std::string& path) const;

private:
    static void dispatch(SoupServer*, SoupServerMessage*, const char* path, GHashTable*, gpointer self);

    SoupServer* server_ = nullptr;
    int port_ = 0;
    bool https_ = false;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, int> hits_;
};

}  // namespace brenlo::testing
