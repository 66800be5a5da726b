#pragma once

// The browser's side of the local agent socket. While agent access is on it owns the listening
// socket at the per-user path and serves one tool call per connection:
//
//     accept      main loop (a g_unix_fd_add source); at most 8 connections in flight
//     read        worker thread: same user, one frame within 3 s, request decoded and checked
//                 against the tool table; anything wrong closes the connection without a word
//     handle      main loop: the handler's coroutine runs the call
//     reply       worker thread: one frame back, then close
//
// A lock file beside the socket (flock) makes sure only one browser process serves at a time.
// Every stop renews the generation; a call accepted before a stop is answered with the access
// error instead of its result, even when the handler had already started.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "Brenlo/platform/Task.h"
#include "agentwire/Peer.h"

namespace brenlo {

class Listener {
public:
    static constexpr const char* anotherInstanceMessage =
        "Another Brenlo instance may already have agent access enabled.";
    static constexpr const char* startFailedMessage = "Could not start local agent access.";
    static constexpr int connectionLimit = 8;
    static constexpr int backlog = 8;

    // Runs one validated call on the main loop: (arguments, tool name, caller) to the reply
    // object. A thrown error is answered as {"error": its message}. The listener keeps its copy
    // of the handler alive until the call's coroutine has ended.
    using Handler = std::function<Task<nlohmann::json>(nlohmann::json arguments, std::string name, Peer peer)>;

    // Serves at the per-user socket path, looked up at every start.
    Listener();
    // Serves at `socketPath` (an empty path can never be served).
    explicit Listener(std::string socketPath);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Begins serving; does nothing while already serving. Throws BrenloError with one of
    // Channel::createFailedMessage, anotherInstanceMessage, Channel::pathUnavailableMessage and
    // startFailedMessage.
    void start(Handler handler);
    // Ends serving: the socket file goes and the lock is released. Safe when not serving.
    void stop();
    bool serving() const { return serving_ != nullptr; }

private:
    struct Core;
    struct Slots;
    struct Connection;
    struct Serving;

    static gboolean ready(gint fd, GIOCondition condition, gpointer self);
    void acceptOne();
    static void read(std::shared_ptr<Connection> connection);
    static Task<void> answer(std::shared_ptr<Connection> connection);

    std::optional<std::string> fixedPath_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<Slots> slots_;
    std::unique_ptr<Serving> serving_;
};

}  // namespace brenlo
