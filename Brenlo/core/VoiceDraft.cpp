#include "Brenlo/core/VoiceDraft.h"

#include <cctype>

namespace brenlo {

namespace {

// No speech recogniser runs on the device yet, so every dictation ends with this sentence.
constexpr const char* speechUnavailableNotice =
    "On-device speech is unavailable. Install your language in your desktop’s speech settings, or type your "
    "message.";

std::string trimmed(const std::string& text) {
    size_t start = 0, end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(start, end - start);
}

}  // namespace

void VoiceDraft::begin() {
    if (phase.get() != Phase::idle) return;
    notice = std::nullopt;
    prefix_ = trimmed(text.get());
    if (!prefix_.empty()) prefix_ += ' ';
    unsigned run = ++session_;
    phase = Phase::preparing;
    setup_ = prepare(run);
}

Task<void> VoiceDraft::prepare(unsigned run) {
    // Setting up runs after the call that started it, as a real microphone and recogniser would.
    co_await nextTurn();
    if (run != session_) co_return;
    cancel();
    notice = std::string(speechUnavailableNotice);
}

void VoiceDraft::stop() {
    // Only a listening run has final words to wait for; none gets that far yet.
    cancel();
}

void VoiceDraft::cancel() {
    ++session_;
    setup_.cancel();
    phase = Phase::idle;
}

void VoiceDraft::clear() {
    cancel();
    recipient = std::string();
    text = std::string();
    notice = std::nullopt;
}

}  // namespace brenlo
