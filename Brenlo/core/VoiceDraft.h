#pragma once

// The dictation model of one window (Browser::voice): the agent message being written, its
// recipient and the dictation phase. The Live folder makes one per window and the message
// composer of the Agents panel binds to it, so it lives below both.
//
// Dictation listens to the computer's microphone and transcribes on the device; nothing is sent
// anywhere. Every step of a run checks that its run is still the current one, so a result, a
// failure or a timer of a run that was cancelled does nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"
#include "Brenlo/speech/LiveSpeech.h"

namespace brenlo {

class Microphone;

class VoiceDraft {
public:
    enum class Phase { idle, preparing, listening, finishing };

    static constexpr double listeningLimit = 55;
    static constexpr double finishingCutoff = 3;
    static constexpr const char* accessRefused = "Enable Microphone for Brenlo in your desktop’s privacy settings.";
    static constexpr const char* noMicrophone = "Connect a microphone to use dictation.";
    static constexpr const char* microphoneUnavailable = "The microphone isn’t available. Check Sound settings.";
    static constexpr const char* speechUnavailable =
        "On-device speech is unavailable. Install your language in your desktop’s speech settings, or type your "
        "message.";

    VoiceDraft();
    // For tests: what stands in for the computer's microphone, its access answer and the speech
    // model.
    struct TestSetup {
        // The capture element's description, e.g. a WAV file played in real time.
        std::string source;
        std::function<bool()> hasInput = [] { return true; };
        bool accessGranted = true;
        LiveSpeech::Model model = LiveSpeech::Model::installed();
        std::vector<std::string> languages = {"en_US.UTF-8"};
    };
    explicit VoiceDraft(TestSetup setup);
    ~VoiceDraft();
    VoiceDraft(const VoiceDraft&) = delete;
    VoiceDraft& operator=(const VoiceDraft&) = delete;

    // The message being written; while dictating, the text present when dictation began
    // (trimmed, plus one blank when not empty) followed by the latest transcript.
    Observable<std::string> text;
    // The Peer id of the chosen agent; empty means none.
    Observable<std::string> recipient;
    // The last dictation or sending error to show.
    Observable<std::optional<std::string>> notice;
    Observable<Phase> phase{Phase::idle};

    // Starts dictating after the current text; does nothing unless idle.
    void begin();
    // Lets the recogniser deliver its last words while listening; otherwise cancels.
    void stop();
    // Ends any dictation at once; text, recipient and notice stay. Safe when idle.
    void cancel();
    // cancel(), then empties text and recipient and removes the notice.
    void clear();

private:
    Task<void> prepare(unsigned session);
    Task<void> limit(unsigned session, double seconds, bool listening);
    Task<void> finish(unsigned session, std::shared_ptr<LiveSpeech> speech);
    void revise(const std::string& transcript, unsigned session);
    void fail(const std::string& message, unsigned session);
    void stopAudio();

    std::optional<TestSetup> setup_;
    // Counts dictation runs; a step of an older run finds it changed and does nothing.
    unsigned session_ = 0;
    std::string prefix_;
    std::shared_ptr<Microphone> engine_;
    std::shared_ptr<LiveSpeech> progressive_;
    TaskSlot setup_task_;
    TaskSlot limit_;
    TaskSlot finishing_;
    // Callbacks of the transcriber and the timers hold this weakly.
    std::shared_ptr<VoiceDraft*> self_;
};

}  // namespace brenlo
