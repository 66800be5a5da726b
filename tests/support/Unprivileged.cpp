/*
 * Reruns the calling test through setpriv when the process is root, and reports the outcome as an
 * expectation of that test. The child calls the same function, finds its user id is not 0 and gets
 * true, so the rerun does not start another.
 */
#include "tests/support/Unprivileged.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Brenlo/platform/ChildProcess.h"

namespace brenlo::testing {

namespace {
constexpr const char* setpriv = "/usr/bin/setpriv";
}

bool Unprivileged::runsHere() {
    if (::geteuid() != 0) return true;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string id = std::to_string(user);
    ChildProcess::Launch launch;
    launch.executable = setpriv;
    // The link is resolved here because `/proc/self/exe` inside setpriv would name setpriv itself.
    // The filter, such as `--gtest_filter=Suite.Name`, picks this one test.
    launch.arguments = {"--reuid=" + id,
                        "--regid=" + id,
                        "--clear-groups",
                        "--",
                        std::filesystem::read_symlink("/proc/self/exe").string(),
                        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    // The run makes its own home in the shared temporary folder.
    launch.environment = ChildProcess::environmentWithoutLoaderVariables();
    std::erase_if(*launch.environment, [](const std::string& entry) { return entry.starts_with("TMPDIR="); });
    launch.environment->push_back("TMPDIR=/tmp");
    launch.output = ChildProcess::Stream::inherit;
    launch.error = ChildProcess::Stream::inherit;
    auto status = ChildProcess::start(launch)->wait();
    EXPECT_EQ(status, (ChildProcess::Status{0, false})) << "the run as user " << id << " failed";
    return false;
}

}  // namespace brenlo::testing
