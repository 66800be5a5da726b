/*
 * Works out which directory the local socket lives in and carries one JSON object each way over it
 * as a length-prefixed frame. On the client, request() finds the path, connects, checks the peer
 * and exchanges both frames; on the serving side readRequest() and writeReply() do their halves on
 * a descriptor that is already accepted. Both sides share prepare(), send() and receive(), so the
 * framing and the user check cannot drift apart. A transfer without a deadline is bounded only by
 * the time-outs prepare() sets, so prepare() has to run before it.
 */
#include "agentwire/Channel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agentwire/BoundedJSON.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Tool.h"

namespace brenlo::Channel {

using nlohmann::json;

namespace {

constexpr const char* topLevelNotStructured = "Invalid JSON: the top level is neither an object nor an array.";

// --- where the socket lives ------------------------------------------------------------------

bool privateDirectory(const std::string& dir, uid_t user, bool followLinks) {
    struct stat st {};
    int rc = followLinks ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st);
    // With lstat a symbolic link is reported as a link and so fails S_ISDIR. The mask demands that
    // group and others have no bits at all: 0700 passes, 0750 leaves 0050 and fails.
    return rc == 0 && S_ISDIR(st.st_mode) && st.st_uid == user && (st.st_mode & 0077) == 0;
}

bool exists(const std::string& dir) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0;
}

// --- values JSON can carry -------------------------------------------------------------------

// Walks the value with a list of its own rather than by recursion, so that no value, however
// deep, can run this thread out of stack. A value nested deeper than the receiving side parses
// cannot be carried either.
bool carriable(const json& value) {
    // The number beside a value counts the containers around it. The pointers stay valid because
    // the value is not changed during the walk.
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [next, depth] = pending.back();
        pending.pop_back();
        switch (next->type()) {
            case json::value_t::number_float:
                // The library would write NaN or infinity as null, changing the value without an
                // error.
                if (!std::isfinite(next->get<double>())) return false;
                break;
            case json::value_t::binary:
            case json::value_t::discarded: return false;
            case json::value_t::array:
            case json::value_t::object:
                // The outermost container sits at 0 and counts as level 1, so the 64th nested one
                // passes and the 65th, found at depth 64, is refused. This matches what
                // withinDepth() accepts on the receiving side.
                if (depth + 1 > BoundedJSON::depthLimit) return false;
                for (const auto& element : *next) pending.emplace_back(&element, depth + 1);
                break;
            default: break;
        }
    }
    return true;
}

// --- reading and writing within a time-out or a deadline ---------------------------------------

