#include "Brenlo/agents/Movie.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include <cairomm/context.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Guarded.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

// Frames the source queues before it reports itself full: a busy encoder makes ticks pass
// without a frame instead of piling them up.
constexpr std::uint64_t queuedFrames = 2;
// How often the end of the file is looked for.
constexpr unsigned finishPollMs = 20;

int evenSide(double points, double scale) {
    // The small allowance keeps an exact fit (1,000 points at 1.28) from losing its last pixel.
    int side = static_cast<int>(std::floor(points * scale + 1e-9));
    return std::max(2, side - side % 2);
}

std::string messageText(GstMessage* message) {
    GErrorHolder error;
    gst_message_parse_error(message, error.out(), nullptr);
    return error && error->message ? error->message : Movie::encoderFailedMessage;
}

}  // namespace

struct Movie::State {
    GstElement* pipeline = nullptr;
    GstElement* source = nullptr;
    guint watch = 0;
    std::atomic<bool> full{false};
    std::optional<std::string> error;
    bool ended = false;
    GstBuffer* held = nullptr;
    // The duration of each frame by its time: the parser, seeing no frame rate, gives every
    // frame a length of its own making, and the last one decides where the movie ends.
    std::mutex lock;
    std::map<GstClockTime, GstClockTime> durations;

    void push(GstBuffer* buffer) {
        if (gst_app_src_push_buffer(GST_APP_SRC(source), buffer) != GST_FLOW_OK)
            throw BrenloError(error.value_or(Movie::writeFailedMessage));
    }

    // On streaming threads: what the encoder gives out, the parser's output gets back.
    static GstPadProbeReturn rememberDuration(GstPad*, GstPadProbeInfo* info, gpointer data) {
        return guarded("recording-encoded", GST_PAD_PROBE_OK, [&] {
            auto* self = static_cast<State*>(data);
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            std::lock_guard hold(self->lock);
            self->durations[GST_BUFFER_PTS(buffer)] = GST_BUFFER_DURATION(buffer);
            return GST_PAD_PROBE_OK;
        });
    }
    static GstPadProbeReturn restoreDuration(GstPad*, GstPadProbeInfo* info, gpointer data) {
        return guarded("recording-parsed", GST_PAD_PROBE_OK, [&] {
            auto* self = static_cast<State*>(data);
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            std::lock_guard hold(self->lock);
            auto found = self->durations.find(GST_BUFFER_PTS(buffer));
            if (found == self->durations.end()) return GST_PAD_PROBE_OK;
            buffer = gst_buffer_make_writable(buffer);
            GST_BUFFER_DURATION(buffer) = found->second;
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            self->durations.erase(found);
            return GST_PAD_PROBE_OK;
        });
    }

    ~State() { teardown(); }

    void teardown() {
        if (watch) g_source_remove(watch);
        watch = 0;
        if (held) gst_buffer_unref(held);
        held = nullptr;
        if (!pipeline) return;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        pipeline = nullptr;
        source = nullptr;
    }

    static gboolean onMessage(GstBus*, GstMessage* message, gpointer data) {
        return guarded("recording-bus", TRUE, [&] {
            auto* self = static_cast<State*>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) self->ended = true;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !self->error) {
                self->error = messageText(message);
                // Failing ends the pipeline; what reached the file stays there.
                gst_element_set_state(self->pipeline, GST_STATE_NULL);
            }
            return TRUE;
        });
    }
    // Called on streaming threads as well as ours.
    static void onNeedData(GstAppSrc*, guint, gpointer data) { static_cast<State*>(data)->full = false; }
    static void onEnoughData(GstAppSrc*, gpointer data) { static_cast<State*>(data)->full = true; }
};

Movie::Size Movie::fit(double width, double height) {
    double scale = std::min({maxWidth / width, maxHeight / height, maxScale});
    return {evenSide(width, scale), evenSide(height, scale)};
}

Movie::Movie(const std::filesystem::path& file, double width, double height)
    : size_(fit(width, height)), state_(std::make_shared<State>()) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    const char* factories[] = {"appsrc", "videoconvert", "capsfilter", "x264enc", "h264parse", "mp4mux", "filesink"};
    GstElement* elements[std::size(factories)] = {};
    bool complete = true;
    for (std::size_t i = 0; i < std::size(factories); ++i) {
        // Named by their kind, so that tests can find one to hold the pipeline back at.
        elements[i] = gst_element_factory_make(factories[i], factories[i]);
        complete = complete && elements[i];
    }
    if (!complete) {
        for (GstElement* element : elements)
            if (element) gst_object_unref(gst_object_ref_sink(element));
        throw BrenloError(formatUnavailableMessage);
    }
    auto [source, convert, planar, encoder, parser, muxer, sink] = elements;
    state_->pipeline = gst_pipeline_new("recording");
    state_->source = source;
    gst_bin_add_many(GST_BIN(state_->pipeline), source, convert, planar, encoder, parser, muxer, sink, nullptr);
    if (!gst_element_link_many(source, convert, planar, encoder, parser, muxer, sink, nullptr))
        throw BrenloError(formatUnavailableMessage);

    GstCaps* input =
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, size_.width, "height",
                            G_TYPE_INT, size_.height, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    const std::uint64_t frameBytes = std::uint64_t(size_.width) * size_.height * 4;
    g_object_set(source, "caps", input, "format", GST_FORMAT_TIME, "max-bytes", queuedFrames * frameBytes, "block",
                 FALSE, nullptr);
    gst_caps_unref(input);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &State::onNeedData;
    callbacks.enough_data = &State::onEnoughData;
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, state_.get(), nullptr);
    // Players that know only the common profile take 4:2:0 pictures.
    GstCaps* planes = gst_caps_from_string("video/x-raw,format=I420");
    g_object_set(planar, "caps", planes, nullptr);
    gst_caps_unref(planes);
    gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "veryfast");
    g_object_set(muxer, "trak-timescale", guint(timescale), nullptr);
    GstPad* encoded = gst_element_get_static_pad(encoder, "src");
    gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_BUFFER, &State::rememberDuration, state_.get(), nullptr);
    gst_object_unref(encoded);
    GstPad* parsed = gst_element_get_static_pad(parser, "src");
    gst_pad_add_probe(parsed, GST_PAD_PROBE_TYPE_BUFFER, &State::restoreDuration, state_.get(), nullptr);
    gst_object_unref(parsed);
    g_object_set(sink, "location", file.c_str(), nullptr);

    GstBus* bus = gst_element_get_bus(state_->pipeline);
    if (gst_element_set_state(state_->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        std::string text = message ? messageText(message) : startFailedMessage;
        if (message) gst_message_unref(message);
        gst_object_unref(bus);
        throw BrenloError(text);
    }
    state_->watch = gst_bus_add_watch(bus, &State::onMessage, state_.get());
    gst_object_unref(bus);
}

