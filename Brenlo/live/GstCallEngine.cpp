// The WebRTC library's headers are marked unstable; their API has not changed within 1.22.
#define GST_USE_UNSTABLE_API
#include "Brenlo/live/GstCallEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "Brenlo/live/FarEndPad.h"
#include "Brenlo/live/GstLaunch.h"
#include "Brenlo/live/ProviderEvent.h"
#include "Brenlo/live/SinkSamples.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/JsonFields.h"

namespace brenlo {

namespace {

constexpr const char* closeRequested = "close_requested";
constexpr const char* channelClosed = "channel_closed";

// The monotonic clock does not jump when the computer's time is set, so such a change cannot pass
// for silence on the connection.
gint64 nowUs() { return g_get_monotonic_time(); }

// Answers on a later turn even when the value is known at once, so a caller is not re-entered
// before its own call has returned. Unlike State::post this is not tied to the state, so the
// answer still arrives when the engine is released in between.
template <typename T>
void later(CallPage::Reply<T> reply, std::optional<T> value) {
    detail::postToMain([reply = std::move(reply), value = std::move(value)]() mutable { reply(std::move(value)); });
}

// Pipelines still being stopped off the main thread. The process waits for them when it exits,
// because a streaming thread that outlives the libraries' own teardown crashes the exit.
struct Stopping {
    std::mutex lock;
    std::condition_variable done;
    // Pipelines handed to a stopping thread that has not finished yet; guarded by `lock`.
    int count = 0;
};
// Allocated once and not deleted on purpose: detached threads and the exit handler may still use
// it while static objects are being destroyed.
Stopping& stopping() {
    static auto* pending = new Stopping();
    return *pending;
}
constexpr std::chrono::seconds longestExitWait{3};

// Takes over the caller's reference to `pipeline` and drops it on a thread of its own, because the
// change to NULL blocks until the streaming threads have ended.
void stopOffMainThread(GstElement* pipeline) {
    static std::once_flag registered;
    // Registered once, with the first pipeline to be stopped. Exit handlers run in reverse order,
    // so this wait comes before the handlers that were registered earlier.
    std::call_once(registered, [] { std::atexit([] { GstCallEngine::settle(longestExitWait); }); });
    {
        // Counted here and not inside the thread: otherwise settle could find a count of 0 between
        // the thread's creation and its first step and let the process exit too early.
        std::lock_guard<std::mutex> hold(stopping().lock);
        ++stopping().count;
    }
    std::thread([pipeline] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        Stopping& s = stopping();
        std::lock_guard<std::mutex> hold(s.lock);
        --s.count;
        s.done.notify_all();
    }).detach();
}

// Whether an answer keeps the video section with a port other than 0.
bool acceptsVideo(const std::string& sdp) {
    // "m=video " counts only at the start of a line, so the same words inside another line are
    // passed over. With "m=video 9 UDP" the character after the prefix is '9' and the answer is
    // yes. With "m=video 0 UDP" it is '0' followed by a space, which is a refused section, and the
    // search goes on. A '0' followed by another digit is still taken as a port other than 0.
    size_t at = 0;
    while ((at = sdp.find("m=video ", at)) != std::string::npos) {
        if (at == 0 || sdp[at - 1] == '\n') {
            size_t port = at + 8;
            if (port < sdp.size() && sdp[port] != '0') return true;
            if (port + 1 < sdp.size() && sdp[port] == '0' && std::isdigit(static_cast<unsigned char>(sdp[port + 1])))
                return true;
        }
        at += 8;
    }
    return false;
}

}  // namespace

// All that callbacks can reach lives here, apart from the engine object, so that a late one finds
// either a live state or none. The engine holds the shared pointer, while GStreamer callbacks hold
// weak ones and lock them for the length of the call. Streaming threads touch the atomics and the
// fields under the two locks; anything else they want done goes through post to the main thread.
struct GstCallEngine::State : std::enable_shared_from_this<GstCallEngine::State> {
    std::string microphone;
    std::vector<std::string> localAddresses;

    // Main thread only.
    Listener listener;
    // Cleared by release alone. After a polite close it stays true, which is what lets the final
    // "closed" message through emit.
    bool alive = true;
    bool loaded = false;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstElement* mic = nullptr;
    GstElement* micVolume = nullptr;
    // The appsrc of the shared tab's stills.
    GstElement* frames = nullptr;
    // The tab sharing run whose frames go out; none while nothing is shared.
    std::optional<std::string> shareId;
    // A reference of our own, from create-data-channel until tearDown.
    GstWebRTCDataChannel* channel = nullptr;
    // The object pointers are not references, so tearDown has to disconnect them while the
    // pipeline and the channel still hold those objects.
    std::vector<std::pair<gpointer, gulong>> handlers;
    Reply<std::string> pendingOffer;
    guint offerTimer = 0;
    // The offer has been set as the local description. It stays set, so a second offer is refused
    // and an answer is accepted only from then on.
    bool offerDescribed = false;
    Reply<bool> pendingAnswer;
    // Fixed by the provider's answer; "started" reports it and beginShare goes by it.
    bool video = false;
    bool answered = false;
    bool channelOpen = false;
    // The provider's own start event has come; an open channel alone does not start the call.
    bool sessionConfirmed = false;
    std::string tier;
    bool started = false;
    bool closing = false;
    // Source ids on the main loop, 0 when not running. A timer's callback zeroes its field before
    // it goes on, so stopTimers does not remove a source that has already fired.
    guint closeTimer = 0;
    guint hangUpTimer = 0;
    guint watchdogTimer = 0;
    bool ended = false;  // a terminal message was posted
    // Reply audio goes to the controller as "playback" messages (there is no other output).
    bool handing = true;
    bool observing = false;
    // The version of the last command clip handed out; 0 for none.
    int clipVersion = 0;

