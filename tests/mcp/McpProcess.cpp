/*
 * Starts the program with posix_spawn over three pipes and lets a test talk to it line by line.
 * Bytes go out through send() and come back through poll and read into buffered_, from which
 * readLine() cuts lines and rest() takes what is left. wait() stores the exit status in status_,
 * so later calls, errors(), rest() and the destructor do not reap the child twice. A program that
 * runs until its input ends needs closeInput() before wait(), errors() or rest(), since these
 * three block until the child has ended.
 */
#include "tests/mcp/McpProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brenlo::testing {

namespace {

std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Setting the descriptor to -1 makes a second close harmless, so a test may close a stream early
// and the destructor can still run over it.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

McpProcess::McpProcess(std::vector<std::string> arguments, std::vector<std::string> environment, bool nonBlocking) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    // O_NONBLOCK belongs to the open file description, so it carries over to the descriptors that
    // dup2 makes in the child. The parent's ends are separate descriptions and stay blocking.
    if (nonBlocking) {
        ::fcntl(in[0], F_SETFL, O_NONBLOCK);
        ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack the close-on-exec flag, so only descriptors 0, 1 and 2 survive
    // the exec; the O_CLOEXEC originals close by themselves.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // An empty mask keeps signals blocked in the test process from being blocked in the child too.
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = std::string(BRENLO_BINARY_DIR) + "/brenlo-mcp";
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int failed = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its copies of the child's ends, so reads meet end of file once the
    // child is gone, and closing input_ gives the child end of input.
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    if (failed) throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
}

McpProcess::~McpProcess() {
    closeInput();
    // A child that was already reaped is not signalled, because its process number may belong to
    // another process by now.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    closeFd(output_);
    closeFd(error_);
}

void McpProcess::send(std::string_view line, bool lineFeed) {
    std::string bytes(line);
    if (lineFeed) bytes += '\n';
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot write to brenlo-mcp");
        done += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> McpProcess::readLine(int timeoutMs) {
    for (;;) {
        auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        // Bytes after the last line feed stay in buffered_ for rest(). The timeout applies to each
        // poll, so it starts again after every chunk that arrives.
        if (output_ < 0) return std::nullopt;
        pollfd p{output_, POLLIN, 0};
        int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[65536];
        ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

void McpProcess::closeInput() { closeFd(input_); }

void McpProcess::closeOutput() { closeFd(output_); }

int McpProcess::wait() {
    if (status_) return *status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // An exit with 1 gives 1; death by SIGPIPE, signal 13, gives 128 + 13 = 141.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return *status_;
}

std::string McpProcess::errors() {
    wait();
    return error_ >= 0 ? drain(error_) : std::string();
}

std::string McpProcess::rest() {
    wait();
    return buffered_ + (output_ >= 0 ? drain(output_) : std::string());
}

std::vector<std::string> McpProcess::strippedEnvironment() {
    std::vector<std::string> out;
    auto keep = [&](const char* name, const char* fallback) {
        const char* value = std::getenv(name);
        out.push_back(std::string(name) + "=" + (value ? value : fallback));
    };
    keep("HOME", "/root");
    keep("LOGNAME", "root");
    keep("PATH", "/usr/local/bin:/usr/bin:/bin");
    keep("SHELL", "/bin/sh");
    keep("TERM", "dumb");
    keep("USER", "root");
    // Sanitizer builds read their settings from here; they do not touch where the socket is.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
    }
    return out;
}

std::vector<std::string> McpProcess::testEnvironment() {
    auto out = strippedEnvironment();
    // XDG_RUNTIME_DIR must be set in the test process, as a string cannot be built from the null
    // that getenv returns otherwise.
    out.push_back(std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR"));
    return out;
}

}  // namespace brenlo::testing
