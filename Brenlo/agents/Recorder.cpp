#include "Brenlo/agents/Recorder.h"

#include "Brenlo/core/Tab.h"

namespace brenlo {

bool Recorder::isRecording(const Tab& tab) const {
    auto recorded = tab_.lock();
    return recorded && recorded.get() == &tab;
}

Task<void> Recorder::stop() {
    // Recordings cannot be started yet, so there is never one to stop or write.
    tab_.reset();
    co_return;
}

void Recorder::endIfNeeded() { tab_.reset(); }

}  // namespace brenlo
