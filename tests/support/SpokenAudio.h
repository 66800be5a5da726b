#pragma once

// Speech made at test time: espeak-ng says the words, sox turns them into the format a test
// needs. Nothing recorded is kept in the repository.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace brenlo::testing {

// A WAV file of `words` at `rate` Hz, 16-bit, with `channels` channels, under the test home.
std::filesystem::path spokenWav(const std::string& words, int rate = 48000, int channels = 1);

// `words` as raw 32-bit float mono samples at 48 kHz in the machine's byte order: a command clip.
std::vector<std::byte> spokenClip(const std::string& words);

}  // namespace brenlo::testing
