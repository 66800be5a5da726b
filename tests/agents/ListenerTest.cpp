/*
 * Drives a listener that answers agent tool calls over a Unix socket, using real connections,
 * forked processes and a stub handler that stands in for the browser's tools. Blocking client code
 * runs on threads from `std::async`, while the test thread turns the main loop through `await` or
 * `runUntil`; a test that blocked its own thread instead would leave the connections unserved.
 * `call` goes through the real client code, and `raw` sends hand-made bytes that this client would
 * not produce. The stub's counter and hold flag tell a test when a call has reached the handler
 * and let it act while that call is suspended.
 */
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Brenlo/agents/Listener.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestHome.h"

extern char** environ;

namespace brenlo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::runUntil;

// The caller's side: counts the calls that reach it and can hold them suspended.
struct StubHandler {
    int calls = 0;
    bool hold = false;
    std::string tag = "first";

    // The returned function keeps a bare pointer to this stub, so the stub must live as long as a
    // listener can still call it or a held call is suspended.
    Listener::Handler handler() {
        return [this](json arguments, std::string name, Peer peer) { return run(std::move(arguments), name, peer); };
    }

    // The parameters are taken by value because the coroutine may suspend: its frame then owns
    // them after the caller's copies are gone.
    Task<json> run(json arguments, std::string name, Peer peer) {
        // Counted before the wait and before the throw, so a held call and a failing call both
        // show up in `calls`.
        ++calls;
        while (hold) co_await sleepFor(5);
        if (name == "browser_close") throw BrenloError("Tab closed.");
        co_return json{{"tool", name}, {"arguments", arguments}, {"peer", peer.wire()}, {"tag", tag}};
    }
};

Request tabsRequest() { return Request{"browser_tabs", json::object(), Peer("agent-1", "Scout")}; }

// Puts the body's length in front as four bytes, highest first: a body of 300 bytes (0x012C)
// starts with 0, 0, 1, 44. The shifts fix the order whatever the byte order of the machine.
std::string frame(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           body;
}

std::string requestFrame(const json& body) { return frame(body.dump()); }

// What one raw connection received before it was closed.
struct Received {
    // Tells a connection that was accepted and closed without a byte from one that was never made;
    // both leave `bytes` empty.
    bool connected = false;
    std::string bytes;
    // The browser ended the connection (not the client's own guard of 20 seconds).
    bool closedByBrowser = false;
};

// Connects, writes `bytes` and reads until the browser closes the connection.
Received exchange(const std::string& path, const std::string& bytes) {
    Received out;
    Descriptor fd = Channel::openSocket();
    const sockaddr_un where = Channel::address(path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&where), Channel::addressLength) != 0) return out;
    out.connected = true;
    timeval guard{20, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    // A send may take only part of the bytes, so the loop goes on from where it stopped. The
    // listener may also close before it has read everything; the loop then ends and whatever was
    // received is still read. Without MSG_NOSIGNAL such a write would raise SIGPIPE and end the
    // test process.
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::send(fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0) out.bytes.append(buffer, n);
    // A result of 0 is an orderly end of the stream. The timeout and socket errors such as a reset
    // give -1 and leave this false.
    out.closedByBrowser = n == 0;
    return out;
}

// A wait of zero only polls. A deferred future would never report ready, so the futures used here
// must be launched with `std::launch::async`.
template <typename T>
bool ready(const std::future<T>& f) {
    return f.wait_for(0s) == std::future_status::ready;
}

// Turns the main loop until the future is ready, then gives its value.
template <typename T>
T await(std::future<T>& f, unsigned timeoutMs = 15000) {
    // The 15 seconds run out before the 20-second guard in `exchange`, so a connection left open
    // is reported here first. The future's destructor still waits for its thread, and for `raw`
    // that guard bounds the wait.
    if (!runUntil([&] { return ready(f); }, timeoutMs)) throw std::runtime_error("the client did not finish");
    return f.get();
}

// One tool call through the real client code on a thread of its own: the reply or the error text.
std::future<json> call(const std::string& path, Request request = tabsRequest()) {
    // Path and request are captured by value because the thread may outlive the caller's
    // temporaries. Only a BrenloError becomes a reply; another exception travels through the
    // future and is thrown again in `await`.
    return std::async(std::launch::async, [path, request] {
        try {
            return Channel::request(request, path);
        } catch (const BrenloError& e) {
            return json{{"thrown", e.message}};
        }
    });
}

std::future<Received> raw(const std::string& path, std::string bytes) {
    return std::async(std::launch::async, [path, bytes] { return exchange(path, bytes); });
}

