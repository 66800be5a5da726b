/*
 * Tests the channel that carries one JSON request and its reply over a Unix socket, from raw
 * frames up to a client's whole call. A frame is a four-byte length, highest byte first, and then
 * a JSON object of that many bytes. Frame tests write bytes into one end of a socket pair and read
 * them at the other, path tests build directories under the test home, and client tests talk to a
 * one-shot server thread. Failures are mostly compared by their message. Where a write could fill
 * the socket buffer, it runs on its own thread, which must be joined before the sockets go.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agentwire/BoundedJSON.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"
#include "tests/support/TestHome.h"

namespace brenlo {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Two connected ends. Resetting one closes it, which is how a test shows the other end a peer that
// has gone.
struct Pair {
    Descriptor near, far;
};

Pair socketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    return {Descriptor(fds[0]), Descriptor(fds[1])};
}

// A send may take only part of the bytes, so it is repeated from where it stopped. An error just
// ends the writing without a signal, and the test judges what the reader reports.
void writeRaw(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Each cast keeps the lowest eight bits: 258 is 0x00000102 and gives the bytes 0, 0, 1, 2. The
// brace list makes a string of four characters even when some of them are zero.
std::string header(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// Every byte the peer wrote, until it closes.
std::string readAll(int fd) {
    // The writing end must be closed sooner or later, as recv blocks on a socket that is open but
    // silent.
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Gives "" for an accepted frame and the message for a refused one. An exception of another type
// is not caught and fails the test.
std::string receiveFailure(int fd, std::size_t limit = Channel::requestLimit) {
    try {
        Channel::receive(fd, limit);
        return "";
    } catch (const BrenloError& e) {
        return e.message;
    }
}

// --- frames ------------------------------------------------------------------------------------

TEST(ChannelTest, WritesSortedKeysUnescapedSlashesAndTheExactByteCount) {
    Pair pair = socketPair();
    Channel::send(pair.near.get(), {{"b", "https://example.com/a"}, {"a", "\xC3\xA9t\xC3\xA9"}});
    pair.near.reset();
    // Each é takes two bytes in UTF-8, so the header has to say 41, the bytes, and not 39, the
    // characters. The keys went in as b, a and must come out as a, b.
    const std::string body = "{\"a\":\"\xC3\xA9t\xC3\xA9\",\"b\":\"https://example.com/a\"}";
    EXPECT_EQ(readAll(pair.far.get()), header(static_cast<std::uint32_t>(body.size())) + body);
}

TEST(ChannelTest, RoundTripsAnObject) {
    Pair pair = socketPair();
    const json sent = {{"name", "browser_tabs"}, {"list", {1, 2.5, nullptr, true}}, {"text", "\xF0\x9F\x98\x80"}};
    // The frame is small enough to wait in the socket buffer, so one thread can send it and then
    // receive it.
    Channel::send(pair.near.get(), sent);
    EXPECT_EQ(Channel::receive(pair.far.get(), 1000), sent);
}

TEST(ChannelTest, ReceiveRefusesBadFrames) {
    // The quotes, braces, key and colon around the text take 8 bytes, so this body is exactly as
    // large as the limit allows.
    const std::string largest = "{\"a\":\"" + std::string(Channel::requestLimit - 8, 'x') + "\"}";
    ASSERT_EQ(largest.size(), Channel::requestLimit);
    // The size is judged from the header alone: one over the limit is refused as a size although
    // only the two bytes of {} follow. The same {} after a header of 10 counts as a closed
    // connection, because eight bytes never come.
    struct Case {
        const char* label;
        std::string bytes;
        std::string expected;  // "" when a frame is accepted
    } cases[] = {
        {"empty body announced", header(0), Channel::invalidSizeMessage},
        {"largest body", header(Channel::requestLimit) + largest, ""},
        {"one byte over the limit", header(Channel::requestLimit + 1) + "{}", Channel::invalidSizeMessage},
        {"two header bytes then close", header(5).substr(0, 2), Channel::closedMessage},
        {"body cut short", header(10) + "{}", Channel::closedMessage},
        {"nothing then close", "", Channel::closedMessage},
        {"array body", header(7) + "[1,2,3]", Channel::notObjectMessage},
    };
    for (const auto& c : cases) {
        Pair pair = socketPair();
        // The largest body does not fit the socket buffer: write it alongside.
        std::thread writer([&] {
            writeRaw(pair.near.get(), c.bytes);
            ::shutdown(pair.near.get(), SHUT_WR);
        });
        // EXPECT and not ASSERT: leaving the test here with the writer still joinable would end
        // the whole process.
        EXPECT_EQ(receiveFailure(pair.far.get()), c.expected) << c.label;
        writer.join();
    }
}

TEST(ChannelTest, OversizedHeaderLeavesTheBodyUnread) {
    Pair pair = socketPair();
    writeRaw(pair.near.get(), header(Channel::requestLimit + 1) + "{\"a\":1}");
    EXPECT_EQ(receiveFailure(pair.far.get()), Channel::invalidSizeMessage);
    char rest[16];
    // The seven bytes of {"a":1} are still waiting, so the receiver took the four header bytes and
    // nothing more. MSG_DONTWAIT keeps the test from hanging if they had been read.
    EXPECT_EQ(::recv(pair.far.get(), rest, sizeof rest, MSG_DONTWAIT), 7);
}

TEST(ChannelTest, BareValuesFailInTheParser) {
    // Four bare values, a cut-off object and an object with a byte too many. Unlike an array they
    // must not get the "not an object" message, and the exact words are left open. Each frame is
    // complete, so the reader needs no close to finish.
    for (std::string body : {"\"text\"", "42", "true", "null", "{\"a\":", "{\"a\":1}x"}) {
        Pair pair = socketPair();
        writeRaw(pair.near.get(), header(static_cast<std::uint32_t>(body.size())) + body);
        std::string message = receiveFailure(pair.far.get());
        EXPECT_FALSE(message.empty()) << body;
        EXPECT_NE(message, Channel::notObjectMessage) << body;
    }
}

// Built by moving each level into the next, as copying a value this deep would recurse.
json deeperThanAnyReceiverParses() {
    json value = 1;
    for (int i = 0; i < 200'000; ++i) {
        json outer = json::object();
        outer["a"] = std::move(value);
        value = std::move(outer);
    }
    return value;
}

TEST(ChannelTest, SendRefusesWhatJSONCannotCarry) {
    Pair pair = socketPair();
    // The deep value is built straight into its array element from the function's result, so it is
    // not copied here either.
    const json invalid[] = {
        {{"a", std::numeric_limits<double>::infinity()}},
        {{"nested", {{"b", std::nan("")}}}},
        {{"bytes", json::binary({1, 2, 3})}},
        json::array({1, 2}),
        json("text"),
        deeperThanAnyReceiverParses(),
    };
    for (const auto& value : invalid) {
        try {
            Channel::send(pair.near.get(), value);
            // Prints only the type's name, because dumping the deepest value would recurse through
            // all its levels.
            ADD_FAILURE() << "sent " << value.type_name();
        } catch (const BrenloError& e) {
            EXPECT_EQ(e.message, Channel::invalidValueMessage);
        }
    }
    // Text that is not UTF-8 fails in the serialiser, with its own words.
    EXPECT_THROW(Channel::send(pair.near.get(), {{"a", "\xFF"}}), BrenloError);
    char byte;
    // The peer is open and nothing is pending, so recv gives -1. Had a refused value sent even
    // part of its header first, this would read a byte.
    EXPECT_EQ(::recv(pair.far.get(), &byte, 1, MSG_DONTWAIT), -1) << "nothing may be written";
}

TEST(ChannelTest, SendingToAClosedPeerFailsWithoutASignal) {
    Pair pair = socketPair();
    pair.far.reset();
    // Without MSG_NOSIGNAL the default action would end this process.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    std::string message;
    try {
        Channel::send(pair.near.get(), {{"a", 1}});
    } catch (const BrenloError& e) {
        message = e.message;
    }
    // Signal handling belongs to the whole process, so it is put back for whatever runs after this
    // test.
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(message, Channel::sendFailedMessage);
}

TEST(ChannelTest, PrepareSetsTheTimeOutsAndCloseOnExec) {
    Pair pair = socketPair();
    ::fcntl(pair.far.get(), F_SETFD, 0);
    // The pair is created with close-on-exec already set. The flag is cleared just before this
    // call, or the check below would pass even if prepare left it alone.
    Channel::prepare(pair.far.get(), 1);
    EXPECT_NE(::fcntl(pair.far.get(), F_GETFD) & FD_CLOEXEC, 0);
    timeval tv{};
    socklen_t length = sizeof tv;
    ASSERT_EQ(::getsockopt(pair.far.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, &length), 0);
    EXPECT_EQ(tv.tv_sec, 1);
    ASSERT_EQ(::getsockopt(pair.far.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, &length), 0);
    EXPECT_EQ(tv.tv_sec, 1);
    // Silence from the peer ends the read at the time-out.
    EXPECT_EQ(receiveFailure(pair.far.get()), Channel::closedMessage);
}

// --- the browser side --------------------------------------------------------------------------

Request sampleRequest() { return {"browser_tabs", json::object(), Peer("P-1", "Coder")}; }

// Builds the frame without Channel::send, so a test can hand the reader requests that are wrong in
// any way JSON can express.
std::string frameOf(const json& object) {
    std::string body = object.dump();
    return header(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(ChannelTest, ReadRequestDecodesAndValidates) {
    Pair pair = socketPair();
    writeRaw(pair.near.get(), frameOf(sampleRequest().wire()));
    EXPECT_EQ(Channel::readRequest(pair.far.get()), sampleRequest());

    // Each of the four starts as a valid request and has one thing spoilt: the tool's name, a peer
    // id of 65 characters, the missing peer, or the arguments. The refusal can then only come from
    // that one thing.
    json unknown = sampleRequest().wire();
    unknown["name"] = "browser_nothing";
    json badPeer = sampleRequest().wire();
    badPeer["peer"]["id"] = std::string(65, 'i');
    json noPeer = sampleRequest().wire();
    noPeer.erase("peer");
    json badArguments = sampleRequest().wire();
    badArguments["arguments"] = {{"tab", "x"}};
    for (const json& wire : {unknown, badPeer, noPeer, badArguments}) {
        Pair p = socketPair();
        writeRaw(p.near.get(), frameOf(wire));
        EXPECT_THROW(Channel::readRequest(p.far.get()), BrenloError) << wire.dump();
    }
}

// `levels` arrays around `inner`, written as text: a value that deep could not even be copied.
std::string arrays(std::size_t levels, const std::string& inner = "") {
    // arrays(2, "1") gives [[1]].
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Sends `body` under a header with its true size and returns the message of the refusal, or "" if
// the request was accepted. The write has its own thread because a large body would block until
// somebody reads.
std::string readFailure(const std::string& body) {
    Pair pair = socketPair();
    std::thread writer([&] {
        writeRaw(pair.near.get(), header(static_cast<std::uint32_t>(body.size())) + body);
        ::shutdown(pair.near.get(), SHUT_WR);
    });
    std::string message;
    try {
        Channel::readRequest(pair.far.get());
    } catch (const BrenloError& e) {
        message = e.message;
    }
    // Reached after a refusal too, since the catch keeps it inside the function. The thread refers
    // to `pair` and `body`, so it must end before they do.
    writer.join();
    return message;
}

TEST(ChannelTest, RequestsOfAnyShapeUnderTheLimitFailWithAnError) {
    const std::string peer = R"("peer":{"id":"P-1","name":"Coder"})";
    std::string objects;
    // Each level costs five bytes to open and one to close, so 40,000 levels and the inner 1 come
    // to 240,001 bytes.
    for (int i = 0; i < 40'000; ++i) objects += "{\"a\":";
    objects += "1" + std::string(40'000, '}');
    // Deep, but not too deep to parse: the checks refuse it like any other wrong value.
    const std::string deepAction = arrays(BoundedJSON::depthLimit - 5, "\"Go\"");
    // The unclosed arrays would be a syntax error as well, but the depth message must win. The NUL
    // is added as a one-character string, because inside a plain literal it would cut off the
    // rest.
    struct Case {
        const char* label;
        std::string body;
        std::string expected;
    } cases[] = {
        {"arrays", arrays(127'000), BoundedJSON::tooDeepMessage},
        {"objects", objects, BoundedJSON::tooDeepMessage},
        {"unclosed arrays", std::string(Channel::requestLimit, '['), BoundedJSON::tooDeepMessage},
        {"in the arguments", R"({"name":"browser_open","arguments":{"url":)" + arrays(120'000, "1") + "}," + peer + "}",
         BoundedJSON::tooDeepMessage},
        {"in the peer", R"({"name":"browser_tabs","arguments":{},"peer":{"id":"P-1","name":)" + arrays(120'000) + "}}",
         BoundedJSON::tooDeepMessage},
        {"in an action",
         R"({"name":"browser_capture","arguments":{"url":"https://a.test/","actions":[{"action":"click","name":)" +
             arrays(120'000) + "}]}," + peer + "}",
         BoundedJSON::tooDeepMessage},
        {"deep action that parses",
         R"({"name":"browser_capture","arguments":{"url":"https://a.test/","actions":[{"action":"click","name":)" +
             deepAction + "}]}," + peer + "}",
         "Action 1: Use an exact control name."},
        {"deep URL that parses",
         R"({"name":"browser_open","arguments":{"url":)" + arrays(BoundedJSON::depthLimit - 2) + "}," + peer + "}",
         "Invalid string for url"},
        // A parser would stop at the NUL and take the request before it.
        {"a whole request, a NUL and garbage",
         R"({"name":"browser_tabs","arguments":{},)" + peer + "}" + std::string(1, '\0') + "garbage",
         BoundedJSON::nulMessage},
        {"a NUL inside a text", R"({"name":"browser_tabs","arguments":{},"peer":{"id":"P-1","name":"Co)" +
                                    std::string(1, '\0') + "der\"}}",
         BoundedJSON::nulMessage},
    };
    for (const auto& c : cases) {
        // A body over the limit would be refused by its header, and the case would no longer test
        // what the body holds.
        ASSERT_LE(c.body.size(), Channel::requestLimit) << c.label;
        EXPECT_EQ(readFailure(c.body), c.expected) << c.label;
    }
}

TEST(ChannelTest, TricklingClientIsCutOffAtTheDeadline) {
    Pair pair = socketPair();
    std::atomic<bool> stop = false, finished = false;
    // One byte every 200 ms keeps every single read short of any per-call time-out; the whole
    // request must still end at the deadline.
    std::thread trickler([&] {
        const std::string frame = frameOf(sampleRequest().wire());
        for (char byte : frame) {
            if (stop) break;
            // At this pace about four bytes, no more than the header, arrive within the 800 ms
            // allowed below. The whole frame would take several seconds.
            if (::send(pair.near.get(), &byte, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        finished = true;
    });
    std::string message;
    try {
        Channel::readRequest(pair.far.get(), std::chrono::milliseconds(800));
    } catch (const BrenloError& e) {
        message = e.message;
    }
    // Must be read before `stop` is set and the thread joined: the trickler sets `finished`
    // however its loop ends, so afterwards it would be true in any case.
    EXPECT_FALSE(finished) << "the read waited for the whole trickle";
    stop = true;
    trickler.join();
    EXPECT_EQ(message, Channel::closedMessage);
}

TEST(ChannelTest, WriteReplyGivesUpWhenThePeerStopsReading) {
    Pair pair = socketPair();
    // Far more than the socket buffers hold, and nobody reads.
    const json reply = {{"png", std::string(8'000'000, 'A')}};
    std::string message;
    try {
        // The near end stays open and unread, so the failure comes from the 300 ms running out and
        // not from a peer that has gone.
        Channel::writeReply(pair.far.get(), reply, std::chrono::milliseconds(300));
    } catch (const BrenloError& e) {
        message = e.message;
    }
    EXPECT_EQ(message, Channel::sendFailedMessage);
}

// --- the same-user check -----------------------------------------------------------------------

// A listening socket in the abstract namespace, so that a process of another user can reach it.
Descriptor abstractListener(sockaddr_un& where) {
    Descriptor fd = Channel::openSocket();
    where = {};
    where.sun_family = AF_UNIX;
    // The process id keeps test runs that overlap from binding the same name.
    std::string name = "brenlo-test-" + std::to_string(::getpid());
    // Copying starts at the second byte. The first stays zero, which marks an abstract name on
    // Linux: no file is made, and no directory permissions stand in another user's way.
    std::memcpy(where.sun_path + 1, name.data(), name.size());
    // Counts the leading zero and the name but no padding, since every byte within the length is
    // part of an abstract name. Whoever connects has to pass the same length.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&where), length) != 0 || ::listen(fd.get(), 1) != 0) {
        throw std::runtime_error("abstract listener");
    }
    return fd;
}

TEST(ChannelTest, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
    sockaddr_un where{};
    Descriptor listener = abstractListener(where);
    // The address was zeroed before it was filled, so the name ends at a zero byte and can be read
    // back as a C string.
    const std::string name(where.sun_path + 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, so it never returns into the test framework or runs the
    // parent's exit handlers. The codes 2 and 3 tell which step failed.
    if (child == 0) {
        // The group goes first, as a process that has given up root may no longer change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&where), length) != 0) ::_exit(3);
        char byte;
        while (::read(fd, &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(connection);
    std::string message;
    try {
        Channel::prepare(connection.get(), 3);
    } catch (const BrenloError& e) {
        message = e.message;
    }
    // The child reads until its connection ends, so this close must come before waitpid, or both
    // processes would wait for each other.
    connection.reset();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(message, Channel::refusedMessage);
    // A zero status proves that the child did change its user and connect, so the refusal above
    // was about that user.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(ChannelTest, PeerOfTheSameUserIsAccepted) {
    sockaddr_un where{};
    Descriptor listener = abstractListener(where);
    const std::string name(where.sun_path + 1);
    Descriptor client = Channel::openSocket();
    // The listener's backlog takes the connection, so connect returns before accept4 is called and
    // one thread can do both.
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&where),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_NO_THROW(Channel::prepare(connection.get(), 3));
    EXPECT_NO_THROW(Channel::prepare(client.get(), 3));
}

// --- where the socket lives --------------------------------------------------------------------

class ChannelPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder carries the test's name, so tests of this fixture do not find each other's
        // directories.
        root = testing::TestHome::current().root() /
               ("paths-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(root / "run");
        fs::create_directories(root / "tmp");
        // Both roots lie in the test's own folder, so the machine's real directories play no part
        // in the lookup. A test that needs `runtimeDirectory` sets it itself.
        environment.runUserRoot = (root / "run").string();
        environment.temporaryRoot = (root / "tmp").string();
        environment.user = ::geteuid();
    }

    fs::path privateDir(const fs::path& dir, mode_t mode = 0700) {
        // The mode is set by a separate chmod because the one given at creation passes through the
        // umask, and a directory that already exists would keep its old mode.
        fs::create_directories(dir);
        ::chmod(dir.c_str(), mode);
        return dir;
    }

    std::string user() const { return std::to_string(::geteuid()); }

    fs::path root;
    Channel::Environment environment;
};

TEST_F(ChannelPathTest, RuntimeDirectoryFromTheEnvironmentComesFirst) {
    fs::path dir = privateDir(root / "xdg");
    // This directory would do as well, so the result shows which of the two is preferred.
    privateDir(root / "run" / user());
    environment.runtimeDirectory = dir.string();
    EXPECT_EQ(Channel::path(environment), dir.string() + "/brenlo.sock");
    environment.runtimeDirectory = dir.string() + "/";
    EXPECT_EQ(Channel::path(environment), dir.string() + "/brenlo.sock");
}

TEST_F(ChannelPathTest, RuntimeDirectoryMustBePrivate) {
    environment.runtimeDirectory = privateDir(root / "open", 0755).string();
    EXPECT_EQ(Channel::path(environment), "");
    environment.runtimeDirectory = (root / "missing").string();
    EXPECT_EQ(Channel::path(environment), "");
    fs::path file = root / "file";
    { std::ofstream(file) << "x"; }
    ::chmod(file.c_str(), 0600);
    // The file's mode of 0600 shuts out everyone else, so it can only be refused for not being a
    // directory.
    environment.runtimeDirectory = file.string();
    EXPECT_EQ(Channel::path(environment), "");
    if (::geteuid() == 0) {
        fs::path other = privateDir(root / "other");
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
        environment.runtimeDirectory = other.string();
        EXPECT_EQ(Channel::path(environment), "");
    }
}

TEST_F(ChannelPathTest, WithoutTheEnvironmentTheRunDirectoryOfTheUserIsUsed) {
    fs::path run = privateDir(root / "run" / user());
    // Unset, relative and empty values all count as no runtime directory, and the lookup goes on
    // to the user's run directory.
    for (auto value :
         {std::optional<std::string>(), std::optional<std::string>("relative/dir"), std::optional<std::string>("")}) {
        environment.runtimeDirectory = value;
        EXPECT_EQ(Channel::path(environment), run.string() + "/brenlo.sock");
    }
    // An unsafe run directory is not passed over for another place.
    ::chmod(run.c_str(), 0711);
    // The second argument allows the fallback to be created. Even so the answer is empty, and the
    // next check shows that no folder was made.
    EXPECT_EQ(Channel::path(environment, true), "");
    EXPECT_FALSE(fs::exists(root / "tmp" / ("brenlo-" + user())));
}

TEST_F(ChannelPathTest, LastComesATemporaryDirectoryThatTheBrowserCreates) {
    const fs::path fallback = root / "tmp" / ("brenlo-" + user());
    EXPECT_EQ(Channel::path(environment), "") << "a client creates nothing";
    EXPECT_FALSE(fs::exists(fallback));
    EXPECT_EQ(Channel::path(environment, true), fallback.string() + "/brenlo.sock");
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    // The mask also covers the set-id and sticky bits, so the mode must be 0700 with nothing
    // added.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Channel::path(environment), fallback.string() + "/brenlo.sock") << "then the client finds it";
}

TEST_F(ChannelPathTest, TemporaryDirectoryPlantedByOthersIsRefused) {
    const fs::path fallback = root / "tmp" / ("brenlo-" + user());
    fs::path target = privateDir(root / "target");
    fs::create_directory_symlink(target, fallback);
    EXPECT_EQ(Channel::path(environment, true), "") << "a link, even to a private directory";
    // Removes the link and not the directory it points to, which frees the name for the next case.
    fs::remove(fallback);
    privateDir(fallback, 0777);
    EXPECT_EQ(Channel::path(environment, true), "");
    if (::geteuid() == 0) {
        ::chmod(fallback.c_str(), 0700);
        // The mode has just been put right, so the foreign owner is the only thing left to refuse.
        // Giving a directory away takes root.
        ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
        EXPECT_EQ(Channel::path(environment, true), "");
    }
}

// A client started before the browser ever served finds no folder yet: it is told to turn
// access on, not that something is wrong with the path.
TEST_F(ChannelPathTest, AFolderNotMadeYetIsMissingNotUnsafe) {
    const Request tabs{"browser_tabs", json::object(), Peer("P-1", "Coder")};
    auto failure = [&] {
        try {
            Channel::request(tabs, environment);
        } catch (const BrenloError& e) {
            return e.message;
        }
        return std::string();
    };
    const fs::path fallback = root / "tmp" / ("brenlo-" + user());
    EXPECT_EQ(Channel::place(environment), Channel::Place::missing);
    EXPECT_EQ(failure(), Channel::accessOffMessage);
    // With mode 0755 the folder exists but is open to others, so both the state and the message
    // change from missing to unsafe.
    privateDir(fallback, 0755);
    EXPECT_EQ(Channel::place(environment), Channel::Place::unsafe);
    EXPECT_EQ(failure(), Channel::pathUnavailableMessage);
    ::chmod(fallback.c_str(), 0700);
    EXPECT_EQ(Channel::place(environment), Channel::Place::usable);
    EXPECT_EQ(failure(), Channel::accessOffMessage) << "nothing listens there";

    // The fallback is usable by now, yet a runtime directory that is named but not made is
    // reported as missing: the lookup does not move on to the fallback.
    environment.runtimeDirectory = (root / "xdg-not-made").string();
    EXPECT_EQ(Channel::place(environment), Channel::Place::missing);
    EXPECT_EQ(failure(), Channel::accessOffMessage);
    // This folder does not exist either, but its name alone exceeds the 107 bytes of an address,
    // and the length decides the message.
    environment.runtimeDirectory = (root / std::string(110, 'x')).string();
    EXPECT_EQ(failure(), Channel::pathUnavailableMessage) << "no socket could ever fit there";
    fs::path file = root / "file";
    { std::ofstream(file) << "x"; }
    environment.runtimeDirectory = file.string();
    EXPECT_EQ(Channel::place(environment), Channel::Place::unsafe);
    EXPECT_EQ(failure(), Channel::pathUnavailableMessage);
}

TEST(ChannelTest, AddressTakesOneTo107Bytes) {
    EXPECT_NO_THROW(Channel::address(std::string(107, 'p')));
    EXPECT_NO_THROW(Channel::address("/"));
    // Linux gives sun_path 108 bytes, and the closing zero takes one of them. A zero inside the
    // path would end it early and name another socket, here "a".
    for (const std::string& bad : {std::string(108, 'p'), std::string(), std::string("a\0b", 3)}) {
        try {
            Channel::address(bad);
            ADD_FAILURE() << bad.size();
        } catch (const BrenloError& e) {
            EXPECT_EQ(e.message, Channel::pathUnavailableMessage);
        }
    }
    sockaddr_un a = Channel::address("/run/x");
    EXPECT_EQ(a.sun_family, AF_UNIX);
    EXPECT_STREQ(a.sun_path, "/run/x");
}

TEST(ChannelTest, DefaultPathIsInTheRuntimeDirectory) {
    EXPECT_EQ(Channel::path(), (testing::TestHome::current().root() / "runtime" / "brenlo.sock").string());
}

// --- the client side ---------------------------------------------------------------------------

// Serves one connection at `path` with `reply` (or closes without one when it is null).
class OneShotBrowser {
public:
    // The socket is bound and listening before the constructor returns, so a test can connect at
    // once, even if the thread has not reached accept yet.
    OneShotBrowser(const std::string& path, json reply) : path_(path) {
        listener_ = Channel::openSocket();
        sockaddr_un where = Channel::address(path);
        ::unlink(path.c_str());
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&where), Channel::addressLength) != 0 ||
            ::listen(listener_.get(), 1) != 0) {
            throw std::runtime_error("listen");
        }
        // The reply is copied into the thread, as the parameter is gone once the constructor
        // returns. The thread also uses the object itself, which therefore has to stay where it is
        // until the join.
        thread_ = std::thread([this, reply] {
            Descriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            try {
                received = Channel::readRequest(connection.get());
                // With a null reply, or after a refused request, nothing is written, and the
                // client sees the connection close when the thread's function ends.
                if (!reply.is_null()) Channel::writeReply(connection.get(), reply);
            } catch (const BrenloError& e) {
                failure = e.message;
            }
        });
    }
    ~OneShotBrowser() {
        // A test may have joined already, and joining twice throws. If it has not, this waits for
        // the one connection, so each test has to make its request.
        if (thread_.joinable()) thread_.join();
        ::unlink(path_.c_str());
    }
    void join() { thread_.join(); }

    // Written by the thread, like `failure`, so call join() before reading either of them.
    Request received;
    std::string failure;

private:
    std::string path_;
    Descriptor listener_;
    std::thread thread_;
};

std::string requestFailure(const Request& request, const std::string& path) {
    try {
        Channel::request(request, path);
        return "";
    } catch (const BrenloError& e) {
        return e.message;
    }
}

TEST(ChannelTest, RequestCarriesOneCallAndItsReply) {
    const std::string path = Channel::path();
    OneShotBrowser browser(path, {{"tabs", json::array()}, {"note", "a/b"}});
    // No path is given here, so the client has to arrive at the same default that the server was
    // started with.
    EXPECT_EQ(Channel::request(sampleRequest()), json({{"tabs", json::array()}, {"note", "a/b"}}));
    browser.join();
    EXPECT_EQ(browser.received, sampleRequest());
}

TEST(ChannelTest, RequestTurnsTheBrowsersErrorIntoAFailure) {
    const std::string path = Channel::path();
    OneShotBrowser browser(path, {{"error", "Tab not found."}});
    // The reply is an ordinary frame. Its `error` key is what makes the client fail, with that
    // text as the message.
    EXPECT_EQ(requestFailure(sampleRequest(), path), "Tab not found.");
}

TEST(ChannelTest, RequestSeesASilentCloseAsClosed) {
    const std::string path = Channel::path();
    Request unknown = sampleRequest();
    unknown.name = "browser_nothing";
    OneShotBrowser browser(path, {{"never", "sent"}});
    // The client sends the unknown name without objecting. The server refuses it while reading and
    // closes, so the client learns only that the connection ended, while the reason stays in
    // `failure`.
    EXPECT_EQ(requestFailure(unknown, path), Channel::closedMessage);
    browser.join();
    EXPECT_EQ(browser.failure, "Unknown tool.");
}

TEST(ChannelTest, RequestWithoutABrowserAsksToTurnOnAccess) {
    const std::string path = (testing::TestHome::current().root() / "runtime" / "nobody.sock").string();
    EXPECT_EQ(requestFailure(sampleRequest(), path), Channel::accessOffMessage);
    { std::ofstream(path) << "stale"; }
    // The path now holds a plain file that nobody listens on, and the client gets the same message
    // as when nothing was there.
    EXPECT_EQ(requestFailure(sampleRequest(), path), Channel::accessOffMessage);
    // An empty path is what Channel::path returns when it finds no directory to use.
    EXPECT_EQ(requestFailure(sampleRequest(), ""), Channel::pathUnavailableMessage);
}

}  // namespace
}  // namespace brenlo
