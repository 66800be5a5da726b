// How quickly a Live call comes up on the webrtcbin engine against the stand-in provider's
// answerer on loopback: the complete offer, the call talking ("started"), the first chunk of the
// far end's voice and its first sample at the reply player's output, each in milliseconds from
// the offer being asked for; then from "started" to the first "playback" message, and from the
// stand-in's send of a transcript event to the message the caption is made from (the caption is
// appended in the same main-loop turn). The first call of the process ("cold") also loads the
// plugins and makes the DTLS certificate; later ones are "warm".
// The reply player on its own: from the push of a reply's second chunk (the one that starts
// playback) to the first sample at its output.
//     build/bench/bench_CallBench

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveSpeaker.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RealtimePeer.h"

namespace {

using namespace brenlo;
namespace support = brenlo::testing;

struct Times {
    double offer = 0, started = 0, chunk = 0, heard = 0, caption = 0;
    bool ok = false;
};

constexpr const char* transcript =
    R"({"type":"session.output_transcript.delta","delta":"Measured.","start":5000,"end":5400})";

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

Times oneCall() {
    Times times;
    support::RealtimePeer peer;
    GstCallEngine engine(GstCallEngine::TestSetup{"audiotestsrc is-live=true wave=sine", {"127.0.0.1"}});
    bool started = false, chunk = false, heard = false, captioned = false;
    auto t0 = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point sent;
    LiveSpeaker speaker(LiveSpeaker::TestSink{"appsink sync=true", [&](std::vector<float>) {
                                                  if (heard) return;
                                                  heard = true;
                                                  times.heard = since(t0);
                                              }});
    engine.listen([&](const CallPage::Message& m) {
        if (m.type == "started" && !started) {
            started = true;
            times.started = since(t0);
        }
        if (m.type == "playback") {
            if (!chunk) {
                chunk = true;
                times.chunk = since(t0);
            }
            speaker.play(std::as_bytes(std::span<const float>(m.pcm)), 1.0);
        }
        if (m.type == "session.output_transcript.delta" && m.fields.value("delta", "") == "Measured.") {
            captioned = true;
            times.caption = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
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
    times.ok = support::runUntil([&] { return chunk && heard; }, 8000);
    sent = std::chrono::steady_clock::now();
    peer.send(transcript);
    times.ok = times.ok && support::runUntil([&] { return captioned; }, 3000);
    speaker.stop();
    engine.release();
    support::settle();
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
        state.counters["first_heard_ms"] = t.heard;
        state.counters["started_to_playback_ms"] = t.chunk - t.started;
        state.counters["started_to_heard_ms"] = t.heard - t.started;
        state.counters["transcript_to_caption_ms"] = t.caption;
    }
}

// One reply of 20 chunks; the time from the second push to the first sample at the output.
void secondChunk(benchmark::State& state) {
    LiveSpeaker::TestSink sink{"appsink sync=true", nullptr};
    bool heard = false;
    std::chrono::steady_clock::time_point pushed;
    double ms = 0;
    sink.heard = [&](std::vector<float>) {
        if (heard) return;
        heard = true;
        ms = since(pushed);
    };
    LiveSpeaker speaker(sink);
    std::vector<float> tone(LiveSpeaker::chunkFrames, 0.25f);
    auto chunk = std::as_bytes(std::span<const float>(tone));
    for (auto _ : state) {
        heard = false;
        speaker.stop();
        speaker.play(chunk, 1.0);
        pushed = std::chrono::steady_clock::now();
        speaker.play(chunk, 1.0);
        for (int i = 0; i < 18; ++i) speaker.play(chunk, 1.0);
        if (!support::runUntil([&] { return heard; }, 3000)) {
            state.SkipWithError("the reply was not heard");
            return;
        }
        state.SetIterationTime(ms / 1000);
        state.counters["second_push_to_output_ms"] = ms;
        support::settle();
    }
}

// Registered first so that it runs on a process that has made no call yet.
void cold(benchmark::State& state) { report(state); }
void warm(benchmark::State& state) { report(state); }

BENCHMARK(cold)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(warm)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(secondChunk)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