// Identifies the socket file itself, without following a link; 0 means there is none. An unchanged
// number shows that the file was not removed and bound anew.
ino_t inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The mask drops the file type, so a socket with mode 0140600 gives 0600.
mode_t permissions(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string lockPath(const std::string& path) { return path + std::string(Channel::lockSuffix); }

// Whether this process could take the listener's lock now.
bool lockIsFree(const std::string& path) {
    // Opened without O_CREAT, so a missing lock file counts as not free. An flock belongs to the
    // open file description, so this fresh open conflicts with a lock held elsewhere in the same
    // process too.
    Descriptor fd(::open(lockPath(path).c_str(), O_RDWR | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

class ListenerTest : public ::testing::Test {
protected:
    std::string path = Channel::path(Channel::Environment::current(), true);
    StubHandler stub;
};

TEST_F(ListenerTest, ServesOneCallPerConnectionOnAPrivateSocket) {
    Listener listener;
    listener.start(stub.handler());
    ASSERT_TRUE(listener.serving());
    EXPECT_EQ(permissions(path), 0600u);
    EXPECT_EQ(permissions(lockPath(path)), 0600u);

    // The exclamation mark in the peer's name does not survive the trip: the handler sees "Scout".
    auto open = call(path, Request{"browser_open", {{"url", "https://example.com/a"}}, Peer("agent-1", "Scout!")});
    EXPECT_EQ(await(open), (json{{"tool", "browser_open"},
                                 {"arguments", {{"url", "https://example.com/a"}}},
                                 {"peer", {{"id", "agent-1"}, {"name", "Scout"}}},
                                 {"tag", "first"}}));

    // The handler's error comes back as {"error": message}, which the client throws.
    auto close = call(path, Request{"browser_close", {{"tab", "T1"}}, Peer("agent-1", "Scout")});
    EXPECT_EQ(await(close), (json{{"thrown", "Tab closed."}}));
    EXPECT_EQ(stub.calls, 2);
}

TEST_F(ListenerTest, StartingTwiceBindsOnceAndStoppingTwiceIsHarmless) {
    Listener listener;
    listener.start(stub.handler());
    const ino_t bound = inode(path);
    // Without this check, two failed lookups would compare as 0 == 0 below and pass.
    ASSERT_NE(bound, 0u);

    StubHandler second;
    second.tag = "second";
    listener.start(second.handler());
    EXPECT_EQ(inode(path), bound);
    // The tag shows which handler answered: a second start on a running listener keeps the first
    // one.
    auto reply = call(path);
    EXPECT_EQ(await(reply).value("tag", ""), "first");

    listener.stop();
    listener.stop();
    EXPECT_FALSE(listener.serving());
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    // The lock file outlives the stop. If it were removed, one process could hold a lock on the
    // deleted file while another locked a new file of the same name.
    EXPECT_TRUE(fs::exists(lockPath(path)));
    EXPECT_TRUE(lockIsFree(path));
    auto refused = call(path);
    EXPECT_EQ(await(refused), (json{{"thrown", Channel::accessOffMessage}}));

    listener.start(second.handler());
    auto again = call(path);
    EXPECT_EQ(await(again).value("tag", ""), "second");
}

TEST_F(ListenerTest, ReplacesTheSocketACrashLeftBehind) {
    {
        // Closing a bound Unix socket does not remove its file, so the end of this block leaves a
        // socket file that nobody listens on, as a crash would.
        Descriptor stale = Channel::openSocket();
        const sockaddr_un where = Channel::address(path);
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&where), Channel::addressLength), 0);
    }
    ASSERT_TRUE(fs::is_socket(path));

    Listener listener;
    listener.start(stub.handler());
    auto reply = call(path);
    EXPECT_EQ(await(reply).value("tool", ""), "browser_tabs");
}

TEST_F(ListenerTest, AnotherProcessIsRefusedAndLeavesTheSocketAlone) {
    Listener listener;
    listener.start(stub.handler());
    const ino_t bound = inode(path);

    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has a copy of the parent's `listener`, so it must leave through `_exit`: a normal
    // return would run destructors and the rest of the test run a second time.
    if (child == 0) {
        std::string message = "started";
        try {
            // Declared inside the try block, so a refused start also destroys it before the
            // message is sent. The parent's inode check therefore covers its destructor as well.
            Listener second;
            second.start([](json, std::string, Peer) -> Task<json> { co_return json::object(); });
        } catch (const BrenloError& e) {
            message = e.message;
        }
        ssize_t written = ::write(pipe[1], message.data(), message.size());
        ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string message;
    char buffer[256];
    // Reading ends only when no write end of the pipe is open, which is why the parent closes its
    // own copy first.
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    EXPECT_EQ(message, Listener::anotherInstanceMessage);
    EXPECT_EQ(inode(path), bound);
    auto reply = call(path);
    EXPECT_EQ(await(reply).value("tool", ""), "browser_tabs");
}

TEST_F(ListenerTest, RefusesToStartWhereItCannotServe) {
    const fs::path root = testing::TestHome::current().root();
    // With the 100-byte folder name and "/brenlo.sock", the path is over the 108 bytes that Linux
    // gives a socket address. The folder is created so that only the length can be at fault.
    const fs::path deep = root / std::string(100, 'd');
    fs::create_directories(deep);
    // Creates a directory under the very name the socket would need.
    fs::create_directories(root / "taken" / "brenlo.sock");
    struct Case {
        const char* label;
        std::string path;
        std::string message;
    } cases[] = {
        {"no socket path", "", Listener::anotherInstanceMessage},
        {"missing directory", (root / "missing" / "brenlo.sock").string(), Listener::anotherInstanceMessage},
        {"path too long", (deep / "brenlo.sock").string(), Channel::pathUnavailableMessage},
        {"a folder in the way", (root / "taken" / "brenlo.sock").string(), Listener::startFailedMessage},
    };
    for (const auto& c : cases) {
        Listener listener(c.path);
        try {
            listener.start(stub.handler());
            ADD_FAILURE() << c.label << ": started";
        } catch (const BrenloError& e) {
            EXPECT_EQ(e.message, c.message) << c.label;
        }
        EXPECT_FALSE(listener.serving()) << c.label;
        // Some cases fail before a lock file exists; where there is one, the failed start must
        // have let go of it.
        if (fs::exists(lockPath(c.path))) {
            EXPECT_TRUE(lockIsFree(c.path)) << c.label;
        }
    }
}

TEST_F(ListenerTest, TheNinthConnectionInFlightIsClosedAtOnce) {
    Listener listener;
    listener.start(stub.handler());
    stub.hold = true;
    std::vector<std::future<json>> held;
    // The futures must be kept: the destructor of one from `std::async` waits for its thread,
    // which could not finish while the handler is held.
    for (int i = 0; i < Listener::connectionLimit; ++i) held.push_back(call(path));
    // Each slot must be taken by a call already inside the handler before the next connection is
    // tried; otherwise that one could win a slot.
    ASSERT_TRUE(runUntil([&] { return stub.calls == Listener::connectionLimit; }));

    // A complete, valid request: only the limit can keep it from the handler.
    auto ninth = raw(path, requestFrame(tabsRequest().wire()));
    Received closed = await(ninth);
    EXPECT_TRUE(closed.connected);
    EXPECT_EQ(closed.bytes, "");
    EXPECT_EQ(stub.calls, Listener::connectionLimit);

    stub.hold = false;
    // An error reply has no "tool" key, so `value` would give an empty string and the comparison
    // would fail.
    for (auto& reply : held) EXPECT_EQ(await(reply).value("tool", ""), "browser_tabs");
    // Every slot came back.
    std::vector<std::future<json>> more;
    for (int i = 0; i < Listener::connectionLimit; ++i) more.push_back(call(path));
    for (auto& reply : more) EXPECT_EQ(await(reply).value("tool", ""), "browser_tabs");
}

TEST_F(ListenerTest, ASilentClientIsClosedAfterTheReadDeadline) {
    Listener listener;
    listener.start(stub.handler());
    const auto began = std::chrono::steady_clock::now();
    // With no bytes to send, `exchange` goes straight to reading and the listener waits for a
    // header that never comes.
    auto silent = raw(path, "");
    Received closed = await(silent);
    EXPECT_TRUE(closed.connected);
    EXPECT_EQ(closed.bytes, "");
    EXPECT_TRUE(closed.closedByBrowser);
    // The deadline is three seconds: not before, and long before the client would give up.
    auto waited = std::chrono::steady_clock::now() - began;
    // The bound leaves half a second of slack below the deadline for timer inaccuracy.
    EXPECT_GE(waited, 2500ms);
    EXPECT_LT(waited, 10s);
    EXPECT_EQ(stub.calls, 0);
}

TEST_F(ListenerTest, RequestsThatFailTheChecksNeverReachTheHandler) {
    Listener listener;
    listener.start(stub.handler());
    // A valid peer, shared by the cases that test something else, so that the peer is not what
    // gets them refused.
    const json peer = Peer("agent-1", "Scout").wire();
    struct Case {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"unknown tool", requestFrame({{"name", "browser_teleport"}, {"arguments", json::object()}, {"peer", peer}})},
        {"no peer", requestFrame({{"name", "browser_tabs"}, {"arguments", json::object()}})},
        {"peer id of 65 bytes", requestFrame({{"name", "browser_tabs"},
                                              {"arguments", json::object()},
                                              {"peer", {{"id", std::string(65, 'a')}, {"name", "Scout"}}}})},
        {"arguments not an object",
         requestFrame({{"name", "browser_tabs"}, {"arguments", json::array()}, {"peer", peer}})},
        {"name not a string", requestFrame({{"name", 7}, {"arguments", json::object()}, {"peer", peer}})},
        {"failed validation", requestFrame({{"name", "browser_open"}, {"arguments", json::object()}, {"peer", peer}})},
        {"array body", frame("[1,2]")},
        {"not JSON", frame("{\"name\":")},
        {"oversized header", frame(std::string(Channel::requestLimit + 1, ' '))},
        // Shapes that would take the whole browser down if any step copied them level by level.
        {"nested arrays", frame(std::string(127'000, '[') + std::string(127'000, ']'))},
        {"nested arguments", frame(R"({"name":"browser_open","arguments":{"url":)" + std::string(120'000, '[') +
                                   std::string(120'000, ']') + "}," + R"("peer":)" + peer.dump() + "}")},
    };
    // One after another, so that no connection is closed only for want of a free slot.
    for (const auto& c : cases) {
        auto reply = raw(path, c.bytes);
        Received closed = await(reply);
        EXPECT_TRUE(closed.connected) << c.label;
        // A refused request gets no error text, just a closed connection, unlike a handler's own
        // error.
        EXPECT_EQ(closed.bytes, "") << c.label;
    }
    EXPECT_EQ(stub.calls, 0);
    // The listener still serves.
    auto reply = call(path);
    EXPECT_EQ(await(reply).value("tool", ""), "browser_tabs");
}

TEST_F(ListenerTest, AStopWhileTheHandlerIsSuspendedAnswersTheAccessError) {
    struct Case {
        const char* label;
        // Takes the owning pointer by reference so that a case can destroy the listener. The
        // lambdas capture nothing, which lets them convert to this plain function pointer.
        void (*after)(std::unique_ptr<Listener>&, StubHandler&);
    } cases[] = {
        {"stopped", [](auto& l, auto&) { l->stop(); }},
        {"stopped and started again",
         [](auto& l, auto& stub) {
             l->stop();
             l->start(stub.handler());
         }},
        {"listener gone", [](auto& l, auto&) { l.reset(); }},
    };
    for (const auto& c : cases) {
        // Declared before the listener and so destroyed after it, since the handler function
        // points back to this stub.
        StubHandler handler;
        auto listener = std::make_unique<Listener>();
        listener->start(handler.handler());
        handler.hold = true;
        auto reply = call(path);
        ASSERT_TRUE(runUntil([&] { return handler.calls == 1; })) << c.label;
        c.after(listener, handler);
        // Released only after the stop, so the handler completes normally and its result must
        // still be withheld. In the restarted case the listener is serving again, yet the old call
        // must not get its answer through.
        handler.hold = false;
        EXPECT_EQ(await(reply), (json{{"thrown", Channel::accessOffMessage}})) << c.label;
    }
}

TEST_F(ListenerTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Listener listener;
    listener.start(stub.handler());
    // Request and address are built before the fork, so the child needs little more than system
    // calls.
    const std::string request = requestFrame(tabsRequest().wire());
    const sockaddr_un where = Channel::address(path);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The kernel records the effective user at connect; the file-system user stays root so
        // that the private folder and socket file let the connection through to the check.
        if (::seteuid(65534) != 0) ::_exit(10);
        ::setfsuid(0);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), Channel::addressLength) != 0) ::_exit(11);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ::_exit(12);
        }
        char byte;
        ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 13);
    }
    int status = -1;
    // Polls with WNOHANG because the listener needs the main loop to deal with the child's
    // connection; a blocking wait would leave both processes waiting for each other.
    ASSERT_TRUE(runUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 15000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 seteuid, 11 connect, 12 send, 13 got a reply";
    EXPECT_EQ(stub.calls, 0);
}

TEST_F(ListenerTest, AChildProcessDoesNotKeepTheLock) {
    Listener listener;
    listener.start(stub.handler());
    pid_t child = 0;
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleepPath, seconds, nullptr};
    // A spawned program inherits each descriptor not marked close-on-exec, and an flock lasts
    // while any copy of its descriptor is open. An inherited copy would thus hold the lock for as
    // long as the child sleeps.
    ASSERT_EQ(::posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);

    // The child is still asleep here, so the lock can be free only if the child has no copy of it.
    listener.stop();
    EXPECT_TRUE(lockIsFree(path));
    listener.start(stub.handler());
    EXPECT_TRUE(listener.serving());

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace brenlo
