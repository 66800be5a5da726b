#pragma once

// The on-device check of a spoken command in a Fast call: the caller's clip comes from the call
// page, is transcribed against the command grammar, and the text confirms or contradicts the
// live transcript before the browser acts on it.

#include <memory>

#include "Brenlo/live/CallPage.h"
#include "Brenlo/speech/LiveSpeech.h"

namespace brenlo {

struct CommandVerification {
    static constexpr const char* noCommandAudio = "No command audio.";

    // Fetches the caller's last command clip from `page` as the bytes of its samples, and keeps
    // its version in `version`. Throws "No command audio." when the page gives no clip or one
    // without a version above 0.
    static LiveSpeech::Clip pageClip(std::shared_ptr<CallPage> page, std::shared_ptr<int> version);
};

}  // namespace brenlo
