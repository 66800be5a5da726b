// How long one agent tool call takes from the client's side: through a real brenlo-mcp process
// (JSON-RPC on its standard streams, one socket connection per call to this process's browser
// session), beside the same call made in process through the session's perform. The difference
// is what the relay costs.
//
// Each repetition is one call; the median and the 95th percentile are over all of them. Run it
// the way the tests run, with a display and a session bus:
//     xvfb-run -a dbus-run-session -- build/bench/bench_RoundTripBench

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/window/BrowserWindow.h"
#include "bench/PerCall.h"
#include "bench/RelayReader.h"
#include "bench/SessionMain.h"
#include "tests/mcp/McpProcess.h"
#include "tests/support/GtkTest.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestServer.h"

namespace {

using nlohmann::json;
using namespace brenlo;
namespace support = brenlo::testing;

constexpr int calls = 250;
const Peer benchAgent("bench-agent", "Bench");

struct Setting {
    support::TestServer server;
    BrowserWindow* window = nullptr;
    std::string tab;
    std::unique_ptr<support::McpProcess> mcp;
    std::unique_ptr<bench::RelayReader> reader;
    int id = 0;
    int page = 0;

    Setting() {
        for (const char* path : {"/a", "/b"})
            server.page(path, std::string("<html><head><title>") + path + "</title></head><body>page</body></html>");
        window = new BrowserWindow(BrowserSession::shared(), std::nullopt, [](const std::optional<std::string>&) {});
        window->present();
        support::runUntil([&] { return window->browser()->window() != nullptr; });
        BrowserSession::shared().agents->setAccess(true);
        tab = perform("browser_open", {{"url", server.url("/a")}}).at("tab");

        mcp = std::make_unique<support::McpProcess>(std::vector<std::string>{"--agent", "Bench"},
                                                    support::McpProcess::testEnvironment());
        reader = std::make_unique<bench::RelayReader>(*mcp);
        relay("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}});
        mcp->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

    static json perform(const std::string& name, json arguments) {
        auto running = BrowserSession::shared().agents->perform(name, std::move(arguments), benchAgent);
        return support::runTask(running, 30000);
    }

    json relay(const std::string& method, json params) {
        json message = {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", std::move(params)}};
        mcp->send(message.dump());
        json response = json::parse(reader->next());
        if (!response.contains("result") || response["result"].value("isError", false))
            std::fprintf(stderr, "unexpected answer: %s\n", response.dump().c_str());
        return response;
    }

    json call(const std::string& tool, json arguments) {
        return relay("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
    }

    // The other page each time, so that every navigation loads.
    std::string nextPage() { return server.url(++page % 2 ? "/b" : "/a"); }
};

Setting& setting() {
    static Setting* shared = new Setting();
    return *shared;
}

void inProcessTabs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Setting::perform("browser_tabs", json::object()));
}

void relayedTabs(benchmark::State& state) {
    Setting& s = setting();
    for (auto _ : state) benchmark::DoNotOptimize(s.call("browser_tabs", json::object()));
}

void inProcessNavigate(benchmark::State& state) {
    Setting& s = setting();
    for (auto _ : state)
        benchmark::DoNotOptimize(Setting::perform("browser_navigate", {{"tab", s.tab}, {"url", s.nextPage()}}));
}

void relayedNavigate(benchmark::State& state) {
    Setting& s = setting();
    for (auto _ : state) benchmark::DoNotOptimize(s.call("browser_navigate", {{"tab", s.tab}, {"url", s.nextPage()}}));
}

void perCall(benchmark::internal::Benchmark* b) { bench::perCall(b, calls); }

BENCHMARK(inProcessTabs)->Apply(perCall);
BENCHMARK(relayedTabs)->Apply(perCall);
BENCHMARK(inProcessNavigate)->Apply(perCall);
BENCHMARK(relayedNavigate)->Apply(perCall);

}  // namespace

int main(int argc, char** argv) {
    return brenlo::bench::sessionMain(argc, argv, [] { setting(); });
}
