/*
 * Builds a GStreamer capture pipeline and cuts what its appsink delivers into chunks of a fixed
 * number of frames. open() starts the pipeline and suspends on a latch until the first sample, a
 * bus error or stop() gives an answer. The capture thread reads the format from that first sample
 * and posts it to the main thread; afterwards it hands chunks to the feed that listen() has set. A
 * mutex guards what the threads share, and the callbacks hold only weak references to the state.
 */
#include "Brenlo/speech/Microphone.h"

#include <mutex>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "Brenlo/speech/Latch.h"

namespace brenlo {

struct Microphone::State : std::enable_shared_from_this<Microphone::State> {
    // Main thread only.
    GstElement* pipeline = nullptr;
    guint busWatch = 0;
    speech::Latch opened;
    std::optional<AudioFormat> format;

    // The capture thread, and whoever swaps the feed.
    std::mutex lock;
    Feed feed;
    bool stopped = false;
    bool announced = false;
    std::size_t frameBytes = 0;
    std::vector<std::byte> pending;

    // The first answer wins, be it a sample's format, a bus error or a shutdown. The format is set
    // before the release because open() reads it on waking.
    void answer(std::optional<AudioFormat> value) {
        if (opened.open()) return;
        format = value;
        opened.release();
    }

    void take(GstSample* sample) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        std::vector<std::vector<std::byte>> whole;
        Feed to;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!stopped && !announced) {
                announced = true;
                std::optional<AudioFormat> found = formatOf(gst_sample_get_caps(sample));
                // Zero marks an unusable format: nothing then reaches the feed, and the loop below
                // never runs with a chunk size of zero.
                frameBytes = found ? found->bytesPerFrame() : 0;
                // The format and the latch belong to the main thread, and the state may be gone by
                // the time the posted task runs.
                std::weak_ptr<State> weak = weak_from_this();
                detail::postToMain([weak, found] {
                    if (auto self = weak.lock()) self->answer(found);
                });
            }
            if (!stopped && feed && frameBytes) {
                auto* bytes = reinterpret_cast<const std::byte*>(map.data);
                pending.insert(pending.end(), bytes, bytes + map.size);
                const std::size_t size = bufferFrames * frameBytes;
                std::size_t at = 0;
                // With 8-byte frames a chunk is 8,192 bytes: 20,000 pending bytes give two chunks
                // and leave 3,616 for the next sample.
                for (; pending.size() - at >= size; at += size) whole.emplace_back(pending.begin() + at, pending.begin() + at + size);
                pending.erase(pending.begin(), pending.begin() + at);
                // A copy of the feed can run after the lock is released, so a slow feed does not
                // block listen() and a swap cannot destroy it mid-call.
                to = feed;
            }
        }
        gst_buffer_unmap(buffer, &map);
        for (const auto& chunk : whole) to(std::span<const std::byte>(chunk));
    }

    static std::optional<AudioFormat> formatOf(GstCaps* caps) {
        if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        int rate = 0, channels = 0;
        const char* sample = gst_structure_get_string(s, "format");
        if (!gst_structure_get_int(s, "rate", &rate) || !gst_structure_get_int(s, "channels", &channels)) return std::nullopt;
        if (rate <= 0 || channels <= 0 || !sample) return std::nullopt;
        // Assumes F32LE until the format string says S16LE; a string that is neither yields none.
        AudioFormat format{AudioFormat::Sample::f32, rate, channels};
        if (g_str_equal(sample, "S16LE")) format.sample = AudioFormat::Sample::s16;
        else if (!g_str_equal(sample, "F32LE")) return std::nullopt;
        return format;
    }

    void shutDown() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopped = true;
            feed = nullptr;
        }
        if (busWatch) {
            g_source_remove(busWatch);
            busWatch = 0;
        }
        // Going to NULL waits for the capture thread, which may itself be waiting for the lock in
        // take(), so the lock must be free by now. The exchange makes a second call skip this.
        if (GstElement* doomed = std::exchange(pipeline, nullptr)) {
            gst_element_set_state(doomed, GST_STATE_NULL);
            gst_object_unref(doomed);
        }
        // Wakes an open() that is still waiting; after an earlier answer this changes nothing.
        answer(std::nullopt);
    }
};

bool Microphone::present() {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    bool found = false;
    if (gst_device_monitor_start(monitor)) {
        GList* devices = gst_device_monitor_get_devices(monitor);
        // GLib represents an empty list as a null pointer.
        found = devices != nullptr;
        g_list_free_full(devices, gst_object_unref);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
    return found;
}

Microphone::Microphone(std::string description)
    : description_(std::move(description)), state_(std::make_shared<State>()) {}

Microphone::~Microphone() { stop(); }

Task<std::optional<AudioFormat>> Microphone::open() {
    // Keeps the state alive across the suspension, even if the Microphone is destroyed meanwhile.
    auto state = state_;
    if (state->pipeline || state->opened.open()) co_return state->format;
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    // The input keeps its rate and channels; only the sample type is made one the recogniser's
    // converter takes.
    std::string launch = description_ +
                         " ! audioconvert ! audio/x-raw,format={F32LE,S16LE},layout=interleaved "
                         "! appsink name=sink sync=false async=false max-buffers=64 drop=true";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    // gst_parse_launch can report an error and still return a pipeline, so both may need
    // releasing.
    if (error) {
        g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        co_return std::nullopt;
    }
    if (!pipeline) co_return std::nullopt;
    // Stored before the remaining steps so that shutDown() can release it when one of them fails.
    state->pipeline = pipeline;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (!sink) {
        state->shutDown();
        co_return std::nullopt;
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        if (!sample) return GST_FLOW_OK;
        if (auto self = static_cast<std::weak_ptr<State>*>(data)->lock()) self->take(sample);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    // The appsink owns this weak_ptr and deletes it through the notify. A strong one would let the
    // pipeline keep the state alive until shutDown().
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<State>(state),
                               [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    gst_object_unref(sink);
    GstBus* bus = gst_element_get_bus(pipeline);
    state->busWatch = gst_bus_add_watch_full(
        bus, G_PRIORITY_DEFAULT,
        [](GstBus*, GstMessage* message, gpointer data) -> gboolean {
            // An input that fails before it flows cannot be listened to.
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
                if (auto self = static_cast<std::weak_ptr<State>*>(data)->lock()) self->answer(std::nullopt);
            return G_SOURCE_CONTINUE;
        },
        new std::weak_ptr<State>(state), [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    gst_object_unref(bus);
    // Only an immediate failure shows here; a later one arrives as an error message on the bus.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        state->shutDown();
        co_return std::nullopt;
    }
    auto waiting = state->opened.wait();
    co_await waiting;
    co_return state->format;
}

void Microphone::listen(Feed feed) {
    std::lock_guard<std::mutex> hold(state_->lock);
    if (!state_->stopped) state_->feed = std::move(feed);
}

void Microphone::stop() { state_->shutDown(); }

}  // namespace brenlo
