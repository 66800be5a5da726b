#pragma once

// The main of a benchmark that drives this process's browser session: a test home of its own,
// GTK set up, the setting prepared before the first benchmark runs.

#include <csignal>
#include <functional>

#include <benchmark/benchmark.h>

#include "tests/support/GtkTest.h"
#include "tests/support/TestHome.h"

namespace brenlo::bench {

inline int sessionMain(int argc, char** argv, const std::function<void()>& prepare) {
    // A home of its own, as every test process has, before anything reads the environment.
    brenlo::testing::TestHome home;
    std::signal(SIGPIPE, SIG_IGN);
    brenlo::testing::initGtk();
    prepare();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace brenlo::bench