    // Streaming threads.
    std::atomic<gint64> lastInbound{0};
    // The caller's side after echo cancellation: the last seconds of it, and where the latest
    // utterance began (an absolute sample count; none while no speech was detected).
    std::atomic<bool> detecting{false};
    std::mutex ringLock;
    // Sample number n lies at n modulo the ring's size. `written` counts samples since the start
    // and does not wrap with the ring, so positions can be compared directly.
    std::vector<float> ring = std::vector<float>(ringSeconds * sampleRate);
    std::uint64_t written = 0;
    std::optional<std::uint64_t> utterance;
    // Starts at a full pause, so that the very first speech counts as the beginning of an
    // utterance without silence before it.
    std::uint64_t quietSamples = std::uint64_t(utteranceGapMs) * sampleRate / 1000;
    double windowEnergy = 0;
    int windowSamples = 0;
    std::mutex chunkLock;
    // Reply samples that do not fill a chunk yet, kept for the next buffer.
    std::vector<float> partial;

    ~State() { tearDown(); }

    // Runs `fn` on the main loop's next turn unless the engine was released meanwhile.
    void post(std::function<void(State&)> fn) {
        // The function holds the state weakly, so a queued call does not keep a dropped engine
        // alive. `alive` is checked when the call runs and not when it is queued, because release
        // can come in between.
        std::weak_ptr<State> weak = weak_from_this();
        detail::postToMain([weak, fn = std::move(fn)] {
            auto self = weak.lock();
            if (self && self->alive) fn(*self);
        });
    }

    // Nothing follows a terminal message: `ended` is set before the listener is called, so
    // whatever the listener sets off in turn already finds the call over.
    void emit(Message message) {
        if (!alive || ended) return;
        if (message.type == "closed" || message.type == "failed") ended = true;
        // The listener may release or drop the engine; keep the state until it returns.
        auto keep = shared_from_this();
        // A copy is called, so the listener may be replaced from inside its own call.
        if (auto call = listener) call(message);
    }

    // Reports the first failure and ignores later ones. It leaves the pipeline standing; that goes
    // with release or with the state itself.
    void fail(const char* reason) {
        if (ended) return;
        stopTimers();
        emit({"failed", {{"reason", reason}}, {}});
    }

    void stopTimers() {
        for (guint* timer : {&offerTimer, &closeTimer, &hangUpTimer, &watchdogTimer})
            if (*timer) {
                g_source_remove(*timer);
                *timer = 0;
            }
    }

    template <typename Fn>
    void connect(gpointer object, const char* signal, Fn handler) {
        // Each handler owns a heap-allocated weak pointer, which the closure's destroy function
        // deletes when the handler is disconnected or its object goes. A strong pointer here would
        // form a ring, since the state holds the pipeline and the pipeline its handlers.
        auto* box = new std::weak_ptr<State>(weak_from_this());
        gulong id = g_signal_connect_data(
            object, signal, G_CALLBACK(handler), box,
            [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); }, GConnectFlags(0));
        handlers.emplace_back(object, id);
    }
    // Null once the state is gone. The shared pointer it returns keeps the state alive for the
    // rest of the callback.
    static std::shared_ptr<State> from(gpointer data) { return static_cast<std::weak_ptr<State>*>(data)->lock(); }

    bool build();
    void answerOffer(std::optional<std::string> sdp);
    void gatheringChanged();
    void channelOpened();
    void channelMessage(const std::string& text);
    void channelEnded();
    void maybeStarted();
    void watchInbound();
    void farEndPad(GstPad* pad);
    void cutChunks(const float* samples, size_t count);
    void keepMicrophone(const float* samples, size_t count);
    void finishClose();
    void tearDown();
    // Sends one client event; false when the call cannot carry it (not talking, closing, gone).
    bool sendEvent(const nlohmann::json& event);
};

// True once no pipeline is being stopped, at once if there was none; false when `longest` passed
// first.
bool GstCallEngine::settle(std::chrono::milliseconds longest) {
    Stopping& s = stopping();
    std::unique_lock<std::mutex> hold(s.lock);
    return s.done.wait_for(hold, longest, [&] { return s.count == 0; });
}

GstCallEngine::GstCallEngine() : GstCallEngine(TestSetup{microphone, {}}) {}

GstCallEngine::GstCallEngine(TestSetup setup) : state_(std::make_shared<State>()) {
    state_->microphone = std::move(setup.microphone);
    state_->localAddresses = std::move(setup.localAddresses);
}

GstCallEngine::~GstCallEngine() { release(); }

void GstCallEngine::listen(Listener listener) { state_->listener = std::move(listener); }

// Calling it again after a success changes nothing. A build that fails halfway is taken down at
// once, so no half-made pipeline is left for offer to find.
bool GstCallEngine::load() {
    if (!state_->alive) return false;
    if (state_->loaded) return true;
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    state_->loaded = state_->build();
    if (!state_->loaded) state_->tearDown();
    return state_->loaded;
}

