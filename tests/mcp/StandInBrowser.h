#pragma once

// A stand-in for the browser's side of the local agent socket: it listens on a Unix socket,
// reads one framed request per connection (a 4-byte big-endian length and one JSON object) and
// answers with whatever bytes the test chooses. The framing is written out here by hand rather
// than through the wire library, so that a fault in one is not hidden by the same fault in the
// other.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenlo::testing {

class StandInBrowser {
public:
    // The raw bytes to send back for one request (nullptr when its frame was not a JSON object);
    // nothing closes the connection without a reply.
    using Answer = std::function<std::optional<std::string>(const nlohmann::json& request)>;

    // Listens at `socket`, holding "<socket>.lock" as the browser does, so that test processes
    // sharing a socket path take turns.
    StandInBrowser(std::filesystem::path socket, Answer answer);
    ~StandInBrowser();
    StandInBrowser(const StandInBrowser&) = delete;
    StandInBrowser& operator=(const StandInBrowser&) = delete;

    // One reply frame holding `body`, written with sorted keys and "/" unescaped.
    static std::string frame(const nlohmann::json& body);
    // An answer that always replies with `body`.
    static Answer replying(nlohmann::json body);

    const std::filesystem::path& socket() const { return socket_; }
    // Connections accepted so far.
    int connections() const { return connections_; }
    // The requests read so far, in order, and the exact bytes of their bodies.
    std::vector<nlohmann::json> requests() const;
    std::vector<std::string> bodies() const;

private:
    void serve();
    void answer(int connection);

    std::filesystem::path socket_;
    Answer answer_;
    int listener_ = -1;
    int lock_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> requests_;
    std::vector<std::string> bodies_;
    std::thread thread_;
};

}  // namespace brenlo::testing
