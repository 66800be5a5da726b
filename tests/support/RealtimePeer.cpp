/*
 * Plays the far end of a WebRTC call in a GStreamer pipeline: it answers an SDP offer, sends a
 * tone or a looped phrase, measures the caller's sound and pictures, and exchanges text over the
 * caller's data channel. An answer passes from the remote description to a created answer, the
 * local description and finished ICE gathering. WebRTC callbacks may come on GStreamer's own
 * threads, so channel and answer steps are posted to the main loop, which a test must keep
 * turning. The decoded media is recorded directly under mutexes.
 */
#define GST_USE_UNSTABLE_API
#include "tests/support/RealtimePeer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <unistd.h>

#include <glib/gstdio.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <nlohmann/json.hpp>

#include "Brenlo/live/FarEndPad.h"
#include "Brenlo/platform/Task.h"

namespace brenlo::testing {

// Shared ownership lets callbacks hold weak references: one that comes after the peer is gone
// finds nothing to lock and does no work.
struct RealtimePeer::State : std::enable_shared_from_this<RealtimePeer::State> {
    Options options;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    // Holds a reference of its own, taken in `adopt` and given back in `stop`; null until the
    // caller's channel arrives.
    GstWebRTCDataChannel* channel = nullptr;
    // The callback still waiting for an answer; `reply` empties it.
    std::function<void(std::string)> done;
    // Set once the created answer has been passed to webrtcbin; `gathered` sends nothing before
    // that.
    bool described = false;
    bool opened = false;
    bool closed = false;
    std::vector<std::string> received;
    // The looped recording the pipeline reads from; empty when the tone is used instead.
    std::string voiceFile;
    // The caller's decoded audio: when each buffer arrived and its loudest sample.
    mutable std::mutex heardLock;
    // Grows by one entry per decoded buffer and is not trimmed, so `heardBuffers` counts from the
    // start of the call.
    std::vector<std::pair<std::chrono::steady_clock::time_point, float>> heard;
    // The caller's decoded video: every picture's summary, and the last one's RGB rows.
    mutable std::mutex seenLock;
    std::vector<Picture> seen;
    std::vector<std::uint8_t> lastPixels;
    int lastStride = 0;

    // The pipeline has to stop before its voice file is removed, since filesrc may be reading it
    // until then.
    ~State() {
        stop();
        if (!voiceFile.empty()) g_remove(voiceFile.c_str());
    }

    // Runs `fn` on the main loop if this state still exists by then. Holding only a weak reference
    // means that queued work does not keep a finished peer alive.
    void post(std::function<void(State&)> fn) {
        std::weak_ptr<State> weak = weak_from_this();
        detail::postToMain([weak, fn = std::move(fn)] {
            if (auto self = weak.lock()) fn(*self);
        });
    }
    // Each callback gets a weak reference of its own on the heap, as GLib and GStreamer carry user
    // data as a bare pointer. The matching `unbox` must be registered as its destroy notification,
    // so that it is freed together with the handler.
    static std::weak_ptr<State>* box(State& s) { return new std::weak_ptr<State>(s.weak_from_this()); }
    static void unbox(gpointer data, GClosure* = nullptr) { delete static_cast<std::weak_ptr<State>*>(data); }
    static std::shared_ptr<State> from(gpointer data) { return static_cast<std::weak_ptr<State>*>(data)->lock(); }

    // Takes the callback out before posting it, so a second reply does nothing and the caller
    // hears at most one answer. The callback runs from the main loop rather than inside `answer`,
    // even when a failure is known at once.
    void reply(std::string text) {
        if (auto call = std::exchange(done, nullptr)) detail::postToMain([call, text] { call(text); });
    }

