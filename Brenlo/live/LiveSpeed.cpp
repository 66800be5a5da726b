/*
 * Turns a request for a faster or normal mode, spoken or direct, into pace and tier changes that
 * stay pending until they are acknowledged. Words run from hear through judge and command to set,
 * which gives each event a fresh identifier, starts a timeout and hands the events to sendAll. The
 * stored identifiers tie these steps together: acknowledge acts only on one that is still pending,
 * then updates the observable state. start has to come first, since set does nothing without a
 * live page.
 */
#include "Brenlo/live/LiveSpeed.h"

#include <regex>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Brenlo/live/CallPage.h"
#include "Brenlo/live/LiveAPI.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/SleepUntil.h"
#include "Brenlo/platform/UUID.h"

namespace brenlo {

namespace {

// An optional address to the assistant, then the command. The model's own name is in the
// prefix too, so "ROR-Odad, slow down." is a command like "GPT, slow down.".
constexpr const char* prefix =
    "^(?:(?:hey )?(?:gpt live|gpt|brenlo|ror odad) )?(?:(?:can|could|would) you )?(?:please )?";
// Both patterns are matched against the output of words, so their alternatives can hold only
// lower-case letters and single blanks; a digit or an apostrophe there would never match.
constexpr const char* suffix = "(?: please)?$";
constexpr const char* fasterBody =
    "(?:(?:go|speak|talk|respond) (?:a little |a bit )?faster|speed up|(?:turn on |switch to |use )?fast mode)";
constexpr const char* normalBody =
    "(?:(?:go|speak|talk|respond) (?:a little |a bit )?slower|slow down|turn off fast mode|"
    "(?:switch to |use |go back to )?(?:normal speed|normal mode|standard mode))";

bool priorityTier(const std::string& tier) { return tier == "fast" || tier == "priority"; }

// Lower case, split at every character that is not a letter, joined with single blanks: so
// "Can't" reads "can t".
std::string words(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    icu::UnicodeString out;
    bool gap = false;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        i = u.moveIndex32(i, 1);
        if (!u_isalpha(c)) {
            gap = true;
            continue;
        }
        // The blank is written only once a further letter follows, so marks at either end leave
        // none: "GPT, slow down." gives "gpt slow down".
        if (gap && out.length() > 0) out.append(static_cast<UChar>(' '));
        gap = false;
        out.append(c);
    }
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

}  // namespace

LiveSpeed::LiveSpeed(LivePreferences& preferences) : preferences_(preferences) {}
LiveSpeed::~LiveSpeed() = default;

// The whole phrase has to be the command: "speed up" gives true, "turn off fast mode" gives false
// and "speed up the video" gives none.
std::optional<bool> LiveSpeed::command(std::string_view text) {
    static const std::regex faster(std::string(prefix) + fasterBody + suffix);
    static const std::regex normal(std::string(prefix) + normalBody + suffix);
    std::string normalised = words(text);
    if (std::regex_match(normalised, faster)) return true;
    if (std::regex_match(normalised, normal)) return false;
    return std::nullopt;
}

nlohmann::json LiveSpeed::paceEvent(const std::string& id, bool faster, bool tools) {
    std::string instruction = !faster ? LiveAPI::naturalPace
                              : tools ? LiveAPI::briskDelegationParagraph
                                      : LiveAPI::briskPace;
    return {{"type", "session.instructions.append"},
            {"event_id", id},
            {"delegation_id", nullptr},
            {"content", instruction + applyNow}};
}

nlohmann::json LiveSpeed::tierEvent(const std::string& id, bool priority) {
    // The doubled braces matter: nlohmann::json reads a list of key and value pairs as an object,
    // but a lone pair of strings as an array.
    return {{"type", "session.update"},
            {"event_id", id},
            {"session",
             {{"delegation",
               {{"type", "responses"}, {"responses", {{"service_tier", priority ? "priority" : "default"}}}}}}}};
}

void LiveSpeed::start(std::weak_ptr<CallPage> peer, bool tools, bool fastMode, std::string tier) {
    // Has to precede the assignments, as it drops the page and the pending identifiers of the call
    // before.
    reset();
    peer_ = std::move(peer);
    tools_ = tools;
    fast = fastMode;
    priority = tools && priorityTier(tier);
    if (fastMode && tools && preferences_.priority.get() && !priority.get())
        message = std::string(priorityUnconfirmedMessage);
}

// With a last end of 2000, a piece starting at 2850 joins the phrase and one at 2851 replaces it.
// The new judge task takes over the slot, so the wait counts from this piece.
void LiveSpeed::hear(const std::string& text, long long start, long long end) {
    if (start - lastEnd_ >= phraseGap) phrase_.clear();
    lastEnd_ = end;
    phrase_ = characters::suffix(phrase_ + text, phraseLength);
    timer_ = judge();
}

Task<void> LiveSpeed::judge() {
    try {
        auto wait = sleepOn(std::chrono::duration<double>(settle).count());
        co_await wait;
    } catch (const TaskCancelled&) {
        co_return;
    }
    if (co_await isCancelled()) co_return;
    std::optional<bool> wanted = command(phrase_);
    // Cleared whether or not it held a command, so words already judged take no part in a later
    // match.
    phrase_.clear();
    if (wanted) set(*wanted);
}

void LiveSpeed::set(bool faster) {
    if (peer_.expired()) return;
    bool wantedPriority = faster && tools_ && preferences_.priority.get();
    // While a change is pending, a wish equal to the current mode still goes on: asking for normal
    // before Fast is acknowledged has to send an event that countermands the first.
    if (!changing.get() && faster == fast.get() && wantedPriority == priority.get()) return;
    wanted_ = faster;
    requestedTier_ = wantedPriority;
    message = std::nullopt;

    std::vector<nlohmann::json> events;
    if (faster != fast.get() || !speechID_.empty()) {
        speechID_ = eventPrefix + newUUID();
        events.push_back(paceEvent(speechID_, faster, tools_));
    }
    if ((tools_ && wantedPriority != priority.get()) || !tierID_.empty()) {
        tierID_ = eventPrefix + newUUID();
        events.push_back(tierEvent(tierID_, wantedPriority));
    }
    changing = !events.empty();
    timeout_ = expire();
    sending_ = sendAll(std::move(events));
}

Task<void> LiveSpeed::expire() {
    try {
        auto wait = sleepOn(static_cast<double>(confirmWait.count()));
        co_await wait;
    } catch (const TaskCancelled&) {
        co_return;
    }
    if (co_await isCancelled() || !changing.get()) co_return;
    // The pending identifiers stay, so a late acknowledgement still switches.
    message = std::string(unconfirmedMessage);
    changing = false;
}

// Takes the events by value, since the coroutine goes on after set has returned. It gives up its
// own strong pointer before waiting for an update, so that it does not itself keep the page alive.
Task<void> LiveSpeed::sendAll(std::vector<nlohmann::json> events) {
    std::shared_ptr<CallPage> page = peer_.lock();
    std::weak_ptr<CallPage> began = peer_;
    page.reset();
    for (auto& event : events) {
        if (co_await isCancelled()) co_return;
        std::shared_ptr<CallPage> now = peer_.lock();
        const std::string id = event["event_id"].get<std::string>();
        // Skips an event whose page is gone or replaced, or whose identifier a newer request has
        // superseded.
        if (!now || now != began.lock() || (id != speechID_ && id != tierID_)) continue;
        auto updating = now->update(event);
        now.reset();
        std::optional<bool> sent;
        try {
            sent = co_await updating;
        } catch (const TaskCancelled&) {
            co_return;
        }
        if (co_await isCancelled()) co_return;
        // No result counts as a failure, like false. A successful send settles nothing; the change
        // stays pending until acknowledged.
        if (!sent || !*sent) acknowledge(id, "", true);
    }
}

void LiveSpeed::acknowledge(const std::string& id, const std::string& tier, bool error) {
    // An identifier with nothing pending is empty, so an empty id would otherwise match it.
    if (id.empty()) return;
    if (id == speechID_) {
        speechID_.clear();
        if (error) {
            message = std::string(paceFailedMessage);
        } else {
            fast = wanted_;
            // The next call starts in the same mode.
            preferences_.fast = wanted_;
        }
    } else if (id == tierID_) {
        tierID_.clear();
        if (error) {
            message = std::string(tierFailedMessage);
        } else {
            priority = priorityTier(tier);
            // A request for priority answered with "default" leaves priority false and is reported
            // as a failure, even without an error.
            if (priority.get() != requestedTier_) message = std::string(tierFailedMessage);
        }
    } else {
        return;
    }
    // Pace and tier are acknowledged separately, so the change ends only when both identifiers are
    // empty.
    changing = !speechID_.empty() || !tierID_.empty();
    if (!changing.get()) timeout_.cancel();
}

void LiveSpeed::reset() {
    timeout_.cancel();
    timer_.cancel();
    sending_.cancel();
    phrase_.clear();
    lastEnd_ = -1;
    speechID_.clear();
    tierID_.clear();
    changing = false;
    priority = false;
    fast = false;
    peer_.reset();
    message = std::nullopt;
}

}  // namespace brenlo
