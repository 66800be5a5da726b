#include "Brenlo/live/LiveSpeaker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "Brenlo/live/GstLaunch.h"
#include "Brenlo/live/SinkSamples.h"
#include "Brenlo/platform/Task.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

constexpr GstClockTime chunkDuration = GstClockTime(LiveSpeaker::chunkFrames) * GST_SECOND / LiveSpeaker::sampleRate;

}  // namespace

struct LiveSpeaker::State : std::enable_shared_from_this<LiveSpeaker::State> {
    std::string sinkDescription;
    std::function<void(std::vector<float>)> heard;

    // Main thread only.
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    GstElement* volume = nullptr;
    GstElement* sink = nullptr;
    int queued = 0;
    bool running = false;
    bool playing = false;
    // Where the next chunk starts on the pipeline's running time.
    GstClockTime nextStart = 0;
    // Output that reached the sink and is not yet counted as whole chunks.
    GstClockTimeDiff arrived = 0;

    // Read on the streaming threads.
    std::atomic<int> generation{0};
    std::atomic<bool> broken{false};

    ~State() {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(source);
            gst_object_unref(volume);
            if (sink) gst_object_unref(sink);
            gst_object_unref(pipeline);
        }
    }

    bool build();
    void reached(int generation, GstClockTime duration);
    bool silent() const;
};

bool LiveSpeaker::State::build() {
    std::string description =
        "appsrc name=reply is-live=true format=time block=false "
        "caps=audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved "
        "! audioconvert ! audioresample ! volume name=level ! " +
        sinkDescription;
    GstElement* built = launchPipeline(description);
    if (!built) return false;
    pipeline = built;
    source = gst_bin_get_by_name(GST_BIN(pipeline), "reply");
    volume = gst_bin_get_by_name(GST_BIN(pipeline), "level");

    // The one sink: what the volume element feeds.
    GstPad* volumeOut = gst_element_get_static_pad(volume, "src");
    GstPad* sinkPad = gst_pad_get_peer(volumeOut);
    gst_object_unref(volumeOut);
    if (!sinkPad) return false;
    // The sink reports no "played" per buffer; a chunk counts as played once it reaches it.
    gst_pad_add_probe(
        sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            auto self = static_cast<std::weak_ptr<State>*>(data)->lock();
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (!self || !buffer) return GST_PAD_PROBE_OK;
            int generation = self->generation.load();
            GstClockTime duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : chunkDuration;
            std::weak_ptr<State> weak = self;
            detail::postToMain([weak, generation, duration] {
                if (auto state = weak.lock()) state->reached(generation, duration);
            });
            return GST_PAD_PROBE_OK;
        },
        new std::weak_ptr<State>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    GstElement* sink = gst_pad_get_parent_element(sinkPad);
    gst_object_unref(sinkPad);
    if (sink && GST_IS_APP_SINK(sink) && heard) {
        // What a test hears is what the appsink renders, after it synchronised each buffer and
        // dropped the late ones.
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
            std::vector<float> samples = pullFloatSamples(appsink);
            std::weak_ptr<State> weak = *static_cast<std::weak_ptr<State>*>(data);
            detail::postToMain([weak, samples = std::move(samples)]() mutable {
                if (auto state = weak.lock(); state && state->heard) state->heard(std::move(samples));
            });
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<State>(weak_from_this()),
                                   [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    }
    this->sink = sink;

    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
                if (auto self = static_cast<std::weak_ptr<State>*>(data)->lock()) self->broken = true;
            // A dropped message is the handler's to free. Kept, each would hold its source and
            // with it the whole pipeline, its bus descriptors and its memory, for ever.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        new std::weak_ptr<State>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    gst_object_unref(bus);
    return true;
}

// An automatic sink that finds no device plays into a fake one instead of failing, which would
// leave the caller listening to nothing.
bool LiveSpeaker::State::silent() const {
    if (!sink || !GST_IS_BIN(sink)) return false;
    bool fake = false;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        if (factory && g_str_equal(GST_OBJECT_NAME(factory), "fakesink")) fake = true;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return fake;
}

void LiveSpeaker::State::reached(int at, GstClockTime duration) {
    if (at != generation.load()) return;
    arrived += static_cast<GstClockTimeDiff>(duration);
    // Whole chunks, also when the output resamples them into buffers of another size.
    while (arrived >= static_cast<GstClockTimeDiff>(chunkDuration / 2)) {
        arrived -= static_cast<GstClockTimeDiff>(chunkDuration);
        queued = std::max(0, queued - 1);
    }
}

LiveSpeaker::LiveSpeaker() : LiveSpeaker(TestSink{output, nullptr}) {}

LiveSpeaker::LiveSpeaker(TestSink sink) : state_(std::make_shared<State>()) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    state_->sinkDescription = std::move(sink.sink);
    state_->heard = std::move(sink.heard);
}

