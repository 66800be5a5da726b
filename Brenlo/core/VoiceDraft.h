#pragma once

// The dictation model of one window (Browser::voice): the agent message being written, its
// recipient and the dictation phase. The Live folder makes one per window and the message
// composer of the Agents panel binds to it, so it lives below both.

#include <optional>
#include <string>

#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class VoiceDraft {
public:
    enum class Phase { idle, preparing, listening, finishing };

    VoiceDraft() = default;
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

    // Counts dictation runs; a step of an older run finds it changed and does nothing.
    unsigned session_ = 0;
    std::string prefix_;
    TaskSlot setup_;
};

}  // namespace brenlo
