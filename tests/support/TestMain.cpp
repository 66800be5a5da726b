#include <csignal>

#include <gtest/gtest.h>

#include "tests/support/TestHome.h"

int main(int argc, char** argv) {
    // Set up before anything reads the environment.
    brenlo::testing::TestHome home;
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