namespace {

// Hands every buffer `sink` renders, on its streaming thread, to `use` of the engine's state
// while that state lives.
template <void (GstCallEngine::State::*use)(const float*, size_t)>
void feed(GstElement* sink, std::weak_ptr<GstCallEngine::State> state) {
    using State = GstCallEngine::State;
    // The appsink copies this structure, so it may live on the stack. tearDown does not disconnect
    // these callbacks as it does the signal handlers; the weak pointer is what keeps a late buffer
    // from a state that is gone.
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
        auto self = State::from(data);
        withFloatSamples(appsink, [&](const float* samples, size_t count) {
            if (self) (self.get()->*use)(samples, count);
        });
        // The flow carries on without a state too; ending the stream is the business of stopping
        // the pipeline.
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<State>(std::move(state)),
                               [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

}  // namespace

// Builds three paths around webrtcbin. The microphone runs through the echo canceller into a tee,
// which feeds the Opus track on sink_0 and the clip ring behind micsink. The stills become a VP8
// track on sink_1. Reply audio enters at farin, passes the echo probe the canceller refers to by
// name, and ends in farsink. Nothing plays yet: offer starts the pipeline. After a return of false
// the members may be partly set, and load clears them.
bool GstCallEngine::State::build() {
    // The echo probe sits on the far end's path and must exist before the canceller starts.
    // A VP8 stream says nothing of its colour range and receivers read it as studio range, so
    // the shared stills (full-range JPEG) are brought to that range before they are encoded. They
    // go through RGB on the way: videoconvert leaves the range of I420 going to I420 as it is.
    std::string description =
        "webrtcbin name=rtc bundle-policy=max-bundle latency=60 " + microphone +
        " name=mic ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 "
        "! webrtcdsp probe=farprobe echo-cancel=true noise-suppression=true delay-agnostic=true "
        "! tee name=mictap ! queue max-size-time=100000000 ! volume name=micvol ! opusenc bitrate=32000 frame-size=20 ! rtpopuspay pt=111 "
        "! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! rtc.sink_0 "
        "appsrc name=frames is-live=true do-timestamp=true format=time caps=image/jpeg ! jpegdec "
        "! videoconvert ! video/x-raw,format=RGBx ! videoconvert ! video/x-raw,format=I420,colorimetry=bt601 "
        "! vp8enc deadline=1 cpu-used=8 keyframe-max-dist=15 ! rtpvp8pay pt=96 "
        "! application/x-rtp,media=video,encoding-name=VP8,payload=96 ! rtc.sink_1 "
        "audioconvert name=farin ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 "
        "! webrtcechoprobe name=farprobe ! audioconvert ! "
        "audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved "
        "! appsink name=farsink async=false sync=false max-buffers=64 drop=false "
        // The ring of command clips never holds the call back: when it lags, its buffers go.
        "mictap. ! queue leaky=downstream ! audioconvert ! audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved "
        "! appsink name=micsink async=false sync=false max-buffers=64 drop=true";
    GstElement* built = launchPipeline(description);
    if (!built) return false;
    pipeline = built;
    // gst_bin_get_by_name returns a new reference. The member elements keep theirs until tearDown,
    // while the two local sinks must be given back on every way out of this function.
    webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "rtc");
    mic = gst_bin_get_by_name(GST_BIN(pipeline), "mic");
    micVolume = gst_bin_get_by_name(GST_BIN(pipeline), "micvol");
    frames = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
    GstElement* farSink = gst_bin_get_by_name(GST_BIN(pipeline), "farsink");
    GstElement* micSink = gst_bin_get_by_name(GST_BIN(pipeline), "micsink");
    if (!webrtc || !mic || !micVolume || !frames || !farSink || !micSink) {
        if (farSink) gst_object_unref(farSink);
        if (micSink) gst_object_unref(micSink);
        return false;
    }
    // Set before the pipeline plays, so that no buffer arrives without a taker.
    feed<&State::keepMicrophone>(micSink, weak_from_this());
    gst_object_unref(micSink);

    // The shared-tab track only sends; it is found by position because its kind is not known
    // before caps flow.
    GstWebRTCRTPTransceiver* videoTransceiver = nullptr;
    // Transceivers are numbered from 0 in the order the sink pads were requested: 0 is the
    // microphone on sink_0, 1 the stills on sink_1.
    g_signal_emit_by_name(webrtc, "get-transceiver", 1, &videoTransceiver);
    if (!videoTransceiver) {
        gst_object_unref(farSink);
        return false;
    }
    g_object_set(videoTransceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
    gst_object_unref(videoTransceiver);

    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        GObject* agent = nullptr;
        // The property is looked up first because reading an unknown one only logs a warning. An
        // ICE object without it simply keeps its defaults. The agent comes with a reference, which
        // adopt takes over.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
        if (auto held = adopt(agent); held && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
            g_object_set(agent, "upnp", FALSE, nullptr);
        // Empty unless the test constructor named addresses.
        for (const auto& address : localAddresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
        }
        gst_object_unref(ice);
    }

    feed<&State::cutChunks>(farSink, weak_from_this());
    gst_object_unref(farSink);

    // A capture source that ends reports nothing on the bus while the other sinks run.
    GstPad* micPad = gst_element_get_static_pad(mic, "src");
    if (micPad) {
        gst_pad_add_probe(
            micPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
                // The probe runs on a streaming thread, so the failure is posted. The event itself
                // passes on unchanged.
                if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
                    if (auto self = State::from(data)) self->post([](State& s) { s.fail("mic"); });
                return GST_PAD_PROBE_OK;
            },
            new std::weak_ptr<State>(weak_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
        gst_object_unref(micPad);
    }

    connect(
        webrtc, "pad-added", +[](GstElement*, GstPad* pad, gpointer data) {
            if (auto self = State::from(data)) self->farEndPad(pad);
        });
    connect(
        webrtc, "notify::ice-gathering-state", +[](GstElement*, GParamSpec*, gpointer data) {
            if (auto self = State::from(data)) self->post([](State& s) { s.gatheringChanged(); });
        });
    connect(
        webrtc, "notify::connection-state", +[](GstElement* element, GParamSpec*, gpointer data) {
            GstWebRTCPeerConnectionState state;
            g_object_get(element, "connection-state", &state, nullptr);
            // Other states are left alone. A connection that merely falls silent is caught by the
            // watchdog that watchInbound starts.
            if (state != GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) return;
            if (auto self = State::from(data)) self->post([](State& s) { s.fail("connection"); });
        });

    GstBus* bus = gst_element_get_bus(pipeline);
    connect(
        bus, "message::error", +[](GstBus*, GstMessage* message, gpointer data) {
            auto self = State::from(data);
            if (!self) return;
            bool fromMic = false;
            // An error can come from an element inside the capture source, so the search climbs
            // from the sender through its parents. If it meets `mic` on the way the microphone is
            // to blame, otherwise the connection.
            for (GstObject* at = GST_MESSAGE_SRC(message); at; at = GST_OBJECT_PARENT(at))
                if (at == GST_OBJECT(self->mic)) fromMic = true;
            // No post is needed: the signal watch delivers bus messages on the main loop.
            self->fail(fromMic ? "mic" : "connection");
        });
    // Without this watch the bus emits no "message::error" signal. tearDown removes it again.
    gst_bus_add_signal_watch(bus);
    gst_object_unref(bus);
    return true;
}

bool GstCallEngine::setVolume(double volume) {
    // The reply volume belongs to the native player; the engine only has to be able to serve.
    return state_->alive && state_->loaded && std::isfinite(volume);
}

// Starts the pipeline and asks webrtcbin for an offer, but holds the reply back until gathering is
// complete, so that the text carries its candidates. The reply waits in pendingOffer. The finished
// offer, a failure, the deadline, close or release takes it from there, whichever comes first, so
// it is called once.
void GstCallEngine::offer(Reply<std::string> reply) {
    State& s = *state_;
    auto noAnswer = [reply] { detail::postToMain([reply] { reply(std::nullopt); }); };
    if (!s.alive || !s.loaded || s.pendingOffer || s.offerDescribed) return noAnswer();
    if (gst_element_set_state(s.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return noAnswer();

    // The channel has to exist before create-offer, because the offer describes a data section
    // only for a channel made by then.
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    g_signal_emit_by_name(s.webrtc, "create-data-channel", channelLabel, options, &s.channel);
    gst_structure_free(options);
    if (!s.channel) return noAnswer();
    s.connect(
        s.channel, "on-open", +[](GObject*, gpointer data) {
            if (auto self = State::from(data)) self->post([](State& st) { st.channelOpened(); });
        });
    s.connect(
        s.channel, "on-close", +[](GObject*, gpointer data) {
            if (auto self = State::from(data)) self->post([](State& st) { st.channelEnded(); });
        });
    s.connect(
        s.channel, "on-message-string", +[](GObject*, const gchar* text, gpointer data) {
            if (!text) return;
            if (auto self = State::from(data))
                self->post([copy = std::string(text)](State& st) { st.channelMessage(copy); });
        });

    // Stored before the timer and the promise are set up, since both end in answerOffer, which
    // does nothing without it.
    s.pendingOffer = std::move(reply);
    s.offerTimer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(gatheringDeadline.count()),
        [](gpointer data) -> gboolean {
            if (auto self = State::from(data)) {
                self->offerTimer = 0;
                self->answerOffer(std::nullopt);
            }
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<State>(s.weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });

    auto* box = new std::weak_ptr<State>(s.weak_from_this());
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto self = State::from(data);
            GstWebRTCSessionDescription* description = nullptr;
            // This function runs when the promise changes, so the wait returns at once. An expired
            // or interrupted promise leaves `description` null, which answers the offer with
            // nothing.
            if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
                const GstStructure* replyStructure = gst_promise_get_reply(promise);
                if (replyStructure && gst_structure_has_field(replyStructure, "offer"))
                    gst_structure_get(replyStructure, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                                      nullptr);
            }
            gst_promise_unref(promise);
            // Nobody is left to take the description over, so it is freed here.
            if (!self) {
                if (description) gst_webrtc_session_description_free(description);
                return;
            }
            self->post([description](State& st) {
                if (!description) return st.answerOffer(std::nullopt);
                g_signal_emit_by_name(st.webrtc, "set-local-description", description, nullptr);
                gst_webrtc_session_description_free(description);
                st.offerDescribed = true;
                // Asked directly as well, because gatheringChanged ignores notifications as long
                // as offerDescribed is false; a gathering that had already finished would
                // otherwise wait for the deadline.
                st.gatheringChanged();
            });
        },
        box, [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    g_signal_emit_by_name(s.webrtc, "create-offer", nullptr, promise);
}

// Reads the state as it is now and not as it was when the notification was posted, so several
// queued calls do no harm: the first to find it complete empties pendingOffer and the rest return.
void GstCallEngine::State::gatheringChanged() {
    if (!pendingOffer || !offerDescribed || !webrtc) return;
    GstWebRTCICEGatheringState gathering;
    g_object_get(webrtc, "ice-gathering-state", &gathering, nullptr);
    if (gathering != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    // Read back from webrtcbin because the description that create-offer returned was made before
    // the candidates were gathered.
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(webrtc, "local-description", &local, nullptr);
    std::optional<std::string> text;
    if (local && local->sdp) {
        GCharHolder sdp(gst_sdp_message_as_text(local->sdp));
        if (sdp.text) text = sdp.text;
    }
    if (local) gst_webrtc_session_description_free(local);
    answerOffer(std::move(text));
}

// The one place where a pending offer is answered while the engine lives. Taking the reply out of
// pendingOffer makes a second call do nothing, for instance when the deadline and the end of
// gathering fall together.
void GstCallEngine::State::answerOffer(std::optional<std::string> sdp) {
    if (!pendingOffer) return;
    if (offerTimer) {
        g_source_remove(offerTimer);
        offerTimer = 0;
    }
    auto reply = std::exchange(pendingOffer, nullptr);
    detail::postToMain([reply, sdp = std::move(sdp)] { reply(sdp); });
}

// Accepted only after the offer was handed out, and not while another answer is pending or once
// one is in place. The reply tells the cases apart: none for a wrong moment or text that does not
// parse, false when webrtcbin refuses the description, true when it is applied. After a refusal
// `answered` is still false, so a further answer can be tried.
void GstCallEngine::answer(std::string sdp, Reply<bool> reply) {
    State& s = *state_;
    auto no = [reply] { detail::postToMain([reply] { reply(std::nullopt); }); };
    if (!s.alive || !s.offerDescribed || s.pendingOffer || s.answered || s.pendingAnswer) return no();
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message) return no();
    // Takes over `message`; freeing the description below frees both.
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    s.video = acceptsVideo(sdp);
    s.pendingAnswer = std::move(reply);
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            bool ok = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
            if (ok) {
                const GstStructure* reply = gst_promise_get_reply(promise);
                // A refused description also counts as a reply, with an "error" field in it, so
                // the result code alone does not mean success.
                if (reply && gst_structure_has_field(reply, "error")) ok = false;
            }
            gst_promise_unref(promise);
            if (auto self = State::from(data))
                self->post([ok](State& st) {
                    auto pending = std::exchange(st.pendingAnswer, nullptr);
                    if (!pending) return;
                    if (ok) {
                        st.answered = true;
                        // Silence is measured only from here on, since no packets can be expected
                        // before the answer is in place.
                        st.watchInbound();
                    }
                    detail::postToMain([pending, ok] { pending(ok); });
                });
        },
        new std::weak_ptr<State>(s.weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    g_signal_emit_by_name(s.webrtc, "set-remote-description", description, promise);
    gst_webrtc_session_description_free(description);
}

// Puts a probe on the receiving pads of the rtpbin inside webrtcbin and starts a timer that fails
// the call once nothing has come in for silenceLimit. RTCP counts as well as RTP, so a provider
// that is not talking can still show that it is there.
void GstCallEngine::State::watchInbound() {
    // Every inbound RTP and RTCP packet passes the RTP session's receive pads.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_str_equal(GST_OBJECT_NAME(factory), "rtpbin")) {
            for (GList* pad = element->sinkpads; pad; pad = pad->next) {
                if (!g_str_has_prefix(GST_PAD_NAME(pad->data), "recv_")) continue;
                gst_pad_add_probe(
                    GST_PAD(pad->data), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                        if (auto self = State::from(data)) self->lastInbound.store(nowUs());
                        return GST_PAD_PROBE_OK;
                    },
                    new std::weak_ptr<State>(weak_from_this()),
                    [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
            }
        }
        // Drops the reference to this element before the iterator stores the next one in the same
        // value.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);

    // Starts the count at this moment. With the initial 0 the first tick would measure the time
    // since the clock's own start and could end a fresh call.
    lastInbound.store(nowUs());
    watchdogTimer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 250,
        [](gpointer data) -> gboolean {
            auto self = State::from(data);
            if (!self || !self->alive) return G_SOURCE_REMOVE;
            // The check comes every 250 ms, so a silence is noticed up to a quarter of a second
            // late: a limit of 10 s would end the call between 10 and 10.25 s after the last
            // packet.
            if (nowUs() - self->lastInbound.load() < std::chrono::microseconds(silenceLimit).count())
                return G_SOURCE_CONTINUE;
            self->watchdogTimer = 0;
            self->fail("connection");
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<State>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

// Decodes the provider's audio into farin, and through it into the echo probe and cutChunks. Pads
// that carry something else are ended in a fakesink.
void GstCallEngine::State::farEndPad(GstPad* pad) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    // Called on a streaming thread; linking here is what webrtcbin expects.
    if (!FarEndPad::carriesAudio(pad)) return FarEndPad::discard(pipeline, pad);
    GstElement* depay = gst_element_factory_make("rtpopusdepay", nullptr);
    GstElement* decoder = gst_element_factory_make("opusdec", nullptr);
    GstElement* farIn = gst_bin_get_by_name(GST_BIN(pipeline), "farin");
    if (!depay || !decoder || !farIn) {
        if (depay) gst_object_unref(depay);
        if (decoder) gst_object_unref(decoder);
        if (farIn) gst_object_unref(farIn);
        return;
    }
    // Lets the decoder fill in for lost packets instead of leaving holes in the reply.
    g_object_set(decoder, "plc", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), depay, decoder, nullptr);
    gst_element_link_many(depay, decoder, farIn, nullptr);
    // Elements added to a running pipeline start out stopped. They are brought up from the far end
    // backwards and the pad is linked last, because the first buffer may follow the link at once
    // and an element not yet started would refuse it.
    gst_element_sync_state_with_parent(decoder);
    gst_element_sync_state_with_parent(depay);
    gst_object_unref(farIn);
    FarEndPad::link(pad, depay);
}

// Cuts the reply audio into chunks of equal size, whatever the size of the buffers. With chunks of
// 1,024 samples and buffers of 960, the first buffer yields nothing; the second makes 1,920, of
// which one chunk goes out and 896 samples stay in `partial`.
void GstCallEngine::State::cutChunks(const float* samples, size_t count) {
    std::vector<std::vector<float>> chunks;
    {
        std::lock_guard<std::mutex> hold(chunkLock);
        partial.insert(partial.end(), samples, samples + count);
        size_t whole = partial.size() / chunkFrames;
        for (size_t i = 0; i < whole; ++i)
            chunks.emplace_back(partial.begin() + i * chunkFrames, partial.begin() + (i + 1) * chunkFrames);
        partial.erase(partial.begin(), partial.begin() + whole * chunkFrames);
    }
    // Done outside the lock, which guards `partial` alone. The peak is taken before the chunk is
    // moved into the posted function.
    for (auto& chunk : chunks) {
        float peak = 0;
        for (float v : chunk) peak = std::max(peak, std::fabs(v));
        post([chunk = std::move(chunk), peak](State& s) mutable {
            // Judged on the main thread when the chunk arrives there, so a chunk queued before the
            // call ended or before playInWebKit is dropped as well.
            if (!s.started || s.ended || !s.handing) return;
            s.emit({"playback", {{"active", peak > audiblePeak}}, std::move(chunk)});
        });
    }
}

// Writes the canceller's output into the ring and marks where speech begins, judging one hundredth
// of a second at a time by its root mean square level. The unfinished window is carried over
// between buffers, so their size does not matter.
void GstCallEngine::State::keepMicrophone(const float* samples, size_t count) {
    constexpr int window = sampleRate / 100;
    const std::uint64_t gap = std::uint64_t(utteranceGapMs) * sampleRate / 1000;
    // Pauses are measured even while detection is off. Someone already talking when it is switched
    // on therefore begins no utterance until a full pause has passed.
    bool detect = detecting.load();
    std::lock_guard<std::mutex> hold(ringLock);
    for (size_t i = 0; i < count; ++i) {
        ring[written % ring.size()] = samples[i];
        ++written;
        windowEnergy += double(samples[i]) * samples[i];
        if (++windowSamples < window) continue;
        bool speech = std::sqrt(windowEnergy / window) > speechLevel;
        windowEnergy = 0;
        windowSamples = 0;
        if (!speech) {
            quietSamples += window;
            continue;
        }
        // Speech after a long enough pause begins the next utterance.
        if (detect && quietSamples >= gap) utterance = written - window;
        quietSamples = 0;
    }
}

// Copies the latest utterance out of the ring, with clipLeadMs of sound before its detected start
// so that a soft first syllable is kept. Without a live call, detection or detected speech there
// is no answer, and no version is used up.
void GstCallEngine::commandClip(Reply<CommandClip> reply) {
    State& s = *state_;
    if (!s.alive || !s.started || s.ended || !s.detecting) return later<CommandClip>(std::move(reply), std::nullopt);
    CommandClip clip;
    {
        std::lock_guard<std::mutex> hold(s.ringLock);
        if (!s.utterance) return later<CommandClip>(std::move(reply), std::nullopt);
        const std::uint64_t lead = std::uint64_t(clipLeadMs) * sampleRate / 1000;
        // The oldest sample the ring still holds. With a ring of 480,000 samples and 500,000
        // written, everything before 20,000 has been overwritten, and a clip that would start
        // earlier starts there instead.
        const std::uint64_t oldest = s.written > s.ring.size() ? s.written - s.ring.size() : 0;
        std::uint64_t from = *s.utterance > lead ? *s.utterance - lead : 0;
        from = std::max(from, oldest);
        // A longer utterance loses its end, not its beginning.
        std::uint64_t to = std::min<std::uint64_t>(s.written, from + longestClip);
        clip.pcm.reserve(to - from);
        for (std::uint64_t at = from; at < to; ++at) clip.pcm.push_back(s.ring[at % s.ring.size()]);
    }
    // Counted up only for a clip that is really handed out, so the first is version 1 and 0 keeps
    // meaning none.
    clip.version = ++s.clipVersion;
    later<CommandClip>(std::move(reply), std::move(clip));
}

int GstCallEngine::lastClipVersion() const { return state_->clipVersion; }

void GstCallEngine::State::channelOpened() {
    channelOpen = true;
    maybeStarted();
}

// Called when the channel opens and when the provider confirms the session, because the two are
// noted separately; whichever comes second starts the call. `started` is not cleared again, so the
// message goes out once. A hang-up begun in the meantime suppresses it.
void GstCallEngine::State::maybeStarted() {
    if (started || ended || closing || !channelOpen || !sessionConfirmed) return;
    started = true;
    emit({"started", {{"video", video}, {"tier", tier}}, {}});
}

void GstCallEngine::State::channelMessage(const std::string& text) {
    ProviderEvent event = ProviderEvent::decode(text);
    switch (event.kind) {
        case ProviderEvent::Kind::ignored: return;
        case ProviderEvent::Kind::started:
            sessionConfirmed = true;
            // Stored before maybeStarted, whose message carries it.
            if (event.tier) tier = *event.tier;
            return maybeStarted();
        case ProviderEvent::Kind::failed: return fail("service");
        case ProviderEvent::Kind::closed:
            // Stopped before the message, so that no timer of a running hang-up reports the end of
            // the call a second time.
            stopTimers();
            return emit({"closed", {{"reason", channelClosed}}, {}});
        case ProviderEvent::Kind::passedOn: return emit({std::move(event.type), std::move(event.fields), {}});
    }
}

// What the end of the channel means depends on who began it: after our own close it confirms the
// hang-up and gives "close_requested", otherwise "channel_closed".
void GstCallEngine::State::channelEnded() {
    channelOpen = false;
    if (closing) return finishClose();
    // The provider hung up.
    if (ended) return;
    stopTimers();
    emit({"closed", {{"reason", channelClosed}}, {}});
}

// The common way out for client events once the call has started. It refuses and returns false
// instead of queueing, so an event sent too early is lost unless the caller sends it again.
bool GstCallEngine::State::sendEvent(const nlohmann::json& event) {
    if (!alive || !started || ended || closing || !channel || !channelOpen) return false;
    GErrorHolder error;
    // Text that is not valid UTF-8 goes out with replacement characters rather than throwing here.
    std::string text = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return gst_webrtc_data_channel_send_string_full(channel, text.c_str(), error.out());
}


// Switching either way forgets the utterance, so commandClip has no answer until keepMicrophone
// marks a new start.
void GstCallEngine::observeSpeech(bool on) {
    State& s = *state_;
    s.observing = on;
    s.detecting = on;
    // An utterance heard before detection was wanted is no command of this one.
    std::lock_guard<std::mutex> hold(s.ringLock);
    s.utterance.reset();
}

void GstCallEngine::acknowledge() { state_->sendEvent({{"type", cueEvent}}); }

// With clips 1 and 2 handed out, quiet(1) answers false and sends nothing, while quiet(2) goes to
// the provider. Before the first clip, version 0 passes this check.
void GstCallEngine::quiet(int version, Reply<bool> reply) {
    // Only the reply to the latest command clip handed out is held back.
    if (version != state_->clipVersion) return later<bool>(std::move(reply), false);
    later<bool>(std::move(reply), state_->sendEvent({{"type", quietEvent}, {"version", version}}));
}

void GstCallEngine::results(nlohmann::json items, Reply<bool> reply) {
    if (!items.is_array()) return later<bool>(std::move(reply), false);
    later<bool>(std::move(reply), state_->sendEvent({{"type", resultsEvent}, {"items", std::move(items)}}));
}

// An event without a string "event_id" is turned away here and does not reach the provider.
void GstCallEngine::update(nlohmann::json event, Reply<bool> reply) {
    if (!JsonFields::lenient<std::string>(event, "event_id")) return later<bool>(std::move(reply), false);
    later<bool>(std::move(reply), state_->sendEvent(event));
}

// Works before the call has started too, as soon as the pipeline is built, so a caller can join
// muted.
void GstCallEngine::mute(bool value, Reply<bool> reply) {
    State& s = *state_;
    if (!s.alive || !s.micVolume || s.ended) return later<bool>(std::move(reply), std::nullopt);
    // The track keeps flowing as silence: no renegotiation and no gap in its timestamps.
    g_object_set(s.micVolume, "mute", value ? TRUE : FALSE, nullptr);
    gboolean now = FALSE;
    // Answers what the element reports and not what was asked for.
    g_object_get(s.micVolume, "mute", &now, nullptr);
    later<bool>(std::move(reply), now == TRUE);
}

void GstCallEngine::text(std::string value, bool searched, Reply<bool> reply) {
    later<bool>(std::move(reply),
                state_->sendEvent({{"type", textEvent}, {"text", std::move(value)}, {"searched", searched}}));
}

void GstCallEngine::playInWebKit() {
    // The engine has no second output: a sink of its own would use the same sound server that
    // just failed the native player. It says so with a route of none.
    State& s = *state_;
    if (!s.alive) return;
    // Takes effect at once for chunks already queued, since they look at this flag when they
    // arrive.
    s.handing = false;
    s.post([](State& st) { st.emit({"speakerRoute", nlohmann::json::object(), {}}); });
}

// Reply audio dropped in the meantime is not made up for; handing over resumes with the next chunk
// to reach the main thread.
void GstCallEngine::retrySpeaker() { state_->handing = true; }

// A new run replaces the current one without endShare; stills that still carry the old id are
// refused by frame from then on.
void GstCallEngine::beginShare(std::string id, Reply<bool> reply) {
    State& s = *state_;
    if (!s.alive || !s.started || s.ended || s.closing) return later<bool>(std::move(reply), std::nullopt);
    // The answer fixed whether the session takes video; a call is never renegotiated for it.
    if (!s.video) {
        s.shareId.reset();
        return later<bool>(std::move(reply), false);
    }
    s.shareId = std::move(id);
    later<bool>(std::move(reply), true);
}

void GstCallEngine::frame(std::string id, std::vector<std::uint8_t> jpeg, Reply<bool> reply) {
    State& s = *state_;
    if (!s.alive || !s.started || s.ended || s.closing || !s.frames)
        return later<bool>(std::move(reply), std::nullopt);
    // After endShare shareId is empty and differs from every id, so a late still answers false. So
    // does one without bytes, which would give the decoder nothing to read.
    if (s.shareId != id || jpeg.empty()) return later<bool>(std::move(reply), false);
    // The buffer owns the bytes: the streaming thread decodes them after this returns. It is
    // stamped on arrival (do-timestamp), so the track runs at whatever pace the stills come.
    auto* bytes = new std::vector<std::uint8_t>(std::move(jpeg));
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, bytes->data(), bytes->size(), 0, bytes->size(), bytes,
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); });
    // Takes over the buffer even when the push fails, so it must not be released here. Success
    // means queued, not sent.
    GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(s.frames), buffer);
    later<bool>(std::move(reply), flow == GST_FLOW_OK);
}