    // Sends the answer once the local description is set and ICE gathering is complete, so its
    // text carries all candidates and none need to be sent later. It is called both when the
    // description is set and when the gathering state changes, because either may come last.
    void gathered() {
        if (!done || !described) return;
        GstWebRTCICEGatheringState gathering;
        g_object_get(webrtc, "ice-gathering-state", &gathering, nullptr);
        if (gathering != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
        GstWebRTCSessionDescription* local = nullptr;
        g_object_get(webrtc, "local-description", &local, nullptr);
        std::string text;
        // Without a local description the text stays empty, which the caller gets as a failed
        // answer.
        if (local) {
            gchar* sdp = gst_sdp_message_as_text(local->sdp);
            text = sdp ? sdp : "";
            g_free(sdp);
            gst_webrtc_session_description_free(local);
        }
        // A port of 0 rejects a media section in SDP. "m=video 9 UDP/TLS/RTP/SAVPF 96" becomes
        // "m=video 0 UDP/TLS/RTP/SAVPF 96": `at + 8` is where the port begins, and the next space
        // ends it. Only the first video section is changed.
        if (!options.video) {
            auto at = text.find("m=video ");
            if (at != std::string::npos) {
                auto end = text.find(' ', at + 8);
                text.replace(at + 8, end - (at + 8), "0");
            }
        }
        reply(text);
    }

    // Sends the opening messages: the confirmation first, if the options ask for it, then a piece
    // of transcript. It needs an open channel, so `adopt` calls it at once or from the open
    // signal.
    void greet() {
        if (!channel || !opened) return;
        if (options.confirm)
            gst_webrtc_data_channel_send_string(
                channel, nlohmann::json{{"type", "started"}, {"tier", options.tier}}.dump().c_str());
        gst_webrtc_data_channel_send_string(
            channel, R"({"type":"session.output_transcript.delta","delta":"Hello.","start":0,"end":400})");
    }

    void adopt(GstWebRTCDataChannel* dc) {
        // The first channel is kept and later ones are ignored.
        if (channel) return;
        channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(dc));
        g_signal_connect_data(channel, "on-message-string", G_CALLBACK(+[](GObject*, const gchar* text, gpointer data) {
                                  if (!text) return;
                                  if (auto self = State::from(data))
                                      self->post([t = std::string(text)](State& s) { s.received.push_back(t); });
                              }),
                              State::box(*this), &State::unbox, GConnectFlags(0));
        g_signal_connect_data(channel, "on-close", G_CALLBACK(+[](GObject*, gpointer data) {
                                  if (auto self = State::from(data)) self->post([](State& s) { s.closed = true; });
                              }),
                              State::box(*this), &State::unbox, GConnectFlags(0));
        GstWebRTCDataChannelState state;
        g_object_get(channel, "ready-state", &state, nullptr);
        // Adoption is itself posted, so the channel may have opened before this runs; its open
        // signal would then be past, and the greeting has to go out here.
        if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
            opened = true;
            greet();
        } else {
            g_signal_connect_data(channel, "on-open", G_CALLBACK(+[](GObject*, gpointer data) {
                                      if (auto self = State::from(data))
                                          self->post([](State& s) {
                                              s.opened = true;
                                              s.greet();
                                          });
                                  }),
                                  State::box(*this), &State::unbox, GConnectFlags(0));
        }
    }

