// What one frame of a shared tab costs, on a 1280 × 800 page view, with a call to the stand-in
// provider's answerer on loopback talking: the snapshot of the visible area, the JPEG encoding on
// a worker thread, and the engine taking the still into its video track, each in milliseconds,
// and the frame period they make with the loop's pause. The stand-in's decoded pictures give the
// frames a second it sees. Run it with a display and a session bus, as the tests run:
//     tests/support/headless build/bench/bench_ShareBench

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "Brenlo/core/Capture.h"
#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/ShareFrame.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "bench/SessionMain.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RealtimePeer.h"
#include "tests/support/TestServer.h"

namespace {

using namespace brenlo;
namespace support = brenlo::testing;

constexpr int viewWidth = 1280;
constexpr int viewHeight = 800;

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// An ordinary article: headings, text, a coloured box, a picture of gradients.
std::string articlePage() {
    std::string body =
        "<html><head><title>Article</title><style>body{font:16px sans-serif;margin:40px}"
        ".box{background:#3a7bd5;color:white;padding:20px}"
        ".art{height:200px;background:linear-gradient(90deg,#e66465,#9198e5)}</style></head><body>"
        "<h1>Article</h1><div class='box'>A coloured box</div><div class='art'></div>";
    for (int i = 0; i < 30; ++i)
        body += "<p>Paragraph " + std::to_string(i) +
                ": the quick brown fox jumps over the lazy dog, and the dog does not mind at all.</p>";
    return body + "</body></html>";
}

struct Setting {
    support::TestServer server;
    GtkWindow* window = nullptr;
    WebKitWebView* web = nullptr;
    support::RealtimePeer peer;
    std::unique_ptr<GstCallEngine> engine;
    bool ready = false;

    Setting() {
        server.page("/article", articlePage());
        window = GTK_WINDOW(gtk_window_new());
        web = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_widget_set_size_request(GTK_WIDGET(web), viewWidth, viewHeight);
        gtk_window_set_child(window, GTK_WIDGET(web));
        gtk_window_present(window);
        webkit_web_view_load_uri(web, server.url("/article").c_str());
        support::runUntil([&] { return !webkit_web_view_is_loading(web) && gtk_widget_get_width(GTK_WIDGET(web)) > 0; },
                          30000);
        support::settle();
        ready = call();
    }

    // A call of a real engine to the stand-in's answerer, talking and sharing.
    bool call() {
        engine = std::make_unique<GstCallEngine>(
            GstCallEngine::TestSetup{"audiotestsrc is-live=true wave=sine", {"127.0.0.1"}});
        bool started = false;
        engine->listen([&started](const CallPage::Message& m) { started = started || m.type == "started"; });
        if (!engine->load()) return false;
        std::optional<std::optional<std::string>> offer;
        engine->offer([&](std::optional<std::string> sdp) { offer = std::move(sdp); });
        if (!support::runUntil([&] { return offer.has_value(); }, 10000) || !*offer) return false;
        std::optional<std::string> answer;
        peer.answer(**offer, [&](std::string a) { answer = std::move(a); });
        if (!support::runUntil([&] { return answer.has_value(); }, 10000)) return false;
        engine->answer(*answer, [](std::optional<bool>) {});
        if (!support::runUntil([&] { return started; }, 20000)) return false;
        engine->listen(nullptr);
        std::optional<std::optional<bool>> began;
        engine->beginShare("BENCH", [&](std::optional<bool> ok) { began = ok; });
        return support::runUntil([&] { return began.has_value(); }, 5000) && *began == true;
    }
};

Setting& setting() {
    static Setting* shared = new Setting();
    return *shared;
}

// One frame as the loop makes it, step by step; the task's result is the times of its steps.
struct Steps {
    double snapshot = 0, encoding = 0, engine = 0;
    int width = 0, height = 0;
    std::size_t bytes = 0;
    bool ok = false;
};

Task<void> pauseFor(unsigned ms) {
    auto pause = sleepFor(ms);
    co_await pause;
}

Task<Steps> oneFrame(Setting& s) {
    Steps steps;
    auto t0 = std::chrono::steady_clock::now();
    double wanted = ShareFrame::width(gtk_widget_get_width(GTK_WIDGET(s.web)), gtk_widget_get_height(GTK_WIDGET(s.web)));
    auto snapping = Capture::frame(s.web, wanted);
    Capture::Bitmap image = co_await snapping;
    steps.snapshot = since(t0);
    steps.width = image->get_width();
    steps.height = image->get_height();
    auto t1 = std::chrono::steady_clock::now();
    auto encoding = onWorker([image] { return ShareFrame::jpeg(image); });
    std::vector<std::uint8_t> jpeg = co_await encoding;
    steps.encoding = since(t1);
    steps.bytes = jpeg.size();
    auto t2 = std::chrono::steady_clock::now();
    CallPage& page = *s.engine;
    auto sending = page.frame("BENCH", std::move(jpeg));
    std::optional<bool> sent = co_await sending;
    steps.engine = since(t2);
    steps.ok = sent == true;
    co_return steps;
}

void framePeriod(benchmark::State& state) {
    Setting& s = setting();
    if (!s.ready) {
        state.SkipWithError("the call did not come up");
        return;
    }
    Steps steps;
    for (auto _ : state) {
        steps = support::runTask(oneFrame(s), 30000);
        if (!steps.ok) {
            state.SkipWithError("the engine refused the frame");
            return;
        }
        const double period = steps.snapshot + steps.encoding + steps.engine + LiveCall::framePause * 1000;
        state.SetIterationTime(period / 1000);
        state.counters["snapshot_ms"] = steps.snapshot;
        state.counters["encoding_ms"] = steps.encoding;
        state.counters["engine_ms"] = steps.engine;
        state.counters["period_ms"] = period;
    }
    state.counters["frame_width"] = steps.width;
    state.counters["frame_height"] = steps.height;
    state.counters["jpeg_bytes"] = double(steps.bytes);
}

// The loop as it runs, pause included, for 20 frames: how many frames a second the stand-in
// decodes.
void decodedRate(benchmark::State& state) {
    Setting& s = setting();
    if (!s.ready) {
        state.SkipWithError("the call did not come up");
        return;
    }
    constexpr int frames = 20;
    for (auto _ : state) {
        const size_t before = s.peer.pictures().size();
        auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            if (!support::runTask(oneFrame(s), 30000).ok) {
                state.SkipWithError("the engine refused the frame");
                return;
            }
            // The loop's pause, with the main loop turning as it does while the loop sleeps.
            support::runTask(pauseFor(static_cast<unsigned>(LiveCall::framePause * 1000)), 5000);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(seconds);
        state.counters["sent_per_s"] = frames / seconds;
        state.counters["decoded_per_s"] = double(s.peer.pictures().size() - before) / seconds;
    }
}

BENCHMARK(framePeriod)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(decodedRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return brenlo::bench::sessionMain(argc, argv, [] { setting(); });
}
