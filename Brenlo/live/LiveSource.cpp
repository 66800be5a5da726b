/*
 * Converts a LiveSource to its stored text and back; the way back compares the text with raw of
 * each source, so both directions agree.
 */
#include "Brenlo/live/LiveSource.h"

namespace brenlo::liveSource {

std::string_view raw(LiveSource source) {
    switch (source) {
        case LiveSource::device: return deviceRaw;
        case LiveSource::server: return serverRaw;
        case LiveSource::manual: return manualRaw;
    }
    return deviceRaw;
}

std::optional<LiveSource> fromRaw(std::string_view text) {
    for (LiveSource source : all)
        if (raw(source) == text) return source;
    return std::nullopt;
}

}  // namespace brenlo::liveSource