    // Tells video from other media by the "media" field of the pad's RTP caps. Caps that are not
    // negotiated yet are replaced by those the pad could carry, and empty or missing caps count as
    // no video.
    static bool carriesVideo(GstPad* pad) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) caps = gst_pad_query_caps(pad, nullptr);
        bool video = false;
        if (caps && gst_caps_get_size(caps) > 0) {
            const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
            video = media && g_str_equal(media, "video");
        }
        if (caps) gst_caps_unref(caps);
        return video;
    }

    // The caller's audio is decoded so that tests can tell sound from silence, and its video so
    // that they can tell what the pictures showed.
    void farEnd(GstPad* pad) {
        // The video decoder joins the pipeline and takes over its state before the pad is linked,
        // so the first packets meet a running element. Audio follows the same order below.
        if (carriesVideo(pad)) {
            GstElement* head = watch();
            if (!head) return;
            gst_bin_add(GST_BIN(pipeline), head);
            gst_element_sync_state_with_parent(head);
            return FarEndPad::link(pad, head);
        }
        // A pad that carries neither video nor audio is handed to `discard`.
        if (!FarEndPad::carriesAudio(pad)) return FarEndPad::discard(pipeline, pad);
        // Converting to one channel of 32-bit floats lets the callback read plain samples. With
        // sync=false they are measured as they arrive instead of at their play time, and
        // async=false keeps the sink from holding up the pipeline's state change while it waits
        // for a first buffer.
        GstElement* bin = gst_parse_bin_from_description(
            "rtpopusdepay ! opusdec ! audioconvert ! audio/x-raw,format=F32LE,channels=1 "
            "! appsink name=heard sync=false async=false",
            TRUE, nullptr);
        if (!bin) return;
        GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "heard");
        GstAppSinkCallbacks callbacks{};
        // Runs on a streaming thread. It pulls the sample even when the peer is gone, so that the
        // sink's queue is emptied, and goes on returning OK so that the stream does not stop with
        // an error.
        callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
            GstSample* sample = gst_app_sink_pull_sample(appsink);
            if (!sample) return GST_FLOW_OK;
            auto self = State::from(data);
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (self && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                float peak = 0;
                const auto* samples = reinterpret_cast<const float*>(map.data);
                // The absolute value makes negative swings count too: samples of 0.3 and -0.8 give
                // a peak of 0.8.
                for (size_t i = 0; i < map.size / sizeof(float); ++i) peak = std::max(peak, std::fabs(samples[i]));
                gst_buffer_unmap(buffer, &map);
                // The lock is taken after the measuring, so a test reading the list waits only for
                // the append.
                std::lock_guard<std::mutex> hold(self->heardLock);
                self->heard.emplace_back(std::chrono::steady_clock::now(), peak);
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, State::box(*this),
                                   [](gpointer data) { State::unbox(data); });
        // Gives back the reference from the lookup by name; the bin still holds the sink.
        gst_object_unref(sink);
        gst_bin_add(GST_BIN(pipeline), bin);
        gst_element_sync_state_with_parent(bin);
        FarEndPad::link(pad, bin);
    }

    // Decodes the caller's VP8 track into RGB pictures and keeps what the tests look at. A VP8
    // stream names no colours of its own; like a WebRTC receiver the stand-in reads it as BT.601.
    GstElement* watch() {
        // Returns a new bin that nobody owns yet; the caller must add it to a pipeline. Packed RGB
        // gives three bytes a pixel, which the averaging relies on.
        GstElement* bin = gst_parse_bin_from_description(
            "rtpvp8depay ! vp8dec ! video/x-raw,colorimetry=bt601 ! videoconvert ! video/x-raw,format=RGB "
            "! appsink name=seen sync=false async=false",
            TRUE, nullptr);
        if (!bin) return nullptr;
        GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "seen");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
            GstSample* sample = gst_app_sink_pull_sample(appsink);
            if (!sample) return GST_FLOW_OK;
            auto self = State::from(data);
            GstVideoInfo info;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            // The order counts: the map is tried last, so that reaching the body is the one case
            // with a buffer to unmap.
            if (self && buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
                gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
                const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
                double sums[3] = {0, 0, 0};
                for (int y = 0; y < h; ++y) {
                    // Rows may be padded, so they are found by stride and not by width: a picture
                    // 3 pixels wide has 9 bytes of colour in a 12-byte row.
                    const std::uint8_t* row = map.data + static_cast<size_t>(y) * stride;
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < 3; ++c) sums[c] += row[3 * x + c];
                }
                // At least 1, so that an empty picture does not divide by zero. One red pixel of
                // 255 beside a black one averages 127.5.
                const double count = std::max(1.0, double(w) * h);
                std::lock_guard<std::mutex> hold(self->seenLock);
                // The summary and the pixels change under one lock, so `savePicture` finds the
                // size in the last summary matching the rows it writes.
                self->seen.push_back({w, h, sums[0] / count, sums[1] / count, sums[2] / count,
                                      std::chrono::steady_clock::now()});
                // Keeps the padding as well, which is why the stride is stored beside it.
                // Assigning replaces the previous picture, so only one full picture is held.
                self->lastPixels.assign(map.data, map.data + static_cast<size_t>(h) * stride);
                self->lastStride = stride;
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, State::box(*this),
                                   [](gpointer data) { State::unbox(data); });
        gst_object_unref(sink);
        return bin;
    }

    // Can be called repeatedly: `vanish` and both destructors do, and each pointer is cleared once
    // its reference is gone. What was heard, seen and received is left alone and stays readable.
    void stop() {
        if (channel) {
            g_object_unref(channel);
            channel = nullptr;
        }
        if (webrtc) {
            gst_object_unref(webrtc);
            webrtc = nullptr;
        }
        if (pipeline) {
            // An element must be in the NULL state before its last reference goes; this also ends
            // the streaming threads that feed the callbacks.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
            pipeline = nullptr;
        }
    }
};

