#pragma once

// Every test process runs in a home of its own: a fresh temporary folder holds HOME and the
// XDG folders, so no test reads or writes the user's files or another test's.

#include <filesystem>

namespace brenlo::testing {

class TestHome {
public:
    // Creates the folder and points the environment at it.
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The process's home, set up by the test main.
    static TestHome& current();

private:
    std::filesystem::path root_;
};

}  // namespace brenlo::testing
