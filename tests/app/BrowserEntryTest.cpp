/*
 * Checks what BrowserEntry::main decides from the command line: a status means the run is
 * finished, no value means the interface should start. The same call must also stop SIGPIPE from
 * ending the process, which is tested in a forked child.
 */
#include <optional>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Brenlo/app/BrowserEntry.h"

using brenlo::BrowserEntry;

namespace {

TEST(BrowserEntry, OnlyTheWorkerAndTheExactSelfTestRunWithoutTheInterface) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<int> status;
    };
    // An option counts only directly after the program name, and the self-test must stand alone.
    // The last row needs a machine where the Lockwyn check fails.
    const Case cases[] = {
        {{"brenlo"}, std::nullopt},
        {{"brenlo", "https://example.com/"}, std::nullopt},
        {{"brenlo", "--brenlo-update-failed"}, std::nullopt},
        {{"brenlo", "--check-lockwyn", "extra"}, std::nullopt},
        {{"brenlo", "extra", "--check-lockwyn"}, std::nullopt},
        {{"brenlo", "extra", "--brenlo-install-update"}, std::nullopt},
        {{"brenlo", "--brenlo-install-update"}, 0},
        {{"brenlo", "--brenlo-install-update", "/tmp/a.zip", std::string(64, 'a'), "1.2.3"}, 0},
        {{"brenlo", "--check-lockwyn"}, 1},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.arguments) line += a + " ";
        SCOPED_TRACE(line);
        ::testing::internal::CaptureStdout();
        auto status = BrowserEntry::main(c.arguments);
        std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        if (c.status == 1)
            EXPECT_EQ(printed, "Install the compatible signed edition of Lockwyn in ~/.local/opt or /opt.\n");
        else
            EXPECT_EQ(printed, "");
    }
}

// A write into a pipe whose reader has gone must fail where it happens; the signal's default
// would end the browser with every window and tab.
TEST(BrowserEntry, AWriteToAClosedPipeFailsInsteadOfEndingTheProcess) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An ignored signal is inherited through fork, so without this reset the test could pass
        // even if main did nothing.
        std::signal(SIGPIPE, SIG_DFL);
        BrowserEntry::main({"brenlo"});
        int fds[2];
        if (::pipe(fds) != 0) _exit(2);
        ::close(fds[0]);
        bool failed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
        // _exit skips the test runner's own cleanup, which belongs to the parent. Status 2 means
        // no pipe, 3 an unexpected write result.
        _exit(failed ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