Movie::~Movie() = default;

bool Movie::ready() const { return state_->pipeline && !state_->error && !state_->full; }

std::optional<std::string> Movie::failure() const { return state_->error; }

GstElement* Movie::pipeline() const { return state_->pipeline; }

void Movie::append(const Cairo::RefPtr<Cairo::ImageSurface>& frame, const std::optional<Pointer>& pointer,
                   std::int64_t time) {
    if (state_->error) throw BrenloError(*state_->error);
    if (!state_->pipeline) throw BrenloError(writeFailedMessage);
    const int stride = Cairo::ImageSurface::format_stride_for_width(Cairo::Surface::Format::RGB24, size_.width);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, gsize(stride) * size_.height, nullptr);
    if (!buffer) throw BrenloError(bufferUnavailableMessage);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        throw BrenloError(bufferUnavailableMessage);
    }
    bool drawn = false;
    try {
        // Cairo's RGB24 is BGRx in memory on this little-endian machine, as the source takes it.
        auto target =
            Cairo::ImageSurface::create(map.data, Cairo::Surface::Format::RGB24, size_.width, size_.height, stride);
        auto context = Cairo::Context::create(target);
        context->set_source_rgb(0, 0, 0);
        context->paint();
        const double imageWidth = std::max(1, frame->get_width()), imageHeight = std::max(1, frame->get_height());
        const double s = std::min(size_.width / imageWidth, size_.height / imageHeight);
        context->translate((size_.width - imageWidth * s) / 2, (size_.height - imageHeight * s) / 2);
        context->scale(s, s);
        context->set_source(frame, 0, 0);
        context->paint();
        if (pointer && pointer->image && pointer->width > 0 && pointer->height > 0) {
            context->translate(pointer->x, pointer->y);
            context->scale(pointer->width / std::max(1, pointer->image->get_width()),
                           pointer->height / std::max(1, pointer->image->get_height()));
            context->set_source(pointer->image, 0, 0);
            context->paint();
        }
        target->flush();
        target->finish();
        drawn = true;
    } catch (const std::exception&) {
    }
    gst_buffer_unmap(buffer, &map);
    if (!drawn) {
        gst_buffer_unref(buffer);
        throw BrenloError(drawFailedMessage);
    }
    GST_BUFFER_PTS(buffer) = GstClockTime(std::max<std::int64_t>(time, 0));
    // The buffer before this one now knows how long it shows.
    GstBuffer* previous = std::exchange(state_->held, buffer);
    if (!previous) return;
    GST_BUFFER_DURATION(previous) =
        GST_BUFFER_PTS(buffer) > GST_BUFFER_PTS(previous) ? GST_BUFFER_PTS(buffer) - GST_BUFFER_PTS(previous) : 1;
    state_->push(previous);
}

Task<void> Movie::finish(std::int64_t end) {
    auto state = state_;
    if (state->error || !state->pipeline) {
        std::string text = state->error.value_or(finishFailedMessage);
        state->teardown();
        throw BrenloError(text);
    }
    if (GstBuffer* last = std::exchange(state->held, nullptr)) {
        GstClockTime at = GST_BUFFER_PTS(last);
        GST_BUFFER_DURATION(last) = GstClockTime(end) > at ? GstClockTime(end) - at : 1;
        try {
            state->push(last);
        } catch (const BrenloError&) {
            // The end of the stream below tells whether the file could still be completed.
        }
    }
    gst_app_src_end_of_stream(GST_APP_SRC(state->source));
    Clock& clock = Clock::shared();
    const auto deadline = clock.monotonic() + std::chrono::milliseconds(finishGuardMs);
    while (!state->ended && !state->error && clock.monotonic() < deadline) {
        auto pause = sleepFor(finishPollMs);
        try {
            co_await pause;
        } catch (const TaskCancelled&) {
            state->teardown();
            throw;
        }
    }
    const bool ended = state->ended && !state->error;
    std::string text = state->error.value_or(finishFailedMessage);
    state->teardown();
    if (!ended) throw BrenloError(text);
}

void Movie::cancel() { state_->teardown(); }

}  // namespace brenlo
