#include "Brenlo/platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Brenlo/platform/PlatformError.h"

extern char** environ;

namespace brenlo {

namespace {

// The first descriptor the child may not keep.
constexpr int firstClosed = 3;
// Where a checked program's descriptor sits in the child while it is started.
constexpr int programSlot = 3;

constexpr const char* loaderPrefix = "LD_";
constexpr const char* tunables = "GLIBC_TUNABLES=";

void ignoreBrokenPipes() {
    static const bool done = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
        return true;
    }();
    (void)done;
}

// A copy of `fd` numbered at least `lowest`, closed on exec, so that wiring the child's
// standard streams never overwrites it.
Descriptor raised(int fd, int lowest) {
    Descriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, lowest));
    if (!copy) throw PlatformError::last("Could not make a pipe");
    return copy;
}

// A pipe whose two ends both lie above the standard streams. `[0]` reads, `[1]` writes.
std::pair<Descriptor, Descriptor> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw PlatformError::last("Could not make a pipe");
    Descriptor read(fds[0]), write(fds[1]);
    if (read.get() < firstClosed) read = raised(read.get(), firstClosed);
    if (write.get() < firstClosed) write = raised(write.get(), firstClosed);
    return {std::move(read), std::move(write)};
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
    posix_spawnattr_t attributes;
    Attributes() { posix_spawnattr_init(&attributes); }
    ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

ChildProcess::Status decode(int raw) {
    if (WIFSIGNALED(raw)) return {WTERMSIG(raw), true};
    return {WEXITSTATUS(raw), false};
}

}  // namespace

std::vector<std::string> ChildProcess::environmentWithoutLoaderVariables() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with(loaderPrefix) || text.starts_with(tunables)) continue;
        entries.emplace_back(text);
    }
    return entries;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const Launch& launch) {
    ignoreBrokenPipes();
    const std::string name = launch.executable.string();

    FileActions files;
    auto* actions = &files.actions;
    // The browser's ends of the pipes (kept) and the child's (closed here once it runs).
    Descriptor mine[3], theirs[3];
    const Stream streams[3] = {launch.input, launch.output, launch.error};
    for (int slot = 0; slot < 3; ++slot) {
        switch (streams[slot]) {
            case Stream::inherit: break;
            case Stream::null:
                posix_spawn_file_actions_addopen(actions, slot, "/dev/null", slot == 0 ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stream::pipe: {
                auto [read, write] = makePipe();
                mine[slot] = slot == 0 ? std::move(write) : std::move(read);
                theirs[slot] = slot == 0 ? std::move(read) : std::move(write);
                posix_spawn_file_actions_adddup2(actions, theirs[slot].get(), slot);
                break;
            }
        }
    }

    std::string path = name;
    Descriptor program;
    if (launch.file >= 0) {
        // The child reopens the checked file through its own copy of the descriptor into the
        // first free slot, closed on exec, and runs it from there: it never looks the program up
        // by name, and the running program keeps no descriptor of itself.
        program = raised(launch.file, programSlot + 1);
        std::string copy = "/proc/self/fd/" + std::to_string(program.get());
        posix_spawn_file_actions_addopen(actions, programSlot, copy.c_str(), O_RDONLY | O_CLOEXEC, 0);
        posix_spawn_file_actions_addclosefrom_np(actions, programSlot + 1);
        path = "/proc/self/fd/" + std::to_string(programSlot);
    } else {
        posix_spawn_file_actions_addclosefrom_np(actions, firstClosed);
    }

    Attributes attributes;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (launch.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes.attributes, flags);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &all);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const auto& argument : launch.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (launch.environment) {
        for (const auto& entry : *launch.environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    pid_t pid = 0;
    int refused = ::posix_spawn(&pid, path.c_str(), actions, &attributes.attributes, argv.data(),
                                launch.environment ? envp.data() : environ);
    if (refused != 0) throw PlatformError(refused, "Could not start " + launch.executable.filename().string());

    std::unique_ptr<ChildProcess> child(new ChildProcess(pid));
    child->input_ = std::move(mine[0]);
    child->output_ = std::move(mine[1]);
    child->error_ = std::move(mine[2]);
    return child;
}

std::unique_ptr<ChildProcess> ChildProcess::startDetached(const std::filesystem::path& executable,
                                                          std::vector<std::string> arguments) {
    Launch launch;
    launch.executable = executable;
    launch.arguments = std::move(arguments);
    launch.newSession = true;
    auto child = start(launch);
    child->release();
    return child;
}

ChildProcess::~ChildProcess() {
    std::lock_guard guard(lock_);
    if (status_) return;
    if (!released_) ::kill(pid_, SIGTERM);
    // The main loop reaps it whenever it ends; nobody is left to wait here.
    g_child_watch_add(
        pid_, [](GPid, gint, gpointer) {}, nullptr);
}

void ChildProcess::terminate() {
    std::lock_guard guard(lock_);
    if (!status_) ::kill(pid_, SIGTERM);
}

ChildProcess::Status ChildProcess::wait() {
    // Wait without reaping first, so that `terminate` on another thread never signals a process
    // id the system may already have given to someone else.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        std::lock_guard guard(lock_);
        if (status_) return *status_;
        throw PlatformError::last("Could not wait for a program");
    }
    std::lock_guard guard(lock_);
    if (status_) return *status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) throw PlatformError::last("Could not wait for a program");
    }
    status_ = decode(raw);
    return *status_;
}

std::optional<ChildProcess::Status> ChildProcess::poll() {
    std::lock_guard guard(lock_);
    if (status_) return status_;
    int raw = 0;
    pid_t ended = 0;
    do {
        ended = ::waitpid(pid_, &raw, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended == pid_) status_ = decode(raw);
    return status_;
}

void ChildProcess::release() {
    std::lock_guard guard(lock_);
    released_ = true;
}

std::optional<ChildProcess::Status> ChildProcess::status() const {
    std::lock_guard guard(lock_);
    return status_;
}

}  // namespace brenlo
