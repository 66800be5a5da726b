#pragma once

// A browser session of its own for each test, on a fresh defaults file in the test home: nothing
// one test leaves behind reaches the next. Features are composed in by the tests that need them.

#include <string>

#include <gtest/gtest.h>

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/platform/Defaults.h"
#include "tests/support/TestFiles.h"

namespace brenlo::testing {

// A name for a fresh defaults file: the running test's, numbered so that several fit in one test.
inline std::string uniqueDefaultsName() {
    static int counter = 0;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("session");
    for (char& c : name)
        if (c == '/') c = '_';
    return name + "." + std::to_string(++counter);
}

struct TestSession {
    TestSession() : defaults(freshDefaultsFile(uniqueDefaultsName())), session(defaults) {}
    Defaults defaults;
    BrowserSession session;
};

}  // namespace brenlo::testing
