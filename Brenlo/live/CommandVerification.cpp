/*
 * Checks a spoken English command by having the caller's last audio clip transcribed, then hands
 * the text to the controller. run settles the locale first and gives LiveSpeech a function that
 * fetches the clip from the page when it is called, noting the clip's version on the way. Text and
 * version are stored in control.confirmed before schedule is called. Because the turn can lapse
 * while the clip is being heard, canRun is asked both before the work and after it.
 */
#include "Brenlo/live/CommandVerification.h"

#include <cstring>

#include "Brenlo/live/LiveCall.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

Task<std::vector<std::byte>> fetchClip(std::shared_ptr<CallPage> page, std::shared_ptr<int> version) {
    auto asking = page->commandClip();
    std::optional<CallPage::CommandClip> answer = co_await asking;
    if (!answer || answer->version <= 0) throw BrenloError(CommandVerification::noCommandAudio);
    *version = answer->version;
    // The samples are passed on as raw bytes in the machine's own float layout, four bytes for
    // each 32-bit sample, so 480 samples become 1,920 bytes.
    std::vector<std::byte> bytes(answer->pcm.size() * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), answer->pcm.data(), bytes.size());
    co_return bytes;
}

// One choice for the whole process; empty until use sets it.
std::optional<CommandVerification::Recogniser>& chosen() {
    static std::optional<CommandVerification::Recogniser> recogniser;
    return recogniser;
}

// The locale clips are heard in; none when English cannot be recognised here.
std::optional<std::string> recognisedLocale(const std::optional<CommandVerification::Recogniser>& recogniser) {
    std::optional<std::string> locale;
    if (!recogniser) locale = LiveSpeech::preferredLocale();
    else if (recogniser->languages) locale = LiveSpeech::preferredLocale(recogniser->model, *recogniser->languages);
    else locale = LiveSpeech::preferredLocale(recogniser->model, {"en_US.UTF-8"});
    // Local voice commands are English only.
    if (!locale || locale->substr(0, locale->find('-')) != "en") return std::nullopt;
    // Reached for "en" and "en-GB" alike: without a hyphen, find gives npos and substr keeps the
    // whole text. "de-DE" has already ended as none.
    return locale;
}

}  // namespace

bool CommandVerification::offered() { return recognisedLocale(chosen()).has_value(); }

void CommandVerification::use(std::optional<Recogniser> recogniser) { chosen() = std::move(recogniser); }

Task<void> CommandVerification::run(LiveControl& control, LiveCall& call, LiveControl::TurnRef turn,
                                    LiveControl::Scope scope, std::shared_ptr<CallPage> page) {
    std::optional<Recogniser> recogniser = chosen();
    std::optional<std::string> locale = recognisedLocale(recogniser);
    if (!locale) co_return;
    co_await checkCancellation();
    if (!control.canRun(turn, call)) co_return;

    auto speech = std::make_shared<LiveSpeech>(
        *locale, LiveSpeech::TestSetup{recogniser ? recogniser->model : LiveSpeech::Model::installed(), nullptr});
    // Shared with the clip function, which fills it in during the await below.
    auto version = std::make_shared<int>(0);
    std::string text;
    try {
        auto hearing = speech->recognizeClip(pageClip(page, version), control.phrase);
        text = co_await hearing;
    } catch (const BrenloError&) {
        // A clip that cannot be had or heard confirms nothing.
        co_return;
    }
    co_await checkCancellation();
    if (text.empty() || !control.canRun(turn, call)) co_return;
    control.confirmed = std::make_pair(text, *version);
    control.schedule(turn, scope, call, page);
}

LiveSpeech::Clip CommandVerification::pageClip(std::shared_ptr<CallPage> page, std::shared_ptr<int> version) {
    return [page, version] { return fetchClip(page, version); };
}

}  // namespace brenlo
