#include "Brenlo/live/CommandVerification.h"

#include <cstring>

#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

Task<std::vector<std::byte>> fetchClip(std::shared_ptr<CallPage> page, std::shared_ptr<int> version) {
    PageReply<CallPage::CommandClip> asking(
        [page](CallPage::Reply<CallPage::CommandClip> reply) { page->commandClip(std::move(reply)); });
    std::optional<CallPage::CommandClip> answer = co_await asking;
    if (!answer || answer->version <= 0) throw BrenloError(CommandVerification::noCommandAudio);
    *version = answer->version;
    std::vector<std::byte> bytes(answer->pcm.size() * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), answer->pcm.data(), bytes.size());
    co_return bytes;
}

}  // namespace

LiveSpeech::Clip CommandVerification::pageClip(std::shared_ptr<CallPage> page, std::shared_ptr<int> version) {
    return [page, version] { return fetchClip(page, version); };
}

}  // namespace brenlo
