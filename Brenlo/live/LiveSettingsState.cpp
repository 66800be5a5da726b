/*
 * Runs the key listing, save and removal tasks of the Live settings, and builds the key picker's
 * rows and the volume's percentage text. Once choose goes ahead it sets loading, waits for the
 * lister and ends in listed or listingFailed, which both clear loading. save and remove change
 * hasManualKey only after the keyring call succeeds; a BrenloError becomes the message instead.
 * The tasks share ownership of the state but hold prefs by reference, so prefs must outlive them.
 */
#include "Brenlo/live/LiveSettingsState.h"

#include <algorithm>
#include <cmath>

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include "Brenlo/live/LiveAPI.h"
#include "Brenlo/live/LiveKeychain.h"
#include "Brenlo/platform/Characters.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

bool holds(const std::vector<LiveKeyChoice>& choices, const std::string& id) {
    return std::any_of(choices.begin(), choices.end(), [&](const LiveKeyChoice& c) { return c.id == id; });
}

}  // namespace

std::vector<LiveSettingsState::KeyRow> LiveSettingsState::keyRows(const std::string& selected,
                                                                  const std::vector<LiveKeyChoice>& choices) {
    std::vector<KeyRow> rows{{chooseKeyRow, ""}};
    // A stored key missing from the list still gets a row: the id abcdefgh reads "Selected key ·
    // abcdef", while the row keeps the whole id.
    if (!selected.empty() && !holds(choices, selected))
        rows.push_back({selectedKeyPrefix + characters::prefix(selected, shownCharacters), selected});
    for (const auto& choice : choices) rows.push_back({choice.title, choice.id});
    return rows;
}

void LiveSettingsState::sourceChanged() {
    draft = "";
    choices = std::vector<LiveKeyChoice>{};
    message = std::nullopt;
}

Task<void> LiveSettingsState::choose(std::shared_ptr<LiveSettingsState> state, LivePreferences& prefs, Lister lister) {
    LiveSource taken = prefs.source.get();
    if (taken == LiveSource::manual || state->loading.get() || !lister) co_return;
    // Set before the first wait, so a second call made meanwhile returns at the check above.
    state->loading = true;
    state->message = std::nullopt;
    try {
        auto listing = lister(LiveAPI::origin, taken == LiveSource::device);
        std::vector<LiveKeyChoice> answer = co_await listing;
        state->listed(prefs, taken, std::move(answer));
    } catch (const BrenloError& error) {
        state->listingFailed(error.message);
    } catch (const std::exception& error) {
        // Starting the password manager or its pipes failed.
        state->listingFailed(error.what());
    }
}

void LiveSettingsState::listed(LivePreferences& prefs, LiveSource taken, std::vector<LiveKeyChoice> answer) {
    // The source was switched during the wait, so the answer belongs to the old one: only loading
    // is cleared, and the stored selection stays.
    if (prefs.source.get() != taken) {
        loading = false;
        return;
    }
    bool device = taken == LiveSource::device;
    std::erase_if(answer, [device](const LiveKeyChoice& c) { return c.device != device; });
    // A selection still listed stays; otherwise a single key is selected at once, while none or
    // several clear it. This must run before answer is moved into choices.
    if (!holds(answer, prefs.selected())) prefs.setSelected(answer.size() == 1 ? answer.front().id : "");
    if (answer.empty()) message = std::string(noMatchMessage);
    choices = std::move(answer);
    loading = false;
}

void LiveSettingsState::listingFailed(std::string sentence) {
    message = std::move(sentence);
    loading = false;
}

Task<void> LiveSettingsState::save(std::shared_ptr<LiveSettingsState> state, LivePreferences& prefs) {
    if (state->draft.get().empty()) co_return;
    try {
        auto saving = LiveKeychain::save(state->draft.get());
        co_await saving;
    } catch (const BrenloError& error) {
        state->message = error.message;
        co_return;
    }
    prefs.hasManualKey = true;
    state->draft = "";
    state->message = std::nullopt;
}

Task<void> LiveSettingsState::remove(std::shared_ptr<LiveSettingsState> state, LivePreferences& prefs) {
    try {
        auto removing = LiveKeychain::remove();
        co_await removing;
    } catch (const BrenloError& error) {
        state->message = error.message;
        co_return;
    }
    prefs.hasManualKey = false;
    state->draft = "";
    state->message = std::nullopt;
}

std::string percentText(double volume) {
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = unum_open(UNUM_PERCENT, nullptr, 0, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        if (format) unum_close(format);
        return std::to_string(static_cast<int>(std::lround(volume * 100))) + "%";
    }
    unum_setAttribute(format, UNUM_MAX_FRACTION_DIGITS, 0);
    // A UTF-16 unit takes at most 3 bytes in UTF-8, so 64 units need at most 192 of the 256 bytes
    // below.
    UChar text[64];
    int32_t length = unum_formatDouble(format, volume, text, 64, nullptr, &status);
    unum_close(format);
    char utf8[256];
    int32_t written = 0;
    if (U_SUCCESS(status)) u_strToUTF8(utf8, sizeof utf8, &written, text, length, &status);
    // ICU reports a full buffer as a failure too, so that also ends here: 0.456 gives 45.6,
    // rounded to 46%.
    if (U_FAILURE(status)) return std::to_string(static_cast<int>(std::lround(volume * 100))) + "%";
    return std::string(utf8, static_cast<std::size_t>(written));
}

}  // namespace brenlo
