#pragma once

// The on-device check of a spoken command in a Fast call: the caller's clip comes from the call
// page, is transcribed against the command grammar, and the text confirms or contradicts the
// live transcript before the browser acts on it.

#include <memory>

#include "Brenlo/live/CallPage.h"
#include "Brenlo/live/LiveControl.h"
#include "Brenlo/speech/LiveSpeech.h"

namespace brenlo {

struct CommandVerification {
    static constexpr const char* noCommandAudio = "No command audio.";

    // Fetches the caller's last command clip from `page` as the bytes of its samples, and keeps
    // its version in `version`. Throws "No command audio." when the page gives no clip or one
    // without a version above 0.
    static LiveSpeech::Clip pageClip(std::shared_ptr<CallPage> page, std::shared_ptr<int> version);

    // Where the recogniser's model is and what the user's languages are; tests name others.
    struct Recogniser {
        LiveSpeech::Model model = LiveSpeech::Model::installed();
        std::optional<std::vector<std::string>> languages;
    };
    // For tests: the recogniser every later check uses (none: the computer's own).
    static void use(std::optional<Recogniser> recogniser);

    // Whether this computer can check a clip at all: the recogniser's English model is installed
    // and the user's language is English.
    static bool offered();

    // The check itself, for `turn` bound to `scope`: transcribes the caller's clip with the
    // words heard so far and, when the gate still holds, sets `confirmed` and plans the command
    // from it. Ends quietly when English is not recognised on this computer, or when the clip
    // cannot be had or heard. Runs in the controller's `verification` slot, which cancels it
    // when listening stops or the controller goes.
    static Task<void> run(LiveControl& control, LiveCall& call, LiveControl::TurnRef turn, LiveControl::Scope scope,
                          std::shared_ptr<CallPage> page);
};

}  // namespace brenlo
