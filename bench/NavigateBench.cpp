// Navigation as an agent waits for it, through a real brenlo-mcp (as in PageBench) against this
// process's browser session with its window on the display:
// - a warm browser_navigate of a 282-byte loopback page, alternating between two such pages in
//   one agent tab, with where its time goes: to the start of the load (relay and dispatch), the
//   load itself up to WebKit's end of loading, and from there to the reply read by the client;
// - a new agent tab (browser_open of the same page) while the window exists, closed again
//   outside the timing;
// - the document-title read in the browser's own script world that a navigate makes when WebKit
//   has no title for the page yet: its time, how many navigates needed it, and its share of the
//   navigate's median.
//
// Each repetition is one call; the median and the 95th percentile are over all of them. Run it
// the way the tests run, with a display and a session bus:
//     xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session ... -- build/bench/bench_NavigateBench

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/SoftwareRendering.h"
#include "Brenlo/window/BrowserWindow.h"
#include "BuildConfig.h"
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
using Clock = std::chrono::steady_clock;

constexpr int calls = 100;
const Peer benchAgent("bench-agent", "Bench");

// 282 bytes, title included.
std::string smallPage(const std::string& name) {
    std::string page = "<!doctype html><html><head><meta charset=utf-8><title>" + name +
                       "</title></head><body><h1>" + name + "</h1><p>A small page on the loopback server.</p>";
    while (page.size() + std::string("</body></html>").size() < 282) page += ' ';
    return page + "</body></html>";
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Setting {
    support::TestServer server;
    BrowserWindow* window = nullptr;
    std::string tab;
    std::unique_ptr<bench::RelayClient> mcp;

    // The times of the last navigate's load, as the tab reports them.
    std::optional<Clock::time_point> started, ended;
    std::vector<double> toStart, load, toReply, titleReads;
    int navigates = 0, untitled = 0;

    Setting() {
        server.page("/one", smallPage("Page one"));
        server.page("/two", smallPage("Page two"));
        window = new BrowserWindow(BrowserSession::shared(), std::nullopt, [](const std::optional<std::string>&) {});
        window->set_default_size(1380, 950);
        window->present();
        support::runUntil([&] { return window->browser()->window() != nullptr && window->is_active(); });
        BrowserSession::shared().agents->setAccess(true);

        mcp = std::make_unique<bench::RelayClient>();
        tab = call("browser_open", {{"url", server.url("/one")}})["result"]["structuredContent"]["tab"];
        auto shown = find(tab);
        shown->pageStarted.connect([this] { started = Clock::now(); });
        g_signal_connect(shown->web.get().get(), "notify::is-loading", G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer self) {
                             if (!webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)))
                                 static_cast<Setting*>(self)->ended = Clock::now();
                         }),
                         this);
    }

    static std::shared_ptr<Tab> find(const std::string& id) {
        for (const auto& candidate : BrowserSession::shared().agentTabs())
            if (candidate->id == id) return candidate;
        return nullptr;
    }

    json call(const std::string& tool, json arguments) { return mcp->call(tool, std::move(arguments)); }

    // One navigate, with its parts recorded.
    void navigate(const std::string& path) {
        started.reset();
        ended.reset();
        auto sent = Clock::now();
        json reply = call("browser_navigate", {{"tab", tab}, {"url", server.url(path)}});
        auto answered = Clock::now();
        if (reply["result"]["structuredContent"].contains("failure")) {
            std::fprintf(stderr, "navigate failed: %s\n", reply.dump().c_str());
            std::exit(1);
        }
        ++navigates;
        if (started && ended) {
            toStart.push_back(micros(*started - sent));
            load.push_back(micros(*ended - *started));
            toReply.push_back(micros(answered - *ended));
        }
        // What the navigate found when it asked WebKit for the title at the end of the load.
        const char* title = webkit_web_view_get_title(find(tab)->web.get().get());
        if (!title || !*title) ++untitled;
    }

    // The document-title read in the browser's world, as a navigate makes it.
    double readTitle() {
        struct Answer {
            bool done = false;
        } answer;
        auto began = Clock::now();
        webkit_web_view_evaluate_javascript(
            find(tab)->web.get().get(), "document.title", -1, build::appID, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
                    g_object_unref(value);
                static_cast<Answer*>(data)->done = true;
            },
            &answer);
        while (!answer.done) g_main_context_iteration(nullptr, TRUE);
        return micros(Clock::now() - began);
    }
};

Setting& setting() {
    static Setting* shared = new Setting();
    return *shared;
}

void warmNavigate(benchmark::State& state) {
    Setting& s = setting();
    static bool warm = false;
    if (!warm) {
        // Warm: both pages have been loaded once in this tab.
        s.navigate("/two");
        s.navigate("/one");
        s.toStart.clear();
        s.load.clear();
        s.toReply.clear();
        s.navigates = s.untitled = 0;
        warm = true;
    }
    static int n = 0;
    for (auto _ : state) s.navigate(++n % 2 ? "/two" : "/one");
    state.counters["to_load_start_us"] = median(s.toStart);
    state.counters["load_us"] = median(s.load);
    state.counters["load_end_to_reply_us"] = median(s.toReply);
    state.counters["untitled_loads"] = s.untitled;
}

void newTab(benchmark::State& state) {
    Setting& s = setting();
    for (auto _ : state) {
        json reply = s.call("browser_open", {{"url", s.server.url("/one")}});
        state.PauseTiming();
        s.call("browser_close", {{"tab", reply["result"]["structuredContent"]["tab"]}});
        state.ResumeTiming();
    }
}

void titleRead(benchmark::State& state) {
    Setting& s = setting();
    for (auto _ : state) s.titleReads.push_back(s.readTitle());
    // The share of a navigate's median that the read takes when every navigate makes it, and
    // as often as the navigates above needed it.
    double navigate = 0;
    if (!s.load.empty()) navigate = median(s.toStart) + median(s.load) + median(s.toReply);
    double read = median(s.titleReads);
    state.counters["share_if_always_pct"] = navigate > 0 ? 100.0 * read / navigate : 0;
    state.counters["share_measured_pct"] =
        navigate > 0 && s.navigates > 0 ? 100.0 * read * s.untitled / s.navigates / navigate : 0;
}

void perCall(benchmark::internal::Benchmark* b) { bench::perCall(b, calls); }

BENCHMARK(warmNavigate)->Apply(perCall);
BENCHMARK(newTab)->Apply(perCall);
BENCHMARK(titleRead)->Apply(perCall);

}  // namespace

int main(int argc, char** argv) {
    // Drawn as the browser draws on this display.
    brenlo::softwareRendering::choose();
    return brenlo::bench::sessionMain(argc, argv, [] { setting(); });
}