LiveSpeaker::~LiveSpeaker() { stop(); }

int LiveSpeaker::queued() const { return state_->queued; }
bool LiveSpeaker::playing() const { return state_->playing; }

void LiveSpeaker::start() {
    State& s = *state_;
    if (s.running && !s.broken) return;
    stop();
    if (!s.pipeline && !s.build()) throw BrenloError(noOutputMessage);
    s.broken = false;
    // A sink that cannot open its device fails here; with a live source nothing waits to preroll.
    if (gst_element_set_state(s.pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(s.pipeline, nullptr, nullptr, 0) == GST_STATE_CHANGE_FAILURE || s.broken || s.silent()) {
        gst_element_set_state(s.pipeline, GST_STATE_NULL);
        throw BrenloError(noOutputMessage);
    }
    s.running = true;
}

void LiveSpeaker::play(std::span<const std::byte> chunk, double volume) {
    if (chunk.size() != chunkBytes) throw BrenloError(invalidAudioMessage);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, chunkBytes, nullptr);
    if (!buffer) throw BrenloError(invalidAudioMessage);
    gst_buffer_fill(buffer, 0, chunk.data(), chunkBytes);
    try {
        start();
    } catch (...) {
        gst_buffer_unref(buffer);
        throw;
    }
    setVolume(volume);
    State& s = *state_;
    if (s.queued >= longestQueue) {
        gst_buffer_unref(buffer);
        return;
    }
    // After a pause between replies the next one starts now, not where the last one ended: a
    // synchronising sink would throw a chunk stamped in the past away as late.
    GstClockTime now = 0;
    if (s.playing) {
        if (GstClock* clock = gst_element_get_clock(s.pipeline)) {
            GstClockTime time = gst_clock_get_time(clock);
            GstClockTime base = gst_element_get_base_time(s.pipeline);
            now = time > base ? time - base : 0;
            gst_object_unref(clock);
        }
    }
    GST_BUFFER_PTS(buffer) = std::max(s.nextStart, now);
    GST_BUFFER_DURATION(buffer) = chunkDuration;
    s.nextStart = GST_BUFFER_PTS(buffer) + chunkDuration;
    ++s.queued;
    if (gst_app_src_push_buffer(GST_APP_SRC(s.source), buffer) != GST_FLOW_OK) {
        --s.queued;
        return;
    }
    if (!s.playing && s.queued > 1) {
        if (gst_element_set_state(s.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            stop();
            throw BrenloError(noOutputMessage);
        }
        s.playing = true;
    }
}

void LiveSpeaker::setVolume(double volume) {
    State& s = *state_;
    double level = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
    if (s.volume) g_object_set(s.volume, "volume", level, nullptr);
}

void LiveSpeaker::stop() {
    State& s = *state_;
    s.queued = 0;
    ++s.generation;
    s.arrived = 0;
    s.nextStart = 0;
    s.playing = false;
    s.running = false;
    if (s.pipeline) gst_element_set_state(s.pipeline, GST_STATE_NULL);
}

}  // namespace brenlo
