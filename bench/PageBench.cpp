// What an agent waits for when it looks at and operates a page, through a real brenlo-mcp (as in
// RoundTripBench, one socket connection per call to this process's browser session):
// - a viewport screenshot of a 1280 × 800 agent tab, from request to decodable image content;
// - snapshot, click and fill on a page of 500 controls; the snapshot's size in characters is
//   reported beside its time.
//
// Each repetition is one call; the median and the 95th percentile are over all of them. Run it
// the way the tests run, with a display and a session bus:
//     xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session ... -- build/bench/bench_PageBench

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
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

constexpr int calls = 100;
constexpr int viewWidth = 1280;
constexpr int viewHeight = 800;
const Peer benchAgent("bench-agent", "Bench");

// An ordinary article: headings, text, a coloured box.
std::string articlePage() {
    std::string body =
        "<html><head><title>Article</title><style>body{font:16px sans-serif;margin:40px}"
        ".box{background:#3a7bd5;color:white;padding:20px}</style></head><body><h1>Article</h1>"
        "<div class='box'>A coloured box</div>";
    for (int i = 0; i < 30; ++i)
        body += "<p>Paragraph " + std::to_string(i) +
                ": the quick brown fox jumps over the lazy dog, and the dog does not mind at all.</p>";
    return body + "</body></html>";
}

// 400 buttons and 100 labelled text fields.
std::string manyControlsPage() {
    std::string body = "<html><head><title>Many</title></head><body>";
    for (int i = 0; i < 400; ++i) body += "<button>Item " + std::to_string(i) + "</button> ";
    for (int i = 0; i < 100; ++i) body += "<label>Field " + std::to_string(i) + " <input></label> ";
    return body + "</body></html>";
}

struct Setting {
    support::TestServer server;
    BrowserWindow* window = nullptr;
    std::string article;
    std::string many;
    std::unique_ptr<bench::RelayClient> mcp;

    Setting() {
        server.page("/article", articlePage());
        server.page("/many", manyControlsPage());
        window = new BrowserWindow(BrowserSession::shared(), std::nullopt, [](const std::optional<std::string>&) {});
        window->set_default_size(viewWidth + 100, viewHeight + 150);
        window->present();
        support::runUntil([&] { return window->browser()->window() != nullptr && window->is_active(); });
        BrowserSession::shared().agents->setAccess(true);
        many = perform("browser_open", {{"url", server.url("/many")}}).at("tab");
        article = perform("browser_open", {{"url", server.url("/article")}}).at("tab");
        fitView();

        mcp = std::make_unique<bench::RelayClient>();
    }

    // Sizes the window so that the agent tab's page view is exactly 1280 × 800.
    void fitView() {
        GtkWidget* view = nullptr;
        for (const auto& tab : BrowserSession::shared().agentTabs())
            if (tab->id == article) view = GTK_WIDGET(tab->web.get().get());
        for (int attempt = 0; attempt < 5 && view; ++attempt) {
            support::settle();
            int w = gtk_widget_get_width(view), h = gtk_widget_get_height(view);
            if (w == viewWidth && h == viewHeight) return;
            int dw = 0, dh = 0;
            window->get_default_size(dw, dh);
            if (dw <= 0 || dh <= 0) dw = window->get_width(), dh = window->get_height();
            window->set_default_size(dw + viewWidth - w, dh + viewHeight - h);
        }
        std::fprintf(stderr, "the page view is %d x %d, not %d x %d\n", view ? gtk_widget_get_width(view) : 0,
                     view ? gtk_widget_get_height(view) : 0, viewWidth, viewHeight);
    }

    static json perform(const std::string& name, json arguments) {
        auto running = BrowserSession::shared().agents->perform(name, std::move(arguments), benchAgent);
        return support::runTask(running, 30000);
    }

    json call(const std::string& tool, json arguments) { return mcp->call(tool, std::move(arguments)); }

    // The refs of the page's first button and first field, from one snapshot.
    std::pair<std::string, std::string> refs() {
        json snapshot = call("browser_snapshot", {{"tab", many}})["result"]["structuredContent"];
        std::string button, field;
        for (const auto& line : snapshot["controls"]) {
            std::string text = line.get<std::string>();
            std::string ref = text.substr(0, text.find(' '));
            if (button.empty() && text.find("button") != std::string::npos) button = ref;
        }
        // The fields come after the 400 buttons.
        json page = call("browser_snapshot", {{"tab", many}, {"start", 400}})["result"]["structuredContent"];
        for (const auto& line : page["controls"]) {
            std::string text = line.get<std::string>();
            if (field.empty() && text.find("Field 0") != std::string::npos) field = text.substr(0, text.find(' '));
        }
        return {button, field};
    }
};

Setting& setting() {
    static Setting* shared = new Setting();
    return *shared;
}

void viewportScreenshot(benchmark::State& state) {
    Setting& s = setting();
    s.call("browser_focus", {{"tab", s.article}});
    std::size_t bytes = 0;
    for (auto _ : state) {
        json answer = s.call("browser_screenshot", {{"tab", s.article}});
        bytes = answer["result"]["content"][0]["data"].get_ref<const std::string&>().size();
    }
    state.counters["base64_chars"] = double(bytes);
}

void snapshot500(benchmark::State& state) {
    Setting& s = setting();
    s.call("browser_focus", {{"tab", s.many}});
    std::size_t size = 0;
    for (auto _ : state) {
        json answer = s.call("browser_snapshot", {{"tab", s.many}});
        size = answer["result"]["content"][0]["text"].get_ref<const std::string&>().size();
    }
    state.counters["snapshot_chars"] = double(size);
}

void click500(benchmark::State& state) {
    Setting& s = setting();
    auto [button, field] = s.refs();
    for (auto _ : state) benchmark::DoNotOptimize(s.call("browser_click", {{"tab", s.many}, {"ref", button}}));
}

void fill500(benchmark::State& state) {
    Setting& s = setting();
    auto [button, field] = s.refs();
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            s.call("browser_fill", {{"tab", s.many}, {"ref", field}, {"text", "value " + std::to_string(++n)}}));
}

void perCall(benchmark::internal::Benchmark* b) { bench::perCall(b, calls); }

BENCHMARK(viewportScreenshot)->Apply(perCall);
BENCHMARK(snapshot500)->Apply(perCall);
BENCHMARK(click500)->Apply(perCall);
BENCHMARK(fill500)->Apply(perCall);

}  // namespace

int main(int argc, char** argv) {
    return brenlo::bench::sessionMain(argc, argv, [] { setting(); });
}
