#pragma once

// The local agent socket as both executables use it: where it lives, who may talk on it, and how
// one message travels (a 4-byte big-endian body length, then one JSON object with sorted keys and
// "/" unescaped). Each connection carries exactly one request and one reply.
//
// Browser side, per accepted connection (on a worker thread):
//     Request r = Channel::readRequest(fd);      // or close without reply when it throws
//     ...run r on the main loop...
//     Channel::writeReply(fd, reply);            // then close
// Client side (brenlo-mcp):
//     nlohmann::json reply = Channel::request(Request{name, arguments, peer});
//
// Every failure is a BrenloError. Nothing here keeps state; every function may run on any thread.
// All descriptors made here are close-on-exec, and every send uses MSG_NOSIGNAL.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <sys/un.h>

#include <nlohmann/json.hpp>

#include "agentwire/Descriptor.h"
#include "agentwire/Request.h"

namespace brenlo::Channel {

inline constexpr std::string_view socketName = "brenlo.sock";
inline constexpr std::string_view lockSuffix = ".lock";                      // the listener's lock file: path + ".lock"
inline constexpr std::size_t pathLimit = sizeof(sockaddr_un::sun_path) - 1;  // 107 bytes plus the NUL

inline constexpr std::size_t requestLimit = 256'000;      // largest request body the browser reads
inline constexpr std::size_t replyLimit = 12'000'000;     // largest reply body the client reads
inline constexpr std::chrono::seconds browserTimeout{3};  // the browser's whole read, and its whole write
inline constexpr int clientSeconds = 30;                  // client send/receive time-out per system call
inline constexpr int captureSeconds = 65;                 // the same for browser_screenshot and browser_capture

inline constexpr const char* refusedMessage = "Local connection refused.";
inline constexpr const char* invalidValueMessage = "Invalid JSON value.";
inline constexpr const char* sendFailedMessage = "Could not send local message.";
inline constexpr const char* closedMessage = "Browser connection closed or timed out.";
inline constexpr const char* invalidSizeMessage = "Invalid message size.";
inline constexpr const char* notObjectMessage = "Expected a JSON object.";
inline constexpr const char* createFailedMessage = "Unable to create local connection.";
inline constexpr const char* pathUnavailableMessage = "Local socket path is unavailable or too long.";
inline constexpr const char* accessOffMessage = "Open Brenlo and turn on Agent access in the Agents panel.";

using Deadline = std::chrono::steady_clock::time_point;

// What the socket's place depends on; tests inject their own.
struct Environment {
    std::optional<std::string> runtimeDirectory;  // $XDG_RUNTIME_DIR as set, if set
    std::string runUserRoot = "/run/user";        // holds "<euid>" on systemd desktops
    std::string temporaryRoot = "/tmp";           // holds the fallback "brenlo-<euid>"
    uid_t user = 0;                               // the effective user id

    // This process's environment and effective user.
    static Environment current();
};

// The per-user runtime directory: $XDG_RUNTIME_DIR when set and absolute, else /run/user/<euid>
// when it exists, else /tmp/brenlo-<euid>. The one chosen must be a directory owned by the user
// and closed to group and others (the /tmp one must not be a symbolic link), else the result is
// empty. With `create` (the browser) a missing /tmp/brenlo-<euid> is made with mode 0700 first.
// MCP clients may start brenlo-mcp with a stripped environment; the fallbacks keep both
// executables at the same place on a normal desktop.
std::string directory(const Environment& environment = Environment::current(), bool create = false);

// What stands at the place directory() picks, creating nothing: a usable directory, nothing at
// all yet (the browser has not served since the machine started), or something unsafe.
enum class Place { usable, missing, unsafe };
Place place(const Environment& environment = Environment::current());

// directory() followed by "/brenlo.sock"; empty when the directory is.
std::string path(const Environment& environment = Environment::current(), bool create = false);

// The Unix address of `path`; throws pathUnavailableMessage unless it is 1 to 107 bytes.
sockaddr_un address(std::string_view path);
inline constexpr socklen_t addressLength = sizeof(sockaddr_un);

// A close-on-exec Unix stream socket; throws createFailedMessage.
Descriptor openSocket();

// Per-connection set-up on both sides: the peer process must run as this process's effective user
// (else refusedMessage); close-on-exec; send and receive time-outs of `seconds` per system call.
void prepare(int fd, int seconds);

// The message text of `value` (an object or an array): sorted keys, "/" unescaped, UTF-8.
// Throws invalidValueMessage for anything else or for values JSON cannot carry (non-finite
// numbers, binary, nesting deeper than parse() takes); other serialiser failures (such as
// invalid UTF-8) carry its own text.
std::string encode(const nlohmann::json& value);

// Parses JSON text whose top level is an object or an array; a bare string, number or literal
// fails as a parse error would. Throws BrenloError with the parser's text, or with
// BoundedJSON::tooDeepMessage for text nested deeper than any message needs.
nlohmann::json parse(std::string_view text);

// Writes one frame holding `object`. Without a deadline each system call is bounded by the
// socket's own send time-out; with one, the whole write must finish before it.
void send(int fd, const nlohmann::json& object, std::optional<Deadline> deadline = std::nullopt);

// Reads one frame whose body is at most `limit` bytes (at least 1) and returns its object. The
// body is not read when the header announces 0 or more than `limit` bytes. Deadline as for send.
nlohmann::json receive(int fd, std::size_t limit, std::optional<Deadline> deadline = std::nullopt);

// Browser side: prepare(fd, 3), then read and decode one request and check it against the tool
// table, all within `within` from now. Throws on anything the listener must close without reply.
Request readRequest(int fd, std::chrono::milliseconds within = browserTimeout);

// Browser side: writes the reply within `within` from now.
void writeReply(int fd, const nlohmann::json& reply, std::chrono::milliseconds within = browserTimeout);

// Client side: one connection to the browser at `socketPath` carrying `request`; time-outs of
// 65 seconds for screenshots and captures, 30 otherwise. Returns the reply object; a reply
// {"error": text} is thrown as BrenloError(text). When nothing listens: accessOffMessage; an
// empty or too long path: pathUnavailableMessage.
// Does not validate the arguments: callers run Tool::validate first.
nlohmann::json request(const Request& request, const std::string& socketPath);
// The same at path(environment) (default: this process's), except that a runtime directory that
// does not exist yet also gives accessOffMessage.
nlohmann::json request(const Request& request, const Environment& environment);
nlohmann::json request(const Request& request);

}  // namespace brenlo::Channel
