#pragma once

// One transcript row of a Live call: the caller's or the model's words over a span of the
// call's time line (milliseconds).

#include <string>

namespace brenlo {

struct LiveCaption {
    std::string id;
    bool caller = false;
    long long start = 0;
    long long end = 0;
    std::string text;

    bool operator==(const LiveCaption&) const = default;
};

}  // namespace brenlo
