/*
 * Speaks a fixed sentence by feeding espeak-ng's samples into a GStreamer pipeline. Playing first
 * halts the previous sentence, then starts the synthesiser and builds the pipeline if needed, and
 * leaves the synthesis to a worker thread. The synthesiser's callback pushes blocks of samples
 * into the pipeline, and the worker closes the stream after the last one. Heard samples and end or
 * error messages return to the main thread as posted tasks, tagged with a sentence number so that
 * late ones are dropped. A process-wide lock guards the synthesiser across previews.
 */
#include "Brenlo/live/LiveVoicePreview.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include <espeak-ng/speak_lib.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "Brenlo/live/GstLaunch.h"
#include "Brenlo/live/SinkSamples.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

namespace {

// espeak-ng's one synthesiser, shared by every preview of the process.
std::mutex voiceLock;
// Its sample rate once initialised; 0 until then, negative when it could not start.
int voiceRate = 0;

// The synthesis under way, read by espeak-ng's callback (under `voiceLock`).
struct Synthesis {
    // Borrowed from the `State`, which joins the worker before it releases the element.
    GstElement* source = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    // Samples handed over so far, from which the next buffer's time stamp is derived.
    guint64 samples = 0;
    int rate = 0;
};
// Set only while `espeak_Synth` runs under the lock, because the callback is given no pointer of
// ours directly.
Synthesis* current = nullptr;

// Returning 1 makes espeak-ng abandon the synthesis, 0 lets it go on. A call without samples
// carries no sound and is passed over.
int heardVoice(short* wav, int count, espeak_EVENT*) {
    Synthesis* s = current;
    if (!s || s->cancelled->load()) return 1;
    if (!wav || count <= 0) return 0;
    gsize bytes = static_cast<gsize>(count) * sizeof(short);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, wav, bytes);
    // Computed from the running total rather than by adding rounded durations, so rounding does
    // not build up: 11025 samples at a rate of 22050 give 0.5 s.
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(s->samples, GST_SECOND, static_cast<guint64>(s->rate));
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(static_cast<guint64>(count), GST_SECOND, static_cast<guint64>(s->rate));
    s->samples += static_cast<guint64>(count);
    // The push takes over the buffer even when it fails, so it is not released here.
    return gst_app_src_push_buffer(GST_APP_SRC(s->source), buffer) == GST_FLOW_OK ? 0 : 1;
}

// Starts the synthesiser on first use; its rate, or a negative number when it cannot start.
int voice() {
    std::lock_guard hold(voiceLock);
    if (voiceRate == 0) {
        // In synchronous mode `espeak_Synth` returns only once the callback has had the samples,
        // which lets `Synthesis` live on the worker's stack.
        int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        // A failure is stored as -1, so later calls do not try again.
        voiceRate = rate > 0 ? rate : -1;
        if (voiceRate > 0) espeak_SetSynthCallback(heardVoice);
    }
    return voiceRate;
}

}  // namespace

// Callbacks hold weak pointers to this, so neither the pipeline nor a waiting task keeps a
// discarded preview alive.
struct LiveVoicePreview::State : std::enable_shared_from_this<LiveVoicePreview::State> {
    std::string sinkDescription;
    std::function<void(std::vector<float>)> heard;

    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    GstElement* volume = nullptr;
    std::thread worker;
    std::atomic<bool> cancelled{false};
    // Which sentence the streaming threads are playing; what they report of another is dropped.
    std::atomic<int> generation{0};
    bool playing = false;

    ~State() {
        // Comes first: the worker still uses `source`, and GStreamer wants a pipeline in the NULL
        // state before its last reference goes.
        halt();
        if (pipeline) {
            gst_object_unref(source);
            gst_object_unref(volume);
            gst_object_unref(pipeline);
        }
    }

    bool build(int rate);
    void halt();
    void ended(int at) {
        if (at == generation.load()) playing = false;
    }
};

