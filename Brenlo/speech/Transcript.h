#pragma once

// The text of one transcription, merged from results that each cover a stretch of time: a later
// result for a stretch replaces what earlier ones said about it.

#include <string>
#include <vector>

namespace brenlo {

struct Transcript {
    struct Segment {
        double start = 0;
        double end = 0;
        std::string text;
        bool operator==(const Segment&) const = default;
    };
    // Ordered by start.
    std::vector<Segment> segments;

    // Records one result (times in seconds) and answers the whole text: the segments' texts
    // joined as they stand, trimmed at both ends.
    std::string revise(double start, double end, std::string text);
};

}  // namespace brenlo
