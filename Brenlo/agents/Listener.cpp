#include "Brenlo/agents/Listener.h"

#include <semaphore>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include "Brenlo/platform/Guarded.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"
#include "agentwire/Descriptor.h"
#include "agentwire/Request.h"

namespace brenlo {

using nlohmann::json;

namespace {

// Socket input and output never block the main loop: reads and replies run here. Each
// connection in flight uses at most one of these threads at a time, so a pool as large as the
// connection limit never makes a connection wait for a thread.
void runOnWorker(std::function<void()> job) {
    static GThreadPool* pool = g_thread_pool_new(
        [](gpointer data, gpointer) {
            auto* work = static_cast<std::function<void()>*>(data);
            guarded("agent connection", [&] { (*work)(); });
            delete work;
        },
        nullptr, Listener::connectionLimit, FALSE, nullptr);
    g_thread_pool_push(pool, new std::function<void()>(std::move(job)), nullptr);
}

json accessError() { return {{"error", Channel::accessOffMessage}}; }

}  // namespace

// What the connections may still reach once the listener is gone: touched on the main loop only.
struct Listener::Core {
    std::uint64_t generation = 0;
    Handler handler;
};

struct Listener::Slots {
    std::counting_semaphore<connectionLimit> free{connectionLimit};
};

// One accepted connection, from accept to its reply. Its end closes the descriptor and gives the
// slot back, exactly once, on whichever thread lets go of it last.
struct Listener::Connection {
    Descriptor fd;
    std::shared_ptr<Slots> slots;
    std::weak_ptr<Core> listener;
    std::uint64_t generation = 0;
    Request request;

    Connection(Descriptor descriptor, std::shared_ptr<Slots> s, std::weak_ptr<Core> l, std::uint64_t g)
        : fd(std::move(descriptor)), slots(std::move(s)), listener(std::move(l)), generation(g) {}
    ~Connection() {
        fd.reset();
        slots->free.release();
    }
};

// What serving holds: the accept source, the listening socket, the lock and the socket's path.
struct Listener::Serving {
    guint source = 0;
    Descriptor socket;
    Descriptor lock;
    std::string path;
    std::uint64_t generation = 0;

    ~Serving() {
        if (source) g_source_remove(source);
        socket.reset();
        ::unlink(path.c_str());
        // Releases the lock; the lock file itself stays for the next start.
        lock.reset();
    }
};

Listener::Listener() : core_(std::make_shared<Core>()), slots_(std::make_shared<Slots>()) {}

Listener::Listener(std::string socketPath) : Listener() { fixedPath_ = std::move(socketPath); }

Listener::~Listener() { stop(); }

void Listener::start(Handler handler) {
    if (serving_) return;
    Descriptor socket = Channel::openSocket();

    const std::string path = fixedPath_ ? *fixedPath_ : Channel::path(Channel::Environment::current(), true);
    Descriptor lock;
    if (!path.empty()) {
        // Close-on-exec: a child process that inherited the descriptor would hold the lock after
        // the browser quits, and the next start would be refused.
        lock.reset(
            ::open((path + std::string(Channel::lockSuffix)).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (path.empty() || !lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        throw BrenloError(anotherInstanceMessage);
    }

    // The lock proves no live browser owns a socket file left here: a crashed run's.
    ::unlink(path.c_str());
    const sockaddr_un address = Channel::address(path);

    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), Channel::addressLength) != 0) {
        throw BrenloError(startFailedMessage);
    }
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(socket.get(), backlog) != 0 || flags < 0 ||
        ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        ::unlink(path.c_str());
        throw BrenloError(startFailedMessage);
    }

    auto serving = std::make_unique<Serving>();
    serving->socket = std::move(socket);
    serving->lock = std::move(lock);
    serving->path = path;
    serving->generation = core_->generation;
    serving->source = g_unix_fd_add(serving->socket.get(), G_IO_IN, &Listener::ready, this);
    core_->handler = std::move(handler);
    serving_ = std::move(serving);
}

void Listener::stop() {
    ++core_->generation;
    core_->handler = nullptr;
    serving_.reset();
}

gboolean Listener::ready(gint, GIOCondition, gpointer self) {
    guarded("agent socket ready", [&] { static_cast<Listener*>(self)->acceptOne(); });
    return G_SOURCE_CONTINUE;
}

void Listener::acceptOne() {
    // Accepted sockets start out blocking on Linux; the reads bound themselves by a deadline.
    Descriptor fd(::accept4(serving_->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) return;
    // Eight in flight: this one is closed at once, unread and unanswered.
    if (!slots_->free.try_acquire()) return;
    auto connection = std::make_shared<Connection>(std::move(fd), slots_, core_, serving_->generation);
    runOnWorker([connection]() mutable { read(std::move(connection)); });
}

void Listener::read(std::shared_ptr<Connection> connection) {
    try {
        connection->request = Channel::readRequest(connection->fd.get());
    } catch (...) {
        // Another user, a time-out, a bad frame or request, a failed check: closed without reply.
        return;
    }
    detail::postToMain([connection] { detach(answer(connection)); });
}

Task<void> Listener::answer(std::shared_ptr<Connection> connection) {
    json reply = accessError();
    Handler handler;
    if (auto core = connection->listener.lock(); core && core->generation == connection->generation) {
        handler = core->handler;
    }
    if (handler) {
        Request& request = connection->request;
        try {
            json result = co_await handler(std::move(request.arguments), request.name, request.peer);
            // A stop while the handler was suspended turns its result into the access error.
            auto core = connection->listener.lock();
            if (core && core->generation == connection->generation) reply = std::move(result);
        } catch (const BrenloError& e) {
            reply = {{"error", e.message}};
        } catch (const std::exception& e) {
            reply = {{"error", e.what()}};
        }
    }
    runOnWorker([connection = std::move(connection), reply = std::move(reply)] {
        try {
            Channel::writeReply(connection->fd.get(), reply);
        } catch (...) {
            // The agent left or the reply cannot be written: nothing to tell anyone.
        }
    });
}

}  // namespace brenlo
