// The page bridge of LiveCall: what the call does with each message of its call page, and the
// operations that sit directly on the page (captions, mute, volume, the reply route, typed text).

#include <algorithm>
#include <span>

#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/platform/JsonFields.h"
#include "Brenlo/platform/SleepUntil.h"
#include "Brenlo/platform/UUID.h"

namespace brenlo {

namespace {

using Fields = nlohmann::json;
using JsonFields::lenient;

// Whole JSON numbers only (1.5 is not one), within `longest`; a field of the wrong kind reads
// as missing.
std::optional<long long> whole(const Fields& fields, const char* name, long long longest) {
    // The helper `lenient` yields an empty optional for a missing field, and that passes through
    // as it is. Only the upper bound is checked here, so a negative number is returned too;
    // `transcript` turns those away itself.
    auto value = lenient<long long>(fields, name);
    if (value && *value > longest) return std::nullopt;
    return value;
}

// Three reasons have their own sentence. Whatever else arrives, including the empty string that
// `received` passes when the page gave no reason, reads as a lost connection.
std::string failureText(const std::string& reason) {
    if (reason == "mic") return LiveCall::micFailedMessage;
    if (reason == "speaker") return LiveCall::speakerFailedMessage;
    if (reason == "service") return LiveCall::serviceFailedMessage;
    return LiveCall::connectionLostMessage;
}

}  // namespace

// Sorts the page's messages by type and hands each to the part of the call that owns it; an
// unknown type has no effect. "closed" and "failed" end in `finish`, which gives up the page that
// is reporting, so nothing that needs the page may follow them.
void LiveCall::received(const CallPage::Message& message) {
    // Only messages of the current call's page reach here (see `start`).
    if (!message.fields.is_object() || message.type.empty()) return;
    const std::string& type = message.type;
    const Fields& fields = message.fields;
    if (type == "playback") {
        playback(message);
    } else if (type == "speakerRoute") {
        // The native player goes before the new route is shown, and `playback` takes chunks only
        // while the route is `systemOutput`. A missing or unknown route counts as no output.
        stopSpeaker();
        audioRoute = std::string(lenient<std::string>(fields, "route") == "WebKit" ? webKitOutput : unavailableOutput);
    } else if (type == "started") {
        begin(message);
    } else if (type == "delegated") {
        std::optional<std::string> delegation = lenient<std::string>(fields, "delegation");
        if (!delegation) return;
        // A delegation without its text is dropped, but a missing offset is passed on as an empty
        // optional.
        control.delegated(*delegation, lenient<long long>(fields, "offset"));
    } else if (type == "toolStart" || type == "toolFinish") {
        // The control receives one JSON object, so the message's type is written into a copy of
        // the fields. This local hides the `whole` function above within the branch.
        Fields whole = fields;
        whole["type"] = type;
        control.receive(whole, *this);
    } else if (type == "toolError") {
        // A tool error pauses browser control and leaves the conversation running, unlike the two
        // endings below.
        control.pause();
        notice = std::string(toolErrorMessage);
    } else if (type == "paceAck" || type == "paceError") {
        settle(message);
    } else if (type == "closed") {
        // "close_requested" is the answer to the call's own closing. Another reason, or none,
        // means that the provider ended the call.
        finish(std::string(lenient<std::string>(fields, "reason") == "close_requested" ? endedMessage
                                                                                       : providerEndedMessage));
    } else if (type == "failed") {
        finish(failureText(lenient<std::string>(fields, "reason").value_or("")));
    } else if (type == "session.input_transcript.delta" || type == "session.output_transcript.delta") {
        transcript(message);
    }
}

void LiveCall::playback(const CallPage::Message& message) {
    // Chunks still under way after a switch to the page's own output, or after closing began, are
    // dropped here.
    if (phase.get() != Phase::talking || audioRoute.get() != systemOutput) return;
    // The engine hands floats, so the page's Base64 form has no counterpart: a chunk is exactly
    // 1,024 samples, the 4,096 bytes the player takes.
    if (message.pcm.size() != static_cast<size_t>(LiveSpeaker::chunkFrames)) return;
    // Both making the player, which happens with the first chunk, and playing on it may throw;
    // either failure hands the sound to the page instead of ending the call.
    try {
        if (!speaker_) speaker_ = route_ && route_->speaker ? route_->speaker() : std::make_unique<LiveSpeaker>();
        speaker_->play(std::as_bytes(std::span<const float>(message.pcm)), preferences.volume.get());
    } catch (const std::exception&) {
        stopSpeaker();
        // Set before the page is asked: a "speakerRoute" message that came at once would otherwise
        // be overwritten by this interim text.
        audioRoute = std::string(switchingOutput);
        if (peer_) peer_->playInWebKit();
        return;
    }
    // A chunk not marked active leaves the indicator alone, so it goes out when a hold runs down
    // and does not flicker between words.
    if (lenient<bool>(message.fields, "active") == true) {
        playing = true;
        indicator_ = hold(alive_, this);
    }
}

Task<void> LiveCall::hold(std::weak_ptr<Token> alive, LiveCall* self) {
    try {
        auto wait = sleepOn(std::chrono::duration<double>(playingHold).count());
        co_await wait;
    } catch (const TaskCancelled&) {
        co_return;
    }
    // `self` is a plain pointer, valid only while the controller's token lives, so the token is
    // checked before it is touched.
    if (alive.expired()) co_return;
    self->playing = false;
}

// Moves a connecting call to talking. A repeated "started", or one that comes while the call
// closes, is ignored, so the time anchor never shifts within a call.
void LiveCall::begin(const CallPage::Message& message) {
    if (phase.get() != Phase::connecting) return;
    // `expire` checks only that the call still exists, not its phase; left running, it would end
    // the conversation with a timeout message.
    deadline_.cancel();
    // The anchor first: whoever hears of `started` may read the call's time at once.
    startedAt_ = Clock::shared().monotonic();
    started = Clock::shared().wall();
    phase = Phase::talking;
    video = lenient<bool>(message.fields, "video").value_or(false);
    speed.start(peer_, control.requested, initialFast, lenient<std::string>(message.fields, "tier").value_or(""));
    // Fast mode is read only after `speed.start` has been given the tier. The page watches for
    // speech only when Fast mode, requested browser control and an unpaused control come together.
    if (speed.fast.get() && control.requested && !control.paused() && peer_) peer_->observeSpeech(true);
}

// Passes the page's pace reply to the speed modes and compares Fast mode before and after. Only a
// real change, and only with browser control, resets the listening: from off to on the page starts
// watching speech unless control is paused, from on to off it stops.
void LiveCall::settle(const CallPage::Message& message) {
    bool wasFast = speed.fast.get();
    speed.acknowledge(lenient<std::string>(message.fields, "id").value_or(""),
                      lenient<std::string>(message.fields, "tier").value_or(""), message.type == "paceError");
    if (control.requested && speed.fast.get() != wasFast) {
        control.stopListening();
        if (peer_) peer_->observeSpeech(speed.fast.get() && !control.paused());
    }
}

void LiveCall::transcript(const CallPage::Message& message) {
    if (phase.get() != Phase::talking) return;
    std::optional<std::string> delta = lenient<std::string>(message.fields, "delta");
    std::optional<long long> start = whole(message.fields, "start", longestTime);
    std::optional<long long> end = whole(message.fields, "end", longestTime);
    // Times must be in order and not negative: 1200 to 1200 is kept, 1200 to 1100 is dropped. Both
    // need to be present, because `append` places the caption by them.
    if (!delta || delta->empty() || delta->size() > deltaBytes || !start || !end || *start < 0 || *end < *start) return;
    bool caller = message.type == "session.input_transcript.delta";
    append(*delta, caller, *start, *end);
    // While muted, the caller's late words still become captions, but they can no longer trigger a
    // browser action or a pace change.
    if (caller && !muted.get()) {
        control.hear(*delta, *start, *end);
        speed.hear(*delta, *start, *end);
    }
}

// Either extends the speaker's latest caption or inserts a new one, keeping the rows ordered by
// start time. Extending never changes a row's start, so the order holds.
void LiveCall::append(const std::string& piece, bool caller, long long start, long long end) {
    captions.modify([&](std::vector<LiveCaption>& rows) {
        // The same speaker's latest caption, whatever the other speaker said after it.
        auto last = std::find_if(rows.rbegin(), rows.rend(), [&](const LiveCaption& c) { return c.caller == caller; });
        // The size is tested before the piece is added, so a caption may pass `captionBytes` by
        // one piece; the next piece then opens a new row.
        if (last != rows.rend() && start >= last->start && start <= last->end + captionGap &&
            last->text.size() <= captionBytes) {
            last->text += piece;
            // A piece may end before the caption does: 1500 to 1800 added to a caption ending at
            // 2000 leaves 2000.
            last->end = std::max(last->end, end);
            return;
        }
        // With starts 100, 300 and 500, a new caption at 300 goes after the existing 300 and
        // before 500.
        auto at = std::find_if(rows.begin(), rows.end(), [&](const LiveCaption& c) { return c.start > start; });
        rows.insert(at, LiveCaption{newUUID(), caller, start, end, piece});
        // One call adds at most one row, so removing one is enough. The earliest start goes, even
        // if that is the row just inserted.
        if (rows.size() > captionLimit) rows.erase(rows.begin());
    });
}

// `muted` changes only once the page has answered, so a second press before that asks for the same
// state again.
void LiveCall::toggleMute() {
    if (!peer_ || phase.get() != Phase::talking) return;
    control.stopListening();
    control.cancelSearch();
    muting(call_, this, !muted.get());
}

Task<void> LiveCall::muting(std::weak_ptr<Token> call, LiveCall* self, bool value) {
    std::weak_ptr<CallPage> page = self->peer_;
    std::optional<bool> state;
    try {
        PageReply<bool> asking([page, value](CallPage::Reply<bool> reply) {
            if (auto target = page.lock())
                target->mute(value, std::move(reply));
            else
                detail::postToMain([reply] { reply(std::nullopt); });
        });
        state = co_await asking;
    } catch (const TaskCancelled&) {
        co_return;
    }
    // The call token comes first, since `self` may be gone. The other checks drop a reply that
    // belongs to another page or arrives after closing began.
    if (call.expired() || self->peer_ != page.lock() || self->phase.get() != Phase::talking) co_return;
    // Without an answer it is unknown whether the microphone is off, so the call ends. Otherwise
    // the state the page reported is taken, not the one requested.
    if (!state) co_return self->finish(std::string(muteFailedMessage));
    self->muted = *state;
}

// Adjusts whichever output exists now. The preference is not written here, and the next chunk in
// `playback` applies the preference's value.
void LiveCall::setVolume(double volume) {
    if (speaker_) speaker_->setVolume(volume);
    if (peer_) peer_->setVolume(volume);
}

// Setting the route back to `systemOutput` lets `playback` accept chunks again, and the next one
// makes a new player. A volume of zero would keep even a working speaker silent, so it is raised
// to 0.5.
void LiveCall::retrySpeaker() {
    if (phase.get() != Phase::talking) return;
    stopSpeaker();
    audioRoute = std::string(systemOutput);
    LivePreferences& prefs = preferences;
    if (prefs.volume.get() == 0) prefs.volume = 0.5;
    if (peer_) peer_->retrySpeaker();
}

void LiveCall::stopSpeaker() {
    indicator_.cancel();
    playing = false;
    // The player leaves the member before it is stopped, so a further call finds none and does
    // nothing.
    if (auto player = std::move(speaker_)) player->stop();
}

void LiveCall::send(std::string typed, bool correctSearch) {
    if (!peer_ || phase.get() != Phase::talking || !started.get()) return;
    if (typed.empty() || typed.size() > typedBytes) return;
    // Typed text such as a pace command goes to the speed modes and is neither sent nor captioned.
    // A search correction skips this test, as its words belong to the search.
    if (!correctSearch) {
        if (std::optional<bool> faster = LiveSpeed::command(typed)) return speed.set(*faster);
    }
    // Milliseconds since the call started, the scale `append` compares with transcript times: text
    // typed 12.5 seconds in gets 12500.
    auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::shared().monotonic() - startedAt_).count();
    control.input(at);
    bool searched = control.typedSearch(typed, correctSearch);
    // With no search to correct, the text is not sent at all.
    if (correctSearch && !searched) {
        notice = std::string(searchNotUpdatedMessage);
        return;
    }
    sending(call_, this, std::move(typed), searched, at);
}

Task<void> LiveCall::sending(std::weak_ptr<Token> call, LiveCall* self, std::string typed, bool searched,
                             long long at) {
    std::weak_ptr<CallPage> page = self->peer_;
    std::optional<bool> sent;
    try {
        PageReply<bool> asking([page, typed, searched](CallPage::Reply<bool> reply) {
            if (auto target = page.lock())
                target->text(typed, searched, std::move(reply));
            else
                detail::postToMain([reply] { reply(std::nullopt); });
        });
        sent = co_await asking;
    } catch (const TaskCancelled&) {
        co_return;
    }
    if (call.expired() || self->peer_ != page.lock()) co_return;
    // The caption appears only once the page confirms; false and no reply both lead to the notice.
    // The line breaks keep typed text apart from speech when `append` joins them in one caption.
    if (sent == true)
        self->append("\n" + typed + "\n", true, at, at);
    else
        self->notice = std::string(notSentMessage);
}

}  // namespace brenlo
