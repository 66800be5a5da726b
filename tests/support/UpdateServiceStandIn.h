#pragma once

// A stand-in for the maker's update service: HTTPS on 127.0.0.1 (a port of its own) with a
// certificate from a test authority, speaking the service's wire format on its four paths. It
// counts the requests per path and keeps the query texts of those it answers. The updater
// reaches it only through the service's test constructor (its base address and its trust).

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brenlo/updates/StoreService.h"
#include "tests/support/TestAuthority.h"
#include "tests/support/TestServer.h"

namespace brenlo::testing {

class UpdateServiceStandIn {
public:
    static constexpr const char* feedPath = "/api/update.php";
    static constexpr const char* downloadPath = "/download.php";
    static constexpr const char* digestPath = "/sha256.php";
    static constexpr const char* patchPath = "/patch-download.php";

    UpdateServiceStandIn();
    ~UpdateServiceStandIn();
    UpdateServiceStandIn(const UpdateServiceStandIn&) = delete;
    UpdateServiceStandIn& operator=(const UpdateServiceStandIn&) = delete;

    // "https://127.0.0.1:PORT/".
    std::string base() const;
    // The updater's view of this service: its base, the test authority as the only trust.
    StoreService service(std::chrono::milliseconds limit = StoreService::wholeResourceLimit) const;
    const TestAuthority& authority() const { return authority_; }
    TestServer& server() { return server_; }

    // Replies as the real service writes them. `release` describes a published archive with the
    // given id; `feed` answers `installed`, offering `latest` when given.
    nlohmann::json release(const std::string& version, int id, std::int64_t size, const std::string& sha256) const;
    nlohmann::json patch(const std::string& sourceVersion, const nlohmann::json& release, int id, std::int64_t size,
                         const std::string& sha256, const std::string& sourceSha256) const;
    static nlohmann::json feed(const std::string& installed,
                               const std::optional<nlohmann::json>& latest = std::nullopt);

    // How a body goes out: framed by Content-Length (the real length, or `declaredLength`) or
    // chunked; all at once, or `chunk` bytes every `intervalMs`; and, with `stallAfter`, held
    // open without another byte once that many are sent.
    struct Body {
        enum class Framing { contentLength, chunked };
        std::string bytes;
        Framing framing = Framing::contentLength;
        std::optional<std::uint64_t> declaredLength;
        std::size_t chunk = 0;
        unsigned intervalMs = 0;
        std::optional<std::size_t> stallAfter;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // Answers every request to `path` with `status` and `body`.
    void serve(const std::string& path, Body body, int status = 200);
    void serve(const std::string& path, std::string bytes, int status = 200);
    // Serves `reply` at the feed path.
    void serveFeed(const nlohmann::json& reply);
    // Answers `path` with a redirect to `target`, an address on this service.
    void redirect(const std::string& path, int status, const std::string& target);

    int hits(const std::string& path) const { return server_.hits(path); }
    // The query texts of the requests to `path`, in order.
    const std::vector<std::string>& queries(const std::string& path);
    // How many responses sent in pieces lost their connection before their last byte.
    int abandoned() const { return abandoned_; }

private:
    struct Sending;
    void start(SoupServerMessage* message, const Body& body, int status);
    static gboolean sendNext(gpointer sending);

    TestAuthority authority_;
    TestServer server_;
    std::map<std::string, std::vector<std::string>> queries_;
    std::list<Sending*> sending_;
    int abandoned_ = 0;
};

}  // namespace brenlo::testing
