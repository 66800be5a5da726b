// The real `brenlo` executable under Xvfb, each run on a session bus of its own so that runs of
// parallel tests never find one another's instance.

#include <csignal>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "BuildConfig.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "tests/support/MainLoop.h"

using brenlo::GErrorHolder;
using brenlo::testing::runUntil;

namespace {

struct Window {
    std::string title;
    std::string size;
};

std::string run(std::vector<const gchar*> argv) {
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr,
                      &status, nullptr))
        return {};
    std::string text = out ? out : "";
    g_free(out);
    return text;
}

// The top-level windows of the browser process `pid` as the X server lists them (other tests
// may run browsers on the same display at the same time).
std::vector<Window> browserWindows(const std::string& pid) {
    std::string text = run({"xwininfo", "-root", "-tree"});
    std::vector<Window> windows;
    const std::string appClass = std::string("(\"") + brenlo::build::appID + "\"";
    std::regex line(R"rx((0x[0-9a-f]+) "(.*)": \((".*")\)\s+(\d+x\d+))rx");
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (!std::regex_search(l, m, line)) continue;
        if (("(" + m[3].str()).rfind(appClass, 0) != 0) continue;
        std::string id = m[1].str();
        if (run({"xprop", "-id", id.c_str(), "_NET_WM_PID"}).find("= " + pid + "\n") == std::string::npos) continue;
        windows.push_back({m[2].str(), m[4].str()});
    }
    return windows;
}

class Process {
public:
    explicit Process(std::vector<std::string> arguments) {
        std::string binary = std::string(BRENLO_BINARY_DIR) + "/brenlo";
        std::vector<const gchar*> argv{binary.c_str()};
        for (const auto& a : arguments) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GErrorHolder error;
        process_ = brenlo::adopt(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.out()));
        if (!process_) ADD_FAILURE() << "could not start brenlo: " << (error ? error->message : "");
        if (process_) pid_ = g_subprocess_get_identifier(process_.get());
    }
    ~Process() {
        if (process_ && !exited()) {
            g_subprocess_force_exit(process_.get());
            wait();
        }
    }

    std::string pid() const {
        const gchar* id = process_ ? g_subprocess_get_identifier(process_.get()) : nullptr;
        return id ? id : pid_;
    }

    void signal(int number) { g_subprocess_send_signal(process_.get(), number); }

    // Waits for the end of the process; its exit status, or none when it did not end normally.
    std::optional<int> wait(unsigned timeoutMs = 20000) {
        if (!process_) return std::nullopt;
        if (!exited()) {
            bool done = false;
            g_subprocess_wait_async(
                process_.get(), nullptr, [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
            if (!runUntil([&] { return done; }, timeoutMs)) {
                g_subprocess_force_exit(process_.get());
                runUntil([&] { return done; }, 5000);
                ADD_FAILURE() << "brenlo did not end in time";
                return std::nullopt;
            }
        }
        if (!g_subprocess_get_if_exited(process_.get())) return std::nullopt;
        return g_subprocess_get_exit_status(process_.get());
    }

    // Everything the process wrote to its standard output (after it ended).
    std::string output() {
        GInputStream* stream = g_subprocess_get_stdout_pipe(process_.get());
        std::string text;
        char buffer[4096];
        gssize n;
        while ((n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) text.append(buffer, n);
        return text;
    }

private:
    bool exited() const { return g_subprocess_get_identifier(process_.get()) == nullptr; }
    brenlo::GObjectPtr<GSubprocess> process_;
    std::string pid_;
};

class BrenloProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The private bus unsets DISPLAY (against X11 autolaunch); the browser needs it back.
        std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        if (!display.empty()) g_setenv("DISPLAY", display.c_str(), TRUE);
    }
    static void TearDownTestSuite() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    static bool waitForWindows(const Process& process, const std::function<bool(const std::vector<Window>&)>& done,
                               unsigned timeoutMs = 15000) {
        // Every look opens X connections of its own; looking ten times a second spares the display.
        gint64 nextLook = 0;
        return runUntil(
            [&] {
                gint64 now = g_get_monotonic_time();
                if (now < nextLook) return false;
                nextLook = now + 100000;
                return done(browserWindows(process.pid()));
            },
            timeoutMs);
    }

    static GTestDBus* bus_;
};

GTestDBus* BrenloProcess::bus_ = nullptr;

TEST_F(BrenloProcess, OpensAWindowTitledAfterItsTabAndQuitsOnTermAndInterrupt) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(g_strsignal(signal));
        Process brenlo({});
        // The X window is created 1 × 1 and sized on its first layout, which may come after the title.
        ASSERT_TRUE(waitForWindows(
            brenlo, [](const auto& w) { return w.size() == 1 && w[0].title == "Start Page" && w[0].size != "1x1"; }))
            << "no window titled after its tab";
        EXPECT_EQ(browserWindows(brenlo.pid()).front().size, "1180x780");
        brenlo.signal(signal);
        EXPECT_EQ(brenlo.wait(), std::optional<int>(0));
    }
}

TEST_F(BrenloProcess, ALinkHandedToASecondLaunchReachesTheOpenWindow) {
    Process brenlo({});
    ASSERT_TRUE(waitForWindows(brenlo, [](const auto& w) { return w.size() == 1; }));
    Process link({"https://example.com/some/page"});
    EXPECT_EQ(link.wait(), std::optional<int>(0)) << "the second launch hands the link over and ends";
    ASSERT_TRUE(waitForWindows(brenlo, [](const auto& w) { return w.size() == 1 && w[0].title == "example.com"; }))
        << "the link did not reach the window's tab";
    Process ignored({"ftp://example.com/file", "words"});
    EXPECT_EQ(ignored.wait(), std::optional<int>(0));
    brenlo.signal(SIGTERM);
    EXPECT_EQ(brenlo.wait(), std::optional<int>(0));
}

TEST_F(BrenloProcess, ALinkOnTheFirstLaunchOpensInItsWindow) {
    Process brenlo({"https://example.org/start"});
    ASSERT_TRUE(waitForWindows(brenlo, [](const auto& w) { return w.size() == 1 && w[0].title == "example.org"; }));
    brenlo.signal(SIGTERM);
    EXPECT_EQ(brenlo.wait(), std::optional<int>(0));
}

TEST_F(BrenloProcess, PairingSelfTestPrintsOneSentenceAndFails) {
    Process check({"--check-lockwyn"});
    EXPECT_EQ(check.wait(), std::optional<int>(1));
    EXPECT_EQ(check.output(), "Install the compatible signed edition of Lockwyn in ~/.local/opt or /opt.\n");
    EXPECT_TRUE(browserWindows(check.pid()).empty()) << "the self-test shows no interface";
}

TEST_F(BrenloProcess, SelfTestFlagWithMoreArgumentsStartsNormally) {
    Process brenlo({"--check-lockwyn", "extra"});
    ASSERT_TRUE(waitForWindows(brenlo, [](const auto& w) { return w.size() == 1 && w[0].title == "Start Page"; }));
    brenlo.signal(SIGTERM);
    EXPECT_EQ(brenlo.wait(), std::optional<int>(0));
    EXPECT_EQ(brenlo.output(), "");
}

TEST_F(BrenloProcess, InstallUpdateRunsOnlyTheWorkerAndExitsZero) {
    Process worker({"--brenlo-install-update", "/nonexistent/Brenlo.zip", std::string(64, '0'), "9.9.9"});
    EXPECT_EQ(worker.wait(), std::optional<int>(0));
    EXPECT_TRUE(browserWindows(worker.pid()).empty());
}

}  // namespace
