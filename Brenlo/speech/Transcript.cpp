#include "Brenlo/speech/Transcript.h"

#include <algorithm>

#include "Brenlo/platform/Characters.h"

namespace brenlo {

std::string Transcript::revise(double start, double end, std::string text) {
    // A result for the same start is a newer version of that one; ranges that only touch are
    // neighbours, not revisions.
    std::erase_if(segments, [&](const Segment& s) { return s.start == start || (s.start < end && start < s.end); });
    segments.push_back({start, end, std::move(text)});
    std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
    std::string joined;
    for (const auto& s : segments) joined += s.text;
    return characters::trimmed(joined);
}

}  // namespace brenlo
