#pragma once

// The one way Brenlo starts another program: an argument vector, never a shell; standard input,
// output and error each wired on purpose (the null device, a pipe, or the browser's own); every
// other descriptor closed, so that nothing the browser holds open (the agent socket above all)
// reaches the child; signal dispositions and mask reset to their defaults.
//
// A child is always reaped: by `wait` or `poll`, or, when its owner lets go of it first, by a child
// watch on the main context after it has been sent SIGTERM (unless it was released to run on).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "agentwire/Descriptor.h"

namespace brenlo {

class ChildProcess {
public:
    enum class Stream { null, pipe, inherit };

    // How the child ended: its exit status, or the number of the signal that ended it (the
    // status a caller shows in either case is `code`).
    struct Status {
        int code = 0;
        bool signaled = false;
        bool operator==(const Status&) const = default;
    };

    struct Launch {
        // The program to start, by path...
        std::filesystem::path executable;
        // ...or, when not negative, an open descriptor of a file checked beforehand. The child is
        // started from that descriptor, so nothing can be put in its place between the check and
        // the start; `executable` then only names it.
        int file = -1;
        // The arguments after the program's own name (which is `executable`).
        std::vector<std::string> arguments;
        // The environment as "NAME=value" entries; none passes the browser's own.
        std::optional<std::vector<std::string>> environment;
        Stream input = Stream::null;
        Stream output = Stream::null;
        Stream error = Stream::null;
        // Start the child in a session of its own (so the end of the browser's terminal or
        // process group does not reach it).
        bool newSession = false;
    };

    // Starts the child. Throws PlatformError when a pipe cannot be made or the system refuses to
    // start the program. Also ignores SIGPIPE in this process from then on: a child that closes
    // its end early gives the writer an error instead of ending the browser.
    static std::unique_ptr<ChildProcess> start(const Launch& launch);

    // Starts `executable` with `arguments` detached from this process: in a session of its own,
    // its standard streams on the null device. It is not ended when let go of: the child watch
    // only reaps it once it ends by itself. Throws as `start` does.
    static std::unique_ptr<ChildProcess> startDetached(const std::filesystem::path& executable,
                                                       std::vector<std::string> arguments);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The browser's ends of the pipes asked for (empty otherwise). Closing one tells the child.
    Descriptor& input() { return input_; }
    Descriptor& output() { return output_; }
    Descriptor& error() { return error_; }

    // Sends SIGTERM unless the child has been reaped. Safe from any thread, also while another
    // thread waits: a reaped process id is never signalled.
    void terminate();

    // Blocks until the child ends, reaps it and returns how it ended. Throws PlatformError when
    // the system cannot wait for it.
    Status wait();

    // How it ended, once reaped.
    std::optional<Status> status() const;

    // How it ended when it has ended by now (reaping it then); none while it runs. Never blocks.
    std::optional<Status> poll();

    // Lets the child outlive this object: dropping it then sends no SIGTERM, and the child watch
    // only reaps the child whenever it ends.
    void release();

    // This process's environment without the variables that make the dynamic loader load or
    // tune foreign code in a child ("LD_*", "GLIBC_TUNABLES").
    static std::vector<std::string> environmentWithoutLoaderVariables();

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}

    pid_t pid_;
    Descriptor input_, output_, error_;
    mutable std::mutex lock_;
    std::optional<Status> status_;
    bool released_ = false;
};

}  // namespace brenlo
