/*
 * Plays the answering end of a Unix socket for tests. The constructor takes a lock file, binds,
 * listens and starts one thread, which accepts connections in turn, reads a single length-prefixed
 * JSON request from each, records it and sends back what the supplied callback returns. The
 * records are shared with the test's thread under a mutex, while the connection count is atomic. A
 * pipe wakes the thread for shutdown, and the destructor joins it before closing the descriptors
 * it polls.
 */
#include "tests/mcp/StandInBrowser.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace brenlo::testing {

namespace {

constexpr int ioTimeoutMs = 10000;

[[noreturn]] void fault(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Loops because a stream socket may deliver a frame in pieces: after 1 of 4 header bytes, the next
// read asks for 3. The timeout covers each wait, not the whole frame.
bool readExactly(int fd, char* out, std::size_t count) {
    while (count > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ioTimeoutMs) <= 0) return false;
        ssize_t n = ::read(fd, out, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// A peer that hangs up early just ends the sending. MSG_NOSIGNAL keeps that from raising SIGPIPE,
// which by default would end the test process.
void writeFully(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

StandInBrowser::StandInBrowser(std::filesystem::path socket, Answer answer)
    : socket_(std::move(socket)), answer_(std::move(answer)) {
    auto dir = socket_.parent_path();
    if (!std::filesystem::exists(dir)) {
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
    }
    std::string lockPath = socket_.string() + ".lock";
    lock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0) fault("open " + lockPath);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Trying without blocking lets the wait give up after 60 seconds. The old socket file is
    // removed only once the lock is held, so a current holder of the path keeps its socket.
    while (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() > deadline) fault("lock " + lockPath);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::unlink(socket_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) fault("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket_.string();
    // sun_path must also hold the terminating zero, so a path exactly as long as the array is
    // already too long.
    if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) fault("bind " + path);
    if (::listen(listener_, 8) != 0) fault("listen");
    if (::pipe2(wake_, O_CLOEXEC) != 0) fault("pipe");
    // Started last, because serve() uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

StandInBrowser::~StandInBrowser() {
    char stop = 0;
    [[maybe_unused]] auto n = ::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listener_);
    ::unlink(socket_.c_str());
    ::close(lock_);
}

std::string StandInBrowser::frame(const nlohmann::json& body) {
    std::string text = body.dump();
    // The length goes out highest byte first: a body of 300 bytes gets the header 0, 0, 1, 44.
    auto n = static_cast<uint32_t>(text.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
    return out + text;
}

StandInBrowser::Answer StandInBrowser::replying(nlohmann::json body) {
    return [reply = frame(body)](const nlohmann::json&) { return reply; };
}

std::vector<nlohmann::json> StandInBrowser::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> StandInBrowser::bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
}

void StandInBrowser::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listener, so a stop wins over connections still waiting.
        if (fds[1].revents) return;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++connections_;
        answer(connection);
        ::close(connection);
    }
}

void StandInBrowser::answer(int connection) {
    unsigned char header[4];
    if (!readExactly(connection, reinterpret_cast<char*>(header), 4)) return;
    uint32_t size = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | header[3];
    std::string body(size, '\0');
    if (size > 256000 || !readExactly(connection, body.data(), size)) return;
    // With exceptions off, malformed text gives a discarded value. It is recorded as null, so
    // requests_ and bodies_ keep matching indexes.
    nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object()) request = nullptr;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        bodies_.push_back(body);
    }
    // Runs outside the mutex, so the callback may itself call requests() or bodies() without a
    // deadlock.
    if (auto reply = answer_(request)) writeFully(connection, *reply);
}

}  // namespace brenlo::testing