bool LiveVoicePreview::State::build(int rate) {
    // With `block=false` a push does not wait for room in the queue, so the worker cannot hang
    // there while `halt` waits to join it. `format=time` is why the callback stamps its buffers.
    std::string description = "appsrc name=voice format=time block=false caps=audio/x-raw,format=S16LE,rate=" +
                              std::to_string(rate) +
                              ",channels=1,layout=interleaved ! audioconvert ! audioresample ! volume name=level ! " +
                              sinkDescription;
    GstElement* built = launchPipeline(description);
    if (!built) return false;
    pipeline = built;
    source = gst_bin_get_by_name(GST_BIN(pipeline), "voice");
    volume = gst_bin_get_by_name(GST_BIN(pipeline), "level");

    // Finds the output as whatever is linked after the volume element. Only an appsink with a
    // listener gets the sample callback.
    GstPad* volumeOut = gst_element_get_static_pad(volume, "src");
    GstPad* sinkPad = gst_pad_get_peer(volumeOut);
    gst_object_unref(volumeOut);
    GstElement* sink = sinkPad ? gst_pad_get_parent_element(sinkPad) : nullptr;
    if (sinkPad) gst_object_unref(sinkPad);
    if (sink && GST_IS_APP_SINK(sink) && heard) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
            std::vector<float> samples = pullFloatSamples(appsink);
            std::weak_ptr<State> weak = *static_cast<std::weak_ptr<State>*>(data);
            auto self = weak.lock();
            // Tagged as the samples arrive and compared again on the main thread: samples tagged 3
            // are dropped if a halt has since made the number 4.
            int at = self ? self->generation.load() : -1;
            detail::postToMain([weak, at, samples = std::move(samples)]() mutable {
                auto state = weak.lock();
                if (state && state->heard && at == state->generation.load()) state->heard(std::move(samples));
            });
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<State>(weak_from_this()),
                                   [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    }
    if (sink) gst_object_unref(sink);

    GstBus* bus = gst_element_get_bus(pipeline);
    // Runs on the thread that posts the message, so the bus needs no watch in a main loop. Only
    // the end of the stream and errors are passed on.
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            auto type = GST_MESSAGE_TYPE(message);
            if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
                std::weak_ptr<State> weak = *static_cast<std::weak_ptr<State>*>(data);
                auto self = weak.lock();
                int at = self ? self->generation.load() : -1;
                detail::postToMain([weak, at] {
                    if (auto state = weak.lock()) state->ended(at);
                });
            }
            // A dropped message is the handler's to free; kept, it would keep the pipeline.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        new std::weak_ptr<State>(weak_from_this()), [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    gst_object_unref(bus);
    return true;
}

// Cancels the synthesis, waits for it to let go, and silences the output.
void LiveVoicePreview::State::halt() {
    // Raised before the join, so the callback gives up at its next call instead of finishing the
    // sentence. Halting twice, or before the first play, is harmless: there is nothing to join.
    cancelled = true;
    if (worker.joinable()) worker.join();
    // Silenced before the next sentence is counted: nothing of this one can pass for it.
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    ++generation;
    playing = false;
}

LiveVoicePreview::LiveVoicePreview() : LiveVoicePreview(TestSink{output, nullptr}) {}

LiveVoicePreview::LiveVoicePreview(TestSink sink) : state_(std::make_shared<State>()) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    state_->sinkDescription = std::move(sink.sink);
    state_->heard = std::move(sink.heard);
}

LiveVoicePreview::~LiveVoicePreview() { stop(); }

bool LiveVoicePreview::playing() const { return state_->playing; }

void LiveVoicePreview::stop() { state_->halt(); }

void LiveVoicePreview::play(double volume) {
    State& s = *state_;
    // Also leaves `worker` empty; assigning to a thread that is still joinable would end the
    // program.
    s.halt();
    int rate = voice();
    if (rate <= 0) return;
    if (!s.pipeline && !s.build(rate)) return;
    // 1.7 becomes 1; negative values, infinity and NaN become 0.
    float level = std::isfinite(volume) && volume > 0 ? static_cast<float>(std::min(volume, 1.0)) : 0.0f;
    g_object_set(s.volume, "volume", static_cast<double>(level), nullptr);
    if (gst_element_set_state(s.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(s.pipeline, GST_STATE_NULL);
        return;
    }
    // `halt` left this set; cleared any later than the thread's start, it could make the worker
    // skip the sentence.
    s.cancelled = false;
    s.playing = true;
    GstElement* source = s.source;
    s.worker = std::thread([source, rate, cancelled = &s.cancelled] {
        {
            std::lock_guard hold(voiceLock);
            // Checked once the lock is held, since a stop may arrive while another preview is
            // synthesising.
            if (!cancelled->load()) {
                Synthesis synthesis{source, cancelled, 0, rate};
                current = &synthesis;
                // The size counts the terminating zero.
                espeak_Synth(sentence, std::strlen(sentence) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                             nullptr);
                current = nullptr;
            }
        }
        // The end travels behind the queued samples, so `playing` stays true until they have been
        // played, not merely synthesised.
        if (!cancelled->load()) gst_app_src_end_of_stream(GST_APP_SRC(source));
    });
}

}  // namespace brenlo
