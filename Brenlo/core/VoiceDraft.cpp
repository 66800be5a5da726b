/*
 * Takes one dictation run at a time from idle through preparing and listening to finishing, and
 * back to idle. begin() starts prepare(), which opens the microphone, starts the recogniser and
 * only then joins the two; transcripts come back through revise() into text. Each run carries the
 * value session_ had when it began, and cancel() changes that value, which makes the run's later
 * steps stale. stop() ends the audio but leaves the run current for the last words, and failures,
 * cut-offs and normal ends all return to idle through cancel().
 */
#include "Brenlo/core/VoiceDraft.h"

#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/SleepUntil.h"
#include "Brenlo/speech/Microphone.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

// Linux has no microphone permission outside a sandbox: the platform's answer is always yes.
Task<bool> microphoneAccess(bool granted) {
    co_await nextTurn();
    co_return granted;
}

}  // namespace

VoiceDraft::VoiceDraft() : self_(std::make_shared<VoiceDraft*>(this)) {}

VoiceDraft::VoiceDraft(TestSetup setup) : setup_(std::move(setup)), self_(std::make_shared<VoiceDraft*>(this)) {}

// The shared cell is emptied before cancel(), so a callback that fires during the teardown or
// after it finds no draft to touch.
VoiceDraft::~VoiceDraft() {
    *self_ = nullptr;
    cancel();
}

void VoiceDraft::begin() {
    if (phase.get() != Phase::idle) return;
    notice = std::nullopt;
    // "Hi " with the transcript "there" becomes "Hi there"; blank text gives an empty prefix and
    // no leading blank.
    prefix_ = characters::trimmed(text.get());
    if (!prefix_.empty()) prefix_ += ' ';
    unsigned run = ++session_;
    phase = Phase::preparing;
    setup_task_ = prepare(run);
}

Task<void> VoiceDraft::prepare(unsigned run) {
    std::weak_ptr<VoiceDraft*> weak = self_;
    auto asking = microphoneAccess(setup_ ? setup_->accessGranted : true);
    bool granted = co_await asking;
    if (run != session_) co_return;
    if (!granted) co_return fail(accessRefused, run);
    bool input = setup_ ? setup_->hasInput() : Microphone::present();
    if (!input) co_return fail(noMicrophone, run);

    auto microphone = std::make_shared<Microphone>(setup_ ? setup_->source : Microphone::source);
    // Stored before the wait, so that cancel() can stop a microphone that is still opening.
    engine_ = microphone;
    auto opening = microphone->open();
    std::optional<AudioFormat> format = co_await opening;
    if (run != session_) co_return;
    if (!format || format->rate <= 0 || format->channels <= 0) co_return fail(microphoneUnavailable, run);

    std::optional<std::string> locale = setup_ ? LiveSpeech::preferredLocale(setup_->model, setup_->languages)
                                               : LiveSpeech::preferredLocale();
    if (!locale) co_return fail(speechUnavailable, run);
    auto speech = setup_ ? std::make_shared<LiveSpeech>(*locale, LiveSpeech::TestSetup{setup_->model, nullptr})
                         : std::make_shared<LiveSpeech>(*locale);
    progressive_ = speech;
    LiveSpeech::Push push;
    try {
        auto starting = speech->start(
            *format,
            [weak, run](const std::string& transcript, bool) {
                if (auto self = weak.lock(); self && *self) (*self)->revise(transcript, run);
            },
            [weak, run](const std::string& sentence) {
                if (auto self = weak.lock(); self && *self) (*self)->fail(sentence, run);
            });
        push = co_await starting;
    } catch (const BrenloError& error) {
        if (run == session_) fail(error.message, run);
        co_return;
    }
    // The run ended during the wait. The local handle is used because progressive_ may by now be
    // empty or belong to a newer run.
    if (run != session_) {
        speech->cancel();
        co_return;
    }
    microphone->listen(push);
    phase = Phase::listening;
    limit_ = limit(run, listeningLimit, true);
}

// The listening timer ends in stop(), which keeps the last words coming; the finishing timer ends
// in cancel(). Speech that runs to the limit thus stops at 55 seconds and is cut off at most about
// 3 seconds later.
Task<void> VoiceDraft::limit(unsigned run, double seconds, bool listening) {
    std::weak_ptr<VoiceDraft*> weak = self_;
    auto sleeping = sleepOn(seconds);
    co_await sleeping;
    auto self = weak.lock();
    if (!self || !*self || (*self)->session_ != run) co_return;
    if (listening)
        (*self)->stop();
    else
        (*self)->cancel();
}

Task<void> VoiceDraft::finish(unsigned run, std::shared_ptr<LiveSpeech> speech) {
    std::weak_ptr<VoiceDraft*> weak = self_;
    try {
        auto finishing = speech->finish();
        co_await finishing;
    } catch (const BrenloError& error) {
        if (auto self = weak.lock(); self && *self) (*self)->fail(error.message, run);
        co_return;
    }
    if (auto self = weak.lock(); self && *self && (*self)->session_ == run) (*self)->cancel();
}

void VoiceDraft::revise(const std::string& transcript, unsigned run) {
    if (run != session_) return;
    // Each transcript replaces the one before: "wor" and then "world" leave "world", not both.
    text = prefix_ + transcript;
}

void VoiceDraft::fail(const std::string& message, unsigned run) {
    if (run != session_) return;
    // Cancelling first makes the run stale, so a second failure of the same run cannot replace
    // this notice.
    cancel();
    notice = message;
}

void VoiceDraft::stop() {
    if (phase.get() != Phase::listening) return cancel();
    unsigned run = session_;
    // This also cancels limit_, so the finishing timer has to be set after it.
    stopAudio();
    phase = Phase::finishing;
    limit_ = limit(run, finishingCutoff, false);
    if (progressive_) finishing_ = finish(run, progressive_);
}

void VoiceDraft::cancel() {
    // Counted up before anything is torn down, so a callback set off by the teardown is already
    // stale.
    ++session_;
    setup_task_.cancel();
    stopAudio();
    if (auto speech = std::exchange(progressive_, nullptr)) speech->cancel();
    prefix_.clear();
    phase = Phase::idle;
}

void VoiceDraft::stopAudio() {
    limit_.cancel();
    if (auto microphone = std::exchange(engine_, nullptr)) microphone->stop();
}

void VoiceDraft::clear() {
    cancel();
    recipient = std::string();
    text = std::string();
    notice = std::nullopt;
}

}  // namespace brenlo
