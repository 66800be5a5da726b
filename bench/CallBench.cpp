// How quickly a Live call comes up on the webrtcbin engine against the stand-in provider's
// answerer on loopback: the complete offer, the call talking ("started") and the first chunk of
// the far end's voice, each in milliseconds from the offer being asked for. The first call of the
// process ("cold") also loads the plugins and makes the DTLS certificate; later ones are "warm".
//     build/bench/bench_CallBench

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "Brenlo/live/GstCallEngine.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RealtimePeer.h"

namespace {

using namespace brenlo;
namespace support = brenlo::testing;

struct Times {
    double offer = 0, started = 0, chunk = 0;
    bool ok = false;
};

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

Times oneCall() {
    Times times;
    support::RealtimePeer peer;
    GstCallEngine engine(GstCallEngine::TestSetup{"audiotestsrc is-live=true wave=sine", {"127.0.0.1"}});
    bool started = false, chunk = false;
    auto t0 = std::chrono::steady_clock::now();
    engine.listen([&](const CallPage::Message& m) {
        if (m.type == "started" && !started) {
            started = true;
            times.started = since(t0);
        }
        if (m.type == "playback" && !chunk) {
            chunk = true;
            times.chunk = since(t0);
        }
    });
    if (!engine.load()) return times;
    std::optional<std::optional<std::string>> offer;
    engine.offer([&](std::optional<std::string> sdp) { offer = std::move(sdp); });
    if (!support::runUntil([&] { return offer.has_value(); }, 6000) || !*offer) return times;
    times.offer = since(t0);
    std::optional<std::string> answer;
    peer.answer(**offer, [&](std::string a) { answer = std::move(a); });
    if (!support::runUntil([&] { return answer.has_value(); }, 6000)) return times;
    std::optional<std::optional<bool>> applied;
    engine.answer(*answer, [&](std::optional<bool> ok) { applied = ok; });
    times.ok = support::runUntil([&] { return chunk; }, 8000);
    engine.release();
    support::runFor(50);
    return times;
}

void report(benchmark::State& state) {
    for (auto _ : state) {
        Times t = oneCall();
        if (!t.ok) {
            state.SkipWithError("the call did not come up");
            return;
        }
        state.SetIterationTime(t.chunk / 1000);
        state.counters["offer_ms"] = t.offer;
        state.counters["started_ms"] = t.started;
        state.counters["first_chunk_ms"] = t.chunk;
    }
}

// Registered first so that it runs on a process that has made no call yet.
void cold(benchmark::State& state) { report(state); }
void warm(benchmark::State& state) { report(state); }

BENCHMARK(cold)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(warm)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
