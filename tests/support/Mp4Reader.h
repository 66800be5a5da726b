#pragma once

// Reads what the recorder's tests check in an MP4 file: the first video track's picture size,
// sample count and time scale, and the movie's length. Only the boxes on the way there are
// parsed; anything malformed gives no result.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace brenlo::testing {

struct Mp4Track {
    int width = 0, height = 0;    // of the avc1 sample entry
    std::uint32_t samples = 0;    // stsz sample count
    std::uint32_t timescale = 0;  // mdhd of the track
    std::uint64_t duration = 0;   // mdhd, in the track's time scale
    double seconds() const { return timescale ? double(duration) / timescale : 0; }
};

// The first track with an avc1 sample entry; none when the file is no readable H.264 MP4.
std::optional<Mp4Track> readMp4(const std::filesystem::path& file);

}  // namespace brenlo::testing