// The video track stays in the session with nothing new to send; only the run is forgotten, and
// the next beginShare can use the same track.
void GstCallEngine::endShare() { state_->shareId.reset(); }

// Hangs up in steps: tell the provider, close the channel after hangUpGrace, and finish when the
// channel reports its end or closeWait is over. If the channel was never open only closeTimer
// runs, so "closed" then follows after that wait.
void GstCallEngine::close() {
    State& s = *state_;
    if (!s.alive || s.closing || s.ended) return;
    // Set first, because from here on maybeStarted and sendEvent refuse and channelEnded takes the
    // end of the channel as our own.
    s.closing = true;
    s.answerOffer(std::nullopt);
    if (s.channel && s.channelOpen) {
        // Sent directly because sendEvent refuses once `closing` is set.
        gst_webrtc_data_channel_send_string(s.channel, hangUpEvent);
        s.hangUpTimer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(hangUpGrace.count()),
            [](gpointer data) -> gboolean {
                if (auto self = State::from(data)) {
                    self->hangUpTimer = 0;
                    // The grace period gives the hang-up event time to leave before the channel is
                    // closed under it.
                    if (self->channel && !self->ended) gst_webrtc_data_channel_close(self->channel);
                }
                return G_SOURCE_REMOVE;
            },
            new std::weak_ptr<State>(s.weak_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    }
    // The channel's own close confirms the hang-up reached the peer; never wait long for it.
    s.closeTimer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(closeWait.count()),
        [](gpointer data) -> gboolean {
            if (auto self = State::from(data)) {
                self->closeTimer = 0;
                self->finishClose();
            }
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<State>(s.weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

// Reached from the channel's end or from closeTimer. The first to arrive stops the timers and sets
// `ended` through emit, so the other does nothing.
void GstCallEngine::State::finishClose() {
    if (ended) return;
    stopTimers();
    // Comes before the message, so a listener that calls back into the engine finds the pipeline
    // and channel already given up. The message goes last because the listener may drop the
    // engine.
    tearDown();
    emit({"closed", {{"reason", closeRequested}}, {}});
}

std::optional<bool> GstCallEngine::upnpForTests() const {
    if (!state_->webrtc) return std::nullopt;
    GstWebRTCICE* ice = nullptr;
    g_object_get(state_->webrtc, "ice-agent", &ice, nullptr);
    if (!ice) return std::nullopt;
    GObject* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
    gst_object_unref(ice);
    auto held = adopt(agent);
    if (!held) return std::nullopt;
    // Starts as true, so an agent without the property is not reported as having it switched off.
    gboolean upnp = TRUE;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) g_object_get(agent, "upnp", &upnp, nullptr);
    return upnp != FALSE;
}

// Ends everything at once and without a message. Clearing `alive` first makes functions still
// queued through post do nothing; the waiting offer and answer are therefore replied to through
// postToMain itself, which does not look at it.
void GstCallEngine::release() {
    State& s = *state_;
    if (!s.alive) return;
    s.alive = false;
    s.stopTimers();
    auto offer = std::exchange(s.pendingOffer, nullptr);
    auto answer = std::exchange(s.pendingAnswer, nullptr);
    if (offer) detail::postToMain([offer] { offer(std::nullopt); });
    if (answer) detail::postToMain([answer] { answer(std::nullopt); });
    s.tearDown();
}

// Gives up whatever is still held and empties each field as it goes, so a second run finds nothing
// to do. It is reached from a failed load, finishClose, release and the destructor. Handlers go
// first, while their objects still exist; the pipeline goes last, since it holds the bus and the
// elements.
void GstCallEngine::State::tearDown() {
    for (auto& [object, id] : handlers)
        if (g_signal_handler_is_connected(object, id)) g_signal_handler_disconnect(object, id);
    handlers.clear();
    if (pipeline) {
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_remove_signal_watch(bus);
        gst_object_unref(bus);
    }
    if (channel) {
        g_object_unref(channel);
        channel = nullptr;
    }
    shareId.reset();
    for (GstElement** element : {&webrtc, &mic, &micVolume, &frames})
        if (*element) {
            gst_object_unref(*element);
            *element = nullptr;
        }
    if (GstElement* doomed = std::exchange(pipeline, nullptr)) {
        // Stopping joins the streaming threads and can take long while candidates are gathered;
        // the main thread does not wait for it.
        stopOffMainThread(doomed);
    }
}

}  // namespace brenlo
