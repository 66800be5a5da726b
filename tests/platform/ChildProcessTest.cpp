/*
 * Starts real child processes and checks their arguments, descriptors, environment, exit status
 * and cleanup. Most tests build a Launch with script(), which runs shell commands with output on a
 * pipe, then read that pipe to its end and wait for the child. The commands report what the child
 * sees from inside, such as its open descriptors under /proc. Reading before waiting matters,
 * because a child blocked on a full pipe would not exit.
 */
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Brenlo/platform/ChildProcess.h"
#include "Brenlo/platform/PlatformError.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestHome.h"

using namespace brenlo;
using Stream = ChildProcess::Stream;

namespace {

constexpr const char* shell = "/bin/sh";

// Everything the child writes to its standard output, until it closes it.
std::string readAll(Descriptor& fd) {
    std::string text;
    char buffer[4096];
    // The loop ends at end of file or on a read error. End of file comes once all copies of the
    // write end are closed, so a descriptor leaked into another process would make this hang.
    ssize_t n;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

ChildProcess::Launch script(const std::string& commands, std::vector<std::string> more = {}) {
    ChildProcess::Launch launch;
    launch.executable = shell;
    // With "-c", the argument after the commands becomes $0. The "sh" fills that place, so the
    // entries of `more` start at $1 and all show up in "$@".
    launch.arguments = {"-c", commands, "sh"};
    launch.arguments.insert(launch.arguments.end(), more.begin(), more.end());
    launch.output = Stream::pipe;
    return launch;
}

// Signal 0 delivers nothing and just tests whether the process exists. A zombie still exists, so
// ESRCH means that the child was reaped as well as ended.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ChildProcess, ArgumentsArriveAsTheyAreWithoutAShellInBetween) {
    // The child is the shell here only to print what it was given.
    auto child = ChildProcess::start(
        script(R"(for a in "$@"; do printf '[%s]' "$a"; done)", {"two words", "$(echo no)", "; rm -rf x", "*"}));
    EXPECT_EQ(readAll(child->output()), "[two words][$(echo no)][; rm -rf x][*]");
    EXPECT_EQ(child->wait(), (ChildProcess::Status{0, false}));
}

TEST(ChildProcess, OnlyTheStandardStreamsReachTheChild) {
    // A descriptor this process opened without close-on-exec, as any library might.
    int leaked = ::open("/dev/null", O_RDONLY);
    // A number below 3 would be a standard stream, which the child has anyway, and the test would
    // prove nothing.
    ASSERT_GE(leaked, 3);
    // $$ is the shell's own process, so ls lists the shell's descriptors rather than its own. The
    // trailing "true" keeps a shell from replacing itself with ls as its last command, which would
    // add the descriptor ls opens for the folder.
    auto child = ChildProcess::start(script("ls /proc/$$/fd; true"));
    std::string listed = readAll(child->output());
    child->wait();
    ::close(leaked);
    EXPECT_EQ(listed, "0\n1\n2\n");
}

TEST(ChildProcess, StreamsAreWiredAsAsked) {
    auto launch = script("read line; echo \"got $line\"; echo oops >&2");
    launch.input = Stream::pipe;
    launch.error = Stream::pipe;
    auto child = ChildProcess::start(launch);
    std::string line = "hello\n";
    ASSERT_EQ(::write(child->input().get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    child->input().reset();
    // Output is drained before error. That order can't block here, as the few bytes of "oops" fit
    // in the pipe.
    EXPECT_EQ(readAll(child->output()), "got hello\n");
    EXPECT_EQ(readAll(child->error()), "oops\n");
    child->wait();

    // The null device reads as empty and takes whatever is written.
    auto quiet = ChildProcess::start(script("cat; echo done; echo lost >&2"));
    EXPECT_EQ(readAll(quiet->output()), "done\n");
    EXPECT_FALSE(quiet->error()) << "no pipe was asked for";
    quiet->wait();
}

TEST(ChildProcess, ASignalThatEndsTheChildIsItsStatus) {
    auto child = ChildProcess::start(script("kill -KILL $$"));
    // The flag tells the two meanings of the number apart: {9, true} is an end by signal 9, while
    // {9, false} would be an exit with code 9.
    EXPECT_EQ(child->wait(), (ChildProcess::Status{SIGKILL, true}));
    EXPECT_EQ(child->status(), (ChildProcess::Status{SIGKILL, true}));
    auto exits = ChildProcess::start(script("exit 3"));
    EXPECT_EQ(exits->wait(), (ChildProcess::Status{3, false}));
}

TEST(ChildProcess, TerminateSendsSigtermAndTheChildIsReaped) {
    auto child = ChildProcess::start(script("echo ready; exec sleep 30"));
    char ready[6] = {};
    // "ready" and its newline are 6 bytes. Waiting for them shows that the shell is running its
    // commands before the signal is sent, and exec lets sleep take over the same pid, so the
    // signal reaches it.
    ASSERT_EQ(::read(child->output().get(), ready, 6), 6);
    child->terminate();
    EXPECT_EQ(child->wait(), (ChildProcess::Status{SIGTERM, true}));
    child->terminate();  // reaped: nothing is signalled any more
    EXPECT_TRUE(gone(child->pid()));
}

TEST(ChildProcess, AChildLetGoOfIsTerminatedAndReapedByTheMainLoop) {
    pid_t pid = 0;
    {
        auto child = ChildProcess::start(script("exec sleep 30"));
        // The pid is copied out because the child object goes at the end of this block.
        pid = child->pid();
    }
    // The sleep lasts 30 seconds and the limit is 5, so the child can't pass by ending on its own.
    EXPECT_TRUE(brenlo::testing::runUntil([&] { return gone(pid); }, 5000)) << "still there, or left a zombie";
}

TEST(ChildProcess, AProgramStartsFromItsCheckedDescriptorEvenWhenItsPathIsReplaced) {
    auto folder = brenlo::testing::TestHome::current().root() / "spawn";
    std::filesystem::create_directories(folder);
    auto program = folder / "program";
    std::filesystem::copy_file(shell, program, std::filesystem::copy_options::overwrite_existing);
    int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat checked;
    // Device and inode identify the file itself, whatever its path later points to. They are taken
    // before the path is replaced and compared with what the child reports.
    ASSERT_EQ(::fstat(fd, &checked), 0);
    // Whatever lies at the path now is not what was checked.
    std::filesystem::remove(program);
    std::ofstream(program) << "#!/bin/sh\necho replaced\n";
    ::chmod(program.c_str(), 0755);

    // The shell reports the device and inode of the binary it runs from, through /proc/$$/exe. Had
    // the path been opened again, the output would be "replaced".
    auto launch = script("stat -L -c '%d %i' /proc/$$/exe; ls /proc/$$/fd; true");
    launch.executable = program;
    launch.file = fd;
    auto child = ChildProcess::start(launch);
    std::string out = readAll(child->output());
    EXPECT_EQ(child->wait(), (ChildProcess::Status{0, false}));
    ::close(fd);
    EXPECT_EQ(out, std::to_string(checked.st_dev) + " " + std::to_string(checked.st_ino) + "\n0\n1\n2\n")
        << "the checked file runs, and keeps no descriptor of itself";
}

TEST(ChildProcess, LoaderVariablesAreLeftOutOfAPassedEnvironment) {
    ::setenv("LD_PRELOAD", "/nonexistent/libforeign.so", 1);
    ::setenv("LD_LIBRARY_PATH", "/nonexistent", 1);
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.check=3", 1);
    ::setenv("BRENLO_KEPT", "yes", 1);
    // The result is taken while the variables are set. They are unset before the child starts, so
    // later tests don't inherit them.
    auto environment = ChildProcess::environmentWithoutLoaderVariables();
    for (const char* name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "GLIBC_TUNABLES"}) ::unsetenv(name);
    ::unsetenv("BRENLO_KEPT");
    auto launch = script("env");
    launch.environment = environment;
    auto child = ChildProcess::start(launch);
    std::string out = readAll(child->output());
    child->wait();
    EXPECT_EQ(out.find("LD_"), std::string::npos) << out;
    EXPECT_EQ(out.find("GLIBC_TUNABLES"), std::string::npos) << out;
    EXPECT_NE(out.find("BRENLO_KEPT=yes"), std::string::npos);
}

TEST(ChildProcess, AChildThatClosesItsInputGivesTheWriterAnError) {
    auto launch = script("exec 0<&-; echo closed");
    launch.input = Stream::pipe;
    auto child = ChildProcess::start(launch);
    // Seeing "closed" and then the end of output shows that the child has given up its end of the
    // input pipe before the write below.
    EXPECT_EQ(readAll(child->output()), "closed\n");
    child->wait();
    char byte = 'x';
    // Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process.
    // Getting -1 and EPIPE requires that signal to be ignored, blocked or handled.
    EXPECT_EQ(::write(child->input().get(), &byte, 1), -1) << "the browser is still here to see the error";
    EXPECT_EQ(errno, EPIPE);
}

TEST(ChildProcess, ARefusedStartIsAPlatformError) {
    ChildProcess::Launch launch;
    launch.executable = "/nonexistent/program";
    try {
        ChildProcess::start(launch);
        FAIL() << "started";
    } catch (const PlatformError& error) {
        // The missing program is reported by start() itself, with the system's error code, rather
        // than as an exit status of a child.
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

}  // namespace
