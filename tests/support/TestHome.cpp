/*
 * Gives the process a temporary home by changing environment variables, which children started
 * later inherit. Construct it before code that reads them, as GLib caches such folders on first
 * use. current() dereferences a plain pointer, so it needs a living TestHome.
 */
#include "tests/support/TestHome.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace brenlo::testing {

namespace {
TestHome* currentHome = nullptr;
}

TestHome::TestHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brenlo-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary home");
    root_ = pattern;
    auto make = [&](const char* name, const char* sub) {
        auto dir = root_ / sub;
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        setenv(name, dir.c_str(), 1);
    };
    setenv("HOME", root_.c_str(), 1);
    make("XDG_CONFIG_HOME", "config");
    make("XDG_DATA_HOME", "data");
    make("XDG_CACHE_HOME", "cache");
    make("XDG_RUNTIME_DIR", "runtime");
    std::filesystem::create_directories(root_ / "Downloads");
    // Keep GIO from reaching for desktop services that a headless run does not have.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    currentHome = this;
}

TestHome::~TestHome() {
    if (currentHome == this) currentHome = nullptr;
    std::error_code ec;
    // Setting the variable to any value keeps the folder. The error code stops a failed removal
    // from throwing out of the destructor.
    if (!std::getenv("BRENLO_KEEP_TEST_HOME")) std::filesystem::remove_all(root_, ec);
}

TestHome& TestHome::current() { return *currentHome; }

}  // namespace brenlo::testing
