#pragma once

// What the Live settings pane shows besides the options themselves: the key being typed, the
// last failure or notice, a key listing under way and the keys it offered. The pane and the
// tasks it starts (a listing, a save, a removal) share it, so a task that ends after the pane
// is gone still completes here and touches no widget; the widgets follow it while they exist.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/core/LiveKeyRequest.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class LiveSettingsState {
public:
    static constexpr const char* noMatchMessage = "No matching OpenAI keys in this source.";
    static constexpr const char* chooseKeyRow = "Choose a key";
    static constexpr const char* selectedKeyPrefix = "Selected key · ";
    // Of a stored identifier the list does not show, this many characters are.
    static constexpr std::size_t shownCharacters = 6;

    // Lists the password manager's keys for a provider origin: those on this computer or the
    // credential keys. A failure throws its sentence.
    using Lister = std::function<Task<std::vector<LiveKeyChoice>>(std::string site, bool deviceKeys)>;

    Observable<std::string> draft;
    Observable<std::optional<std::string>> message;
    Observable<bool> loading{false};
    Observable<std::vector<LiveKeyChoice>> choices;

    // A row of the "Saved key" picker: its text and the identifier it stands for ("" for none).
    struct KeyRow {
        std::string title;
        std::string id;
        bool operator==(const KeyRow&) const = default;
    };
    // "Choose a key", then the stored selection when the list lacks it, then the listed keys.
    static std::vector<KeyRow> keyRows(const std::string& selected, const std::vector<LiveKeyChoice>& choices);

    // The key source changed: what belonged to the old one goes.
    void sourceChanged();

    // Lists the keys of `prefs`'s current source and applies the answer. Does nothing for a
    // manual source or while a listing runs.
    static Task<void> choose(std::shared_ptr<LiveSettingsState> state, LivePreferences& prefs, Lister lister);
    // The answer of a listing started for `taken`: kept only while that is still the source.
    void listed(LivePreferences& prefs, LiveSource taken, std::vector<LiveKeyChoice> answer);
    // A listing that failed with `sentence`.
    void listingFailed(std::string sentence);

    // Stores the typed key in the login keyring; nothing happens while none is typed. A key
    // that is refused stays typed.
    static Task<void> save(std::shared_ptr<LiveSettingsState> state, LivePreferences& prefs);
    // Removes the stored key from the login keyring.
    static Task<void> remove(std::shared_ptr<LiveSettingsState> state, LivePreferences& prefs);
};

// `volume` (a fraction) as a whole percentage in the user's locale: 0.8 is "80%" in English.
std::string percentText(double volume);

}  // namespace brenlo
