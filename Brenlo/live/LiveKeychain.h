#pragma once

// The provider key typed in by the user, kept as one item of the login keyring (the Secret
// Service's default collection on the session bus) and nowhere else: read when a call starts,
// written when the user saves a key, deleted when the user removes it. Talks to the Secret
// Service over D-Bus only, so there is no fallback to a file; a locked keyring is never unlocked
// from here (no prompt). Each call runs asynchronously, so a Secret Service that hangs holds up
// only the task waiting for it. The key never appears in an error text.

#include <optional>
#include <string>

#include "Brenlo/platform/Task.h"

namespace brenlo {

namespace LiveKeychain {

inline constexpr const char* label = "Brenlo Live · OpenAI";
inline constexpr const char* serviceSuffix = ".live.openai";

inline constexpr const char* readFailureMessage =
    "Couldn’t read the OpenAI key. Check login keyring access in Settings → Live.";
inline constexpr const char* invalidKeyMessage = "Enter a valid OpenAI project API key.";
inline constexpr const char* saveFailureMessage =
    "The login keyring couldn’t save the project key. Check login keyring access and try again.";
inline constexpr const char* removeFailureMessage = "The login keyring couldn’t remove the project key.";

// The stored key; nothing when no item exists. Throws BrenloError (the read sentence) when the
// item is locked, unreadable or not a valid key, or the Secret Service fails.
Task<std::optional<std::string>> load();
// Stores `key` trimmed, replacing the stored one in place (its label stays). Throws BrenloError:
// the invalid-key sentence, leaving the keyring untouched, or the save sentence.
Task<void> save(std::string key);
// Deletes the stored key; succeeds also when none is stored. Throws BrenloError (the removal
// sentence).
Task<void> remove();

// The item's "service" attribute: the application id followed by ".live.openai".
std::string service();

}  // namespace LiveKeychain

}  // namespace brenlo