namespace {

// Seconds of silence between two readings of the phrase.
constexpr int pause = 1;
// How often the phrase is repeated. A phrase of 2 seconds with its pause makes 30 * 3 = 90 seconds
// of voice, after which the file ends.
constexpr int readings = 30;

// The process id keeps test programs running at the same time apart, and the serial number keeps
// names within one process apart: process 42 gets brenlo-peer-42-1 and then brenlo-peer-42-2, each
// with its suffix.
std::string temporaryName(const char* suffix) {
    static int serial = 0;
    return std::string(g_get_tmp_dir()) + "/brenlo-peer-" + std::to_string(getpid()) + "-" + std::to_string(++serial) +
           suffix;
}

// The phrase as espeak-ng reads it, decoded to 48 kHz mono.
std::vector<float> speak(const std::string& phrase) {
    std::string wav = temporaryName(".wav");
    const gchar* argv[] = {"espeak-ng", "-w", wav.c_str(), phrase.c_str(), nullptr};
    gint status = 0;
    // A missing program and a failing exit status both give no samples, which `loopOf` turns into
    // an empty path and `answer` into an empty reply.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr))
        return {};
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    std::string description = "filesrc location=\"" + wav +
                              "\" ! wavparse ! audioconvert ! audioresample "
                              "! audio/x-raw,format=F32LE,rate=48000,channels=1 ! appsink name=out sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    std::vector<float> samples;
    if (pipeline) {
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // The pull waits for the next sample and returns null at the end of the stream or on an
        // error, which ends the loop. Since the sink has sync=false, the file is decoded as fast
        // as it can be read, not at speaking speed.
        while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto* first = reinterpret_cast<const float*>(map.data);
                samples.insert(samples.end(), first, first + map.size / sizeof(float));
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
    g_remove(wav.c_str());
    return samples;
}

// WAV headers are little-endian, so the lowest byte goes first: 48000 is 0xBB80 and is written as
// 80 BB 00 00.
void put(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A WAV file (48 kHz mono, 16 bit) of the phrase read again and again with pauses between.
std::string loopOf(const std::string& phrase) {
    std::vector<float> once = speak(phrase);
    if (once.empty()) return "";
    std::vector<std::int16_t> all;
    for (int i = 0; i < readings; ++i) {
        // The pause comes before each reading, so the voice begins with a second of silence
        // (48,000 zero samples).
        all.insert(all.end(), static_cast<size_t>(pause * 48000), 0);
        // Clamping first keeps a sample beyond full scale from overflowing 16 bits: 1.2 becomes
        // 32767, and 0.5 becomes 16383 after truncation.
        for (float v : once) all.push_back(static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767));
    }
    std::string path = temporaryName("-loop.wav");
    std::ofstream out(path, std::ios::binary);
    auto bytes = static_cast<std::uint32_t>(all.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes and so is the data plus 36 bytes of the
    // 44-byte header. For 90 seconds of voice the data is 90 * 48000 * 2 = 8,640,000 bytes, and
    // 8,640,036 is written here.
    put(out, 36 + bytes, 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);
    put(out, 1, 2);          // PCM
    put(out, 1, 2);          // mono
    put(out, 48000, 4);      // rate
    put(out, 48000 * 2, 4);  // bytes a second
    put(out, 2, 2);          // block
    put(out, 16, 2);         // bits
    out.write("data", 4);
    put(out, bytes, 4);
    out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(bytes));
    // A stream that failed at some write gives an empty path, the same sign as a phrase that could
    // not be spoken.
    return out ? path : "";
}

}  // namespace

std::vector<float> RealtimePeer::spoken(const std::string& phrase) { return speak(phrase); }

// Looks at when buffers arrived, not at their time stamps. With `within` at 500 ms, a loud buffer
// from 600 ms ago no longer counts. Silence and no buffers at all both give 0; `heardBuffers`
// tells them apart.
float RealtimePeer::loudest(std::chrono::milliseconds within) const {
    auto since = std::chrono::steady_clock::now() - within;
    std::lock_guard<std::mutex> hold(state_->heardLock);
    float peak = 0;
    for (const auto& [at, level] : state_->heard)
        if (at >= since) peak = std::max(peak, level);
    return peak;
}

int RealtimePeer::heardBuffers() const {
    std::lock_guard<std::mutex> hold(state_->heardLock);
    return static_cast<int>(state_->heard.size());
}

// Returns a copy made under the lock, since the decoder may add pictures while the test looks at
// them.
std::vector<RealtimePeer::Picture> RealtimePeer::pictures() const {
    std::lock_guard<std::mutex> hold(state_->seenLock);
    return state_->seen;
}

// Holds the lock until the file is written, because the pixbuf borrows `lastPixels` instead of
// copying it and a new picture would overwrite the rows meanwhile.
bool RealtimePeer::savePicture(const std::string& path) const {
    std::lock_guard<std::mutex> hold(state_->seenLock);
    if (state_->seen.empty() || state_->lastPixels.empty()) return false;
    const Picture& last = state_->seen.back();
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(state_->lastPixels.data(), GDK_COLORSPACE_RGB, FALSE, 8, last.width,
                                                 last.height, state_->lastStride, nullptr, nullptr);
    if (!pixbuf) return false;
    gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

RealtimePeer::RealtimePeer() : RealtimePeer(Options{}) {}

RealtimePeer::RealtimePeer(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
}

// Stops the pipeline here rather than leaving it to the state's own destructor, as a callback on
// another thread may hold the state a moment longer.
RealtimePeer::~RealtimePeer() { state_->stop(); }

// Calls `done` later from the main loop with the SDP answer, or with an empty string when a step
// reports failure. The callback is stored before anything can fail, so the early returns reach it
// too.
void RealtimePeer::answer(const std::string& offer, std::function<void(std::string)> done) {
    State& s = *state_;
    s.done = std::move(done);
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    GError* error = nullptr;
    std::string voice = "audiotestsrc is-live=true wave=sine freq=440 volume=0.3";
    if (!s.options.phrase.empty()) {
        s.voiceFile = loopOf(s.options.phrase);
        if (s.voiceFile.empty()) return s.reply("");
        // Paced as it would be spoken.
        voice = "filesrc location=\"" + s.voiceFile +
                "\" ! wavparse ! audioconvert ! audioresample "
                "! audio/x-raw,rate=48000,channels=1 ! identity sync=true";
    }
    // The voice is encoded as Opus and linked to rtc.sink_0 as part of the description, so
    // webrtcbin has a sending audio track before it sees the offer. max-bundle puts all media on
    // one transport.
    s.pipeline = gst_parse_launch(("webrtcbin name=rtc bundle-policy=max-bundle " + voice +
                                   " ! audioconvert ! audioresample "
                                   "! audio/x-raw,rate=48000,channels=1 ! opusenc bitrate=32000 ! rtpopuspay pt=111 "
                                   "! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! rtc.sink_0")
                                      .c_str(),
                                  &error);
    // The parser can return a pipeline and still report an error, so both are checked.
    if (error || !s.pipeline) {
        if (error) g_error_free(error);
        return s.reply("");
    }
    s.webrtc = gst_bin_get_by_name(GST_BIN(s.pipeline), "rtc");

    GstWebRTCICE* ice = nullptr;
    g_object_get(s.webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        GObject* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // Turns off the search for a router's port mapping, which a call within one machine
            // has no use for.
            g_object_set(agent, "upnp", FALSE, nullptr);
            g_object_unref(agent);
        }
        gboolean added = FALSE;
        // Giving the agent an address makes it gather on loopback instead of looking up the
        // machine's network interfaces.
        g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
        gst_object_unref(ice);
    }

    // The handlers are connected before the pipeline starts, so that no pad, channel or gathering
    // change is missed.
    g_signal_connect_data(s.webrtc, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                              auto self = State::from(data);
                              // webrtcbin also announces its sink pads with this signal; only
                              // source pads carry the caller's media.
                              if (!self || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
                              self->farEnd(pad);
                          }),
                          State::box(s), &State::unbox, GConnectFlags(0));
    g_signal_connect_data(s.webrtc, "on-data-channel",
                          G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* dc, gpointer data) {
                              auto self = State::from(data);
                              if (!self) return;
                              // The signal lends the channel only while the handler runs, so a
                              // reference goes along with the posted work, which gives it back
                              // after `adopt` has taken its own.
                              g_object_ref(dc);
                              self->post([dc](State& st) {
                                  st.adopt(dc);
                                  g_object_unref(dc);
                              });
                          }),
                          State::box(s), &State::unbox, GConnectFlags(0));
    g_signal_connect_data(s.webrtc, "notify::ice-gathering-state",
                          G_CALLBACK(+[](GstElement*, GParamSpec*, gpointer data) {
                              if (auto self = State::from(data)) self->post([](State& st) { st.gathered(); });
                          }),
                          State::box(s), &State::unbox, GConnectFlags(0));
    // webrtcbin counts as closed in the NULL state, so it has to be started before it is given a
    // description.
    gst_element_set_state(s.pipeline, GST_STATE_PLAYING);

    GstSDPMessage* message = nullptr;
    // From here on the offer's text is parsed; one that is no SDP gets an empty answer.
    if (gst_sdp_message_new_from_text(offer.c_str(), &message) != GST_SDP_OK) return s.reply("");
    GstWebRTCSessionDescription* remote = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
    // Runs when the remote description has been dealt with. The answer is asked for only then,
    // since it is made from what the offer contains.
    GstPromise* applied = gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            gst_promise_unref(promise);
            auto self = State::from(data);
            if (!self) return;
            self->post([](State& st) {
                GstPromise* created = gst_promise_new_with_change_func(
                    [](GstPromise* promise, gpointer data) {
                        GstWebRTCSessionDescription* answer = nullptr;
                        const GstStructure* reply = gst_promise_get_reply(promise);
                        // The answer is copied out of the reply before the promise is released, as
                        // the reply belongs to the promise. A reply without that field leaves
                        // `answer` null, and the caller gets an empty text.
                        if (reply && gst_structure_has_field(reply, "answer"))
                            gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
                        gst_promise_unref(promise);
                        auto self = State::from(data);
                        if (!self) {
                            if (answer) gst_webrtc_session_description_free(answer);
                            return;
                        }
                        self->post([answer](State& s2) {
                            if (!answer) return s2.reply("");
                            // Setting the local description is what starts ICE gathering; the
                            // finished text is sent from `gathered`.
                            g_signal_emit_by_name(s2.webrtc, "set-local-description", answer, nullptr);
                            gst_webrtc_session_description_free(answer);
                            s2.described = true;
                            // Covers gathering that is already complete by now; otherwise the
                            // state's notify signal calls it again.
                            s2.gathered();
                        });
                    },
                    State::box(st), [](gpointer data) { State::unbox(data); });
                g_signal_emit_by_name(st.webrtc, "create-answer", nullptr, created);
            });
        },
        State::box(s), [](gpointer data) { State::unbox(data); });
    g_signal_emit_by_name(s.webrtc, "set-remote-description", remote, applied);
    gst_webrtc_session_description_free(remote);
}

// The list itself, not a copy: it grows as posted messages run on the main loop, so read it from
// that thread.
const std::vector<std::string>& RealtimePeer::received() const { return state_->received; }
bool RealtimePeer::channelOpened() const { return state_->opened; }
bool RealtimePeer::channelClosed() const { return state_->closed; }

// Does nothing before the caller's channel is adopted or after `vanish`.
void RealtimePeer::send(const std::string& text) {
    if (state_->channel) gst_webrtc_data_channel_send_string(state_->channel, text.c_str());
}

void RealtimePeer::closeChannel() {
    if (state_->channel) gst_webrtc_data_channel_close(state_->channel);
}

// Drops the pipeline without closing the channel first, as a far end that suddenly disappears
// would. Sounds, pictures and messages recorded so far can still be read.
void RealtimePeer::vanish() { state_->stop(); }

}  // namespace brenlo::testing