// Waits until `fd` is ready for `events` or the deadline passes; false when it passed.
bool waitReady(int fd, short events, Deadline deadline) {
    for (;;) {
        // Worked out afresh on every round, so interruptions by signals do not stretch the wait.
        // Rounding up matters at the end: 0.4 ms left becomes a 1 ms poll, where rounding down
        // would give 0 and report the deadline as passed too early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
        // An error or hang-up on the descriptor also counts as ready; the recv or send that
        // follows then reports what happened.
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

void readBytes(int fd, char* into, std::size_t count, const std::optional<Deadline>& deadline) {
    std::size_t done = 0;
    while (done < count) {
        if (deadline && !waitReady(fd, POLLIN, *deadline)) throw BrenloError(closedMessage);
        // Under a deadline the call must not block, because a blocking recv could wait for the
        // socket's own time-out and overrun the deadline.
        ssize_t n = ::recv(fd, into + done, count - done, deadline ? MSG_DONTWAIT : 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // With a deadline, a wake-up without data only means waiting again.
        if (n < 0 && deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // End of stream (0 bytes) lands here too, even halfway through a frame. Without a deadline
        // so does EAGAIN, which is how an expired SO_RCVTIMEO shows itself.
        throw BrenloError(closedMessage);
    }
}

void writeBytes(int fd, const char* from, std::size_t count, const std::optional<Deadline>& deadline) {
    std::size_t done = 0;
    while (done < count) {
        if (deadline && !waitReady(fd, POLLOUT, *deadline)) throw BrenloError(sendFailedMessage);
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would
        // end the process. MSG_DONTWAIT lets send take just the part that fits, and the loop goes
        // back to waiting with the rest.
        ssize_t n = ::send(fd, from + done, count - done, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        throw BrenloError(sendFailedMessage);
    }
}

void setTimeout(int fd, int option, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

Environment Environment::current() {
    Environment e;
    // A variable that is set but empty is kept as an empty string; choose() then passes over it
    // because it does not start with a slash.
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) e.runtimeDirectory = dir;
    e.user = ::geteuid();
    return e;
}

namespace {

// The one place the rule picks, before anything there is checked.
struct Choice {
    std::string directory;
    bool followLinks = true;
    bool temporary = false;  // the /tmp fallback, which the browser creates
};

// Picks by form and existence only, and the first match is final: an absolute runtime directory is
// chosen even when it is missing or fails the later checks, with no move to the next candidate.
// For user 1000 without that variable the result is /run/user/1000 if it exists, else
// /tmp/brenlo-1000.
Choice choose(const Environment& environment) {
    const std::string user = std::to_string(environment.user);
    if (environment.runtimeDirectory && environment.runtimeDirectory->starts_with('/')) {
        return {*environment.runtimeDirectory};
    }
    if (std::string dir = environment.runUserRoot + "/" + user; exists(dir)) return {dir};
    // A shared, world-writable parent: refuse links, and let mkdir fail on anything already there
    // so that the checks see what really exists.
    return {environment.temporaryRoot + "/brenlo-" + user, false, true};
}

}  // namespace

std::string directory(const Environment& environment, bool create) {
    const Choice choice = choose(environment);
    if (create && choice.temporary) ::mkdir(choice.directory.c_str(), 0700);
    return privateDirectory(choice.directory, environment.user, choice.followLinks) ? choice.directory : std::string();
}

Place place(const Environment& environment) {
    const Choice choice = choose(environment);
    struct stat st {};
    int rc = choice.followLinks ? ::stat(choice.directory.c_str(), &st) : ::lstat(choice.directory.c_str(), &st);
    // errno has to be read before privateDirectory() makes another system call. Other failures,
    // such as a parent that may not be searched, go on to the check below, which fails as well and
    // gives unsafe.
    if (rc != 0 && errno == ENOENT) return Place::missing;
    return privateDirectory(choice.directory, environment.user, choice.followLinks) ? Place::usable : Place::unsafe;
}

namespace {

std::string socketIn(std::string dir) {
    if (!dir.ends_with('/')) dir += '/';
    return dir + std::string(socketName);
}

}  // namespace

std::string path(const Environment& environment, bool create) {
    std::string dir = directory(environment, create);
    // An empty directory must stay empty here, since socketIn() would turn it into a socket path
    // in the root directory.
    return dir.empty() ? std::string() : socketIn(std::move(dir));
}

sockaddr_un address(std::string_view path) {
    sockaddr_un a{};
    // The structure starts zeroed and at most pathLimit bytes are copied, so a terminating NUL
    // remains. A NUL within the path would cut the name short, and on Linux a leading one would
    // select the abstract namespace instead of a file.
    if (path.empty() || path.size() > pathLimit || path.find('\0') != std::string_view::npos) {
        throw BrenloError(pathUnavailableMessage);
    }
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    return a;
}

Descriptor openSocket() {
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw BrenloError(createFailedMessage);
    return fd;
}

void prepare(int fd, int seconds) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, not the peer's messages, so the check can come before
    // the first byte is exchanged.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != ::geteuid()) {
        throw BrenloError(refusedMessage);
    }
    // Accepted descriptors may come from a plain accept(); no child process may inherit one.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    setTimeout(fd, SO_SNDTIMEO, seconds);
    setTimeout(fd, SO_RCVTIMEO, seconds);
}

std::string encode(const json& value) {
    // The walk has to come before dump(), which recurses once per level and would meet an overly
    // deep value on this thread's stack.
    if ((!value.is_object() && !value.is_array()) || !carriable(value)) throw BrenloError(invalidValueMessage);
    try {
        return value.dump();
    } catch (const json::exception& e) {
        throw BrenloError(e.what());
    }
}

json parse(std::string_view text) {
    json value = BoundedJSON::parse(text);
    if (!value.is_object() && !value.is_array()) throw BrenloError(topLevelNotStructured);
    return value;
}

void send(int fd, const json& object, std::optional<Deadline> deadline) {
    // encode() also takes arrays, but a frame carries an object and receive() refuses anything
    // else.
    if (!object.is_object()) throw BrenloError(invalidValueMessage);
    std::string body = encode(object);
    // The length prefix has 32 bits; a larger size would wrap and announce the wrong body length.
    if (body.size() > UINT32_MAX) throw BrenloError(sendFailedMessage);
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(4 + body.size());
    // The highest byte goes first: a body of 300 bytes is announced as 00 01 2C after a leading
    // 00.
    frame += static_cast<char>((n >> 24) & 0xFF);
    frame += static_cast<char>((n >> 16) & 0xFF);
    frame += static_cast<char>((n >> 8) & 0xFF);
    frame += static_cast<char>(n & 0xFF);
    frame += body;
    writeBytes(fd, frame.data(), frame.size(), deadline);
}

json receive(int fd, std::size_t limit, std::optional<Deadline> deadline) {
    unsigned char header[4];
    readBytes(fd, reinterpret_cast<char*>(header), sizeof header, deadline);
    // Widening to unsigned before shifting matters: a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                            (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // Checked before the body is allocated, so the header alone cannot demand up to 4 GB of
    // memory.
    if (n == 0 || n > limit) throw BrenloError(invalidSizeMessage);
    std::string body(n, '\0');
    readBytes(fd, body.data(), body.size(), deadline);
    json value = parse(body);
    if (!value.is_object()) throw BrenloError(notObjectMessage);
    return value;
}

Request readRequest(int fd, std::chrono::milliseconds within) {
    // The clock starts before the set-up, and header and body share the one deadline: if the
    // header takes 2 of 3 seconds, the body has 1 left.
    const Deadline deadline = std::chrono::steady_clock::now() + within;
    prepare(fd, static_cast<int>(browserTimeout.count()));
    Request request = Request::fromWire(receive(fd, requestLimit, deadline));
    Tool::validate(request.name, request.arguments);
    request.arguments = Tool::normalized(request.name, std::move(request.arguments));
    return request;
}

void writeReply(int fd, const json& reply, std::chrono::milliseconds within) {
    send(fd, reply, std::chrono::steady_clock::now() + within);
}

// The qualification is needed because the parameter named request hides the functions of that
// name.
json request(const Request& request) { return Channel::request(request, Environment::current()); }

json request(const Request& request, const Environment& environment) {
    std::string socketPath = path(environment);
    // Nothing there yet means no browser has served here since the machine started: the way out
    // is to turn access on, unless the socket could never fit there anyway.
    if (socketPath.empty() && place(environment) == Place::missing &&
        socketIn(choose(environment).directory).size() <= pathLimit) {
        throw BrenloError(accessOffMessage);
    }
    // A directory that exists but fails the checks leaves the path empty, and address() then
    // reports it as unavailable.
    return Channel::request(request, socketPath);
}

json request(const Request& request, const std::string& socketPath) {
    Descriptor fd = openSocket();
    // From here on a throw closes the socket through the destructor of fd.
    const sockaddr_un where = address(socketPath);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&where), addressLength) != 0) {
        throw BrenloError(accessOffMessage);
    }
    const bool capture = request.name == "browser_screenshot" || request.name == "browser_capture";
    prepare(fd.get(), capture ? captureSeconds : clientSeconds);
    send(fd.get(), request.wire());
    json reply = receive(fd.get(), replyLimit);
    fd.reset();
    // Only a string counts as a failure. A reply whose "error" is null or an object is returned to
    // the caller like any other.
    if (auto error = reply.find("error"); error != reply.end() && error->is_string()) {
        throw BrenloError(error->get<std::string>());
    }
    return reply;
}

}  // namespace brenlo::Channel
