// The agent round trip as a user meets it: the real application (BrenloApp, what build/brenlo
// runs) with its window on the display and its main loop run by GTK, agent access switched on
// with the Agents panel's switch, one agent tab open, and the real brenlo-mcp relaying each
// call over one MCP session on its standard streams. Each repetition is one browser_tabs call,
// timed from the request line written to the response line read.
//
// The calls are made from a thread of their own, as an MCP client in another process would make
// them; the main thread only runs the application. Run it the way the tests run, with a display
// and a session bus of its own (dbus-run-session --config-file=tests/support/dbus-session.conf):
//     xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session ... -- build/bench/bench_WindowRoundTripBench

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>

#include "Brenlo/app/BrenloApp.h"
#include "Brenlo/app/BrowserEntry.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/platform/Task.h"
#include "bench/PerCall.h"
#include "tests/mcp/McpProcess.h"
#include "tests/support/GtkTest.h"
#include "tests/support/TestHome.h"

namespace {

using nlohmann::json;
using namespace brenlo;
namespace support = brenlo::testing;

constexpr int calls = 250;

// One MCP session of one brenlo-mcp process, driven from the calling thread.
class Session {
public:
    Session() : mcp_({"--agent", "Bench"}, support::McpProcess::testEnvironment()) {
        relay("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}});
        mcp_.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

    json call(const std::string& tool, json arguments) {
        return relay("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
    }

private:
    json relay(const std::string& method, json params) {
        json message = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}};
        mcp_.send(message.dump());
        auto line = mcp_.readLine(60000);
        json response = line ? json::parse(*line, nullptr, false) : json();
        if (!response.is_object() || !response.contains("result") || response["result"].value("isError", false)) {
            std::fprintf(stderr, "unexpected answer: %s\n", line ? line->c_str() : "(none)");
            std::exit(1);
        }
        return response;
    }

    support::McpProcess mcp_;
    int id_ = 0;
};

Session* session = nullptr;

GtkWidget* named(const char* name);

// Right after access is switched on the Agents panel is open, and it logs every call.
void tabsWithAgentsPanel(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(session->call("browser_tabs", json::object()));
}

// The panel closed again with its button, as most of the time.
void tabsWithPanelClosed(benchmark::State& state) {
    static bool closed = false;
    if (!closed) {
        std::atomic<bool> gone = false;
        detail::postToMain([&gone] {
            gtk_widget_activate(named("agents-button"));
            g_timeout_add(
                10,
                [](gpointer flag) -> gboolean {
                    GtkWidget* panel = named("agents-panel");
                    if (panel && gtk_widget_get_mapped(panel)) return G_SOURCE_CONTINUE;
                    static_cast<std::atomic<bool>*>(flag)->store(true);
                    return G_SOURCE_REMOVE;
                },
                &gone);
        });
        while (!gone) g_usleep(10000);
        closed = true;
    }
    for (auto _ : state) benchmark::DoNotOptimize(session->call("browser_tabs", json::object()));
}

BENCHMARK(tabsWithAgentsPanel)->Apply([](benchmark::internal::Benchmark* b) { bench::perCall(b, calls); });
BENCHMARK(tabsWithPanelClosed)->Apply([](benchmark::internal::Benchmark* b) { bench::perCall(b, calls); });

GtkWidget* named(const char* name) {
    for (GList* w = gtk_application_get_windows(GTK_APPLICATION(g_application_get_default())); w; w = w->next)
        if (GtkWidget* found = support::findNamed(GTK_WIDGET(w->data), name)) return found;
    return nullptr;
}

// Waits on the main loop for the window, opens the Agents panel with its button and flips the
// access switch as a user does, then hands over to the calls.
gboolean prepare(gpointer app) {
    auto& browser = BrowserSession::shared();
    // Agent tabs open in the active window, which the window becomes once the display says so.
    if (browser.enabled.get() && browser.active.get()) {
        std::thread([app] {
            Session relay;
            relay.call("browser_open", {{"url", "brenlo://playground"}});
            session = &relay;
            benchmark::RunSpecifiedBenchmarks();
            session = nullptr;
            detail::postToMain([app] { static_cast<BrenloApp*>(app)->quit(); });
        }).detach();
        return G_SOURCE_REMOVE;
    }
    static int looks = 0;
    if (++looks > 300) {
        std::fprintf(stderr, "agent access did not come on\n");
        std::exit(1);
    }
    GtkWidget* access = named("agent-access");
    if (browser.enabled.get()) {
        // Waiting for the window to become active.
    } else if (access && gtk_widget_get_mapped(access)) {
        gtk_widget_activate(access);
    } else if (GtkWidget* button = named("agents-button"); button && gtk_widget_get_mapped(button) && !access) {
        gtk_widget_activate(button);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // A home of its own, as every test process has, before anything reads the environment.
    brenlo::testing::TestHome home;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::vector<std::string> arguments{argv[0]};
    if (auto status = BrowserEntry::main(arguments)) return *status;
    BrenloApp app(arguments);
    g_timeout_add(100, prepare, &app);
    int status = app.run();
    benchmark::Shutdown();
    return status;
}
