/*
 * Speech passes through two child processes: espeak-ng writes a WAV, then sox converts it to the
 * rate, width and channel count asked for. The files go under the current TestHome, so a home must
 * exist before the first call. A nonzero exit status from either program becomes a
 * std::runtime_error.
 */
#include "tests/support/SpokenAudio.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"

namespace brenlo::testing {

namespace {

// One atomic counter serves all extensions, so a process does not get the same name twice:
// spoken-1.wav may be followed by spoken-2.f32.
std::filesystem::path freshPath(const std::string& extension) {
    static std::atomic<int> counter{0};
    auto dir = TestHome::current().root() / "speech";
    std::filesystem::create_directories(dir);
    return dir / ("spoken-" + std::to_string(++counter) + extension);
}

std::filesystem::path said(const std::string& words) {
    auto wav = freshPath(".wav");
    if (runCommand({"/usr/bin/espeak-ng", "-w", wav.string(), words}) != 0) throw std::runtime_error("espeak-ng failed");
    return wav;
}

}  // namespace

std::filesystem::path spokenWav(const std::string& words, int rate, int channels) {
    auto voice = said(words);
    auto wav = freshPath(".wav");
    if (runCommand({"/usr/bin/sox", voice.string(), "-r", std::to_string(rate), "-b", "16", "-c",
                    std::to_string(channels), wav.string()}) != 0)
        throw std::runtime_error("sox failed");
    return wav;
}

std::vector<std::byte> spokenClip(const std::string& words) {
    auto voice = said(words);
    auto raw = freshPath(".f32");
    if (runCommand({"/usr/bin/sox", voice.string(), "-r", "48000", "-e", "floating-point", "-b", "32", "-c", "1",
                    "-t", "raw", raw.string()}) != 0)
        throw std::runtime_error("sox failed");
    // Raw output has no header, so the bytes are samples alone: one second is 48000 × 4 = 192000
    // bytes.
    std::string bytes = readFile(raw);
    std::vector<std::byte> samples(bytes.size());
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

}  // namespace brenlo::testing
