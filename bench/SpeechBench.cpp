// On-device speech on espeak-ng voices made at start: how many command clips decode to exactly
// what was said and how long a clip takes from its samples to its text, and dictation's word
// error rate and real-time factor. Changes to the model, the grammar or the decoder's settings
// are compared by these figures.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>

#include "Brenlo/platform/Task.h"
#include "Brenlo/speech/LiveSpeech.h"

namespace {

using brenlo::AudioFormat;
using brenlo::LiveSpeech;
using brenlo::Task;

// The directory is made on the first call and kept for the rest of the run, so every clip lands in
// the same place. If GLib can't make one, the path is /tmp itself.
std::filesystem::path folder() {
    static std::filesystem::path dir = [] {
        gchar* made = g_dir_make_tmp("brenlo-speech-bench-XXXXXX", nullptr);
        std::filesystem::path path = made ? made : "/tmp";
        g_free(made);
        return path;
    }();
    return dir;
}

// Blocks until the program exits, and is true only if it was started and ended with status 0. No
// search-path flag is passed, so argv[0] has to be a full path.
bool run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // These pointers borrow the strings in `argv`, which outlive the synchronous spawn. The null
    // added below marks the end of the list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    gint status = 1;
    return g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, nullptr,
                        &status, nullptr) &&
           status == 0;
}

// `words` as 48 kHz 32-bit float mono samples.
std::vector<std::byte> spoken(const std::string& words) {
    // The counter rises once per call, in the wav name, and the raw name reuses it: said-1.wav
    // goes with said-1.f32. Swapping those two lines would break the pairing.
    static int counter = 0;
    auto wav = folder() / ("said-" + std::to_string(++counter) + ".wav");
    auto raw = folder() / ("said-" + std::to_string(counter) + ".f32");
    // The voice is written as a wav, then converted to headerless samples. If either step fails,
    // the result is an empty vector.
    if (!run({"/usr/bin/espeak-ng", "-w", wav.string(), words}) ||
        !run({"/usr/bin/sox", wav.string(), "-r", "48000", "-e", "floating-point", "-b", "32", "-c", "1", "-t", "raw",
              raw.string()}))
        return {};
    std::ifstream in(raw, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string all = bytes.str();
    std::vector<std::byte> samples(all.size());
    std::memcpy(samples.data(), all.data(), all.size());
    return samples;
}

// Turns the main loop until the task has a result, so code that isn't a coroutine can use it. T
// needs a default constructor, since a task that throws yields T().
template <typename T>
T wait(Task<T> task) {
    std::optional<T> value;
    // The lambda captures nothing: the task is copied into the coroutine's frame, and `out` refers
    // to `value`, which lives until the loop below has seen it set.
    [](Task<T> t, std::optional<T>& out) -> Task<void> {
        try {
            out = co_await t;
        } catch (...) {
            // Without a value here, a failed task would leave the loop below turning forever.
            out = T();
        }
    }(task, value);
    while (!value) g_main_context_iteration(nullptr, TRUE);
    return *value;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Word-level edit distance.
std::size_t errors(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
    // One row of the distance table is enough: after round i, row[j] is the distance between the
    // first i said words and the first j heard ones.
    std::vector<std::size_t> row(heard.size() + 1);
    for (std::size_t j = 0; j <= heard.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= said.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            std::size_t above = row[j];
            // The three choices are a said word missed, an extra word heard, and a match or
            // substitution. For "scroll up" heard as "scroll", row[1] goes from 1 to 0, then to 1:
            // one error.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[heard.size()];
}

// `said` is both what is spoken and the exact text expected back; `live` goes to recognizeClip
// with the clip, and in this table it is the beginning of `said`.
struct Command {
    std::string said;
    std::string live;
};
const std::vector<Command> commands = {
    {"click the save button", "click the save"},
    {"press the sign in button", "press the sign in"},
    {"scroll to the bottom", "scroll to"},
    {"scroll up", "scroll"},
    {"type hello world into the search box", "type hello world into the search"},
    {"select large from the size drop down", "select large from the size"},
    {"please tap the next button", "please tap the next"},
    {"choose blue in the color menu", "choose blue in the color"},
};

const std::vector<std::string> sentences = {
    "open a new tab and go to the settings page",
    "please send the report to the team before noon",
    "the meeting moved to thursday afternoon",
    "find the cheapest flight to berlin next week",
};

void commandClips(benchmark::State& state) {
    std::vector<std::vector<std::byte>> clips;
    // Speaking the clips before the timed loop keeps espeak-ng and sox out of the figures.
    for (const auto& c : commands) clips.push_back(spoken(c.said));
    std::size_t exact = 0, total = 0;
    double seconds = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            auto bytes = clips[i];
            // Each clip gets a fresh recognizer, built before the clock starts, so its
            // construction isn't in clip_to_text_ms.
            LiveSpeech speech(LiveSpeech::english);
            auto begun = std::chrono::steady_clock::now();
            std::string text = wait(speech.recognizeClip(
                [bytes]() -> Task<std::vector<std::byte>> { co_return bytes; }, commands[i].live));
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            // The whole string must be equal, so a difference in case or spacing also counts as a
            // miss. With 8 commands and 3 iterations, 21 exact clips of 24 give 0.875.
            exact += text == commands[i].said;
            ++total;
        }
    }
    state.counters["exact_share"] = double(exact) / double(total);
    state.counters["clip_to_text_ms"] = 1000 * seconds / double(total);
}
BENCHMARK(commandClips)->Unit(benchmark::kMillisecond)->Iterations(3);

void dictation(benchmark::State& state) {
    std::vector<std::vector<std::byte>> audio;
    for (const auto& s : sentences) audio.push_back(spoken(s));
    std::size_t wrong = 0, said = 0;
    double decoding = 0, spokenSeconds = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            const auto& bytes = audio[i];
            // Each callback replaces the text, so the last one delivered is scored. It is declared
            // before `speech`, which holds a callback referring to it, and so is destroyed after
            // it.
            std::string text;
            LiveSpeech speech(LiveSpeech::english);
            auto push = wait(speech.start({AudioFormat::Sample::f32, 48000, 1},
                                          [&](const std::string& t, bool) { text = t; }, nullptr));
            auto begun = std::chrono::steady_clock::now();
            // Blocks of 4096 bytes are 1024 samples, about 21 ms of sound, and the last may be
            // shorter. They are pushed without pauses, so the clock measures decoding and not the
            // length of the speech.
            for (std::size_t at = 0; at < bytes.size(); at += 4096)
                push(std::span<const std::byte>(bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at)));
            bool finished = false;
            [](LiveSpeech& s, bool& done) -> Task<void> {
                try {
                    co_await s.finish();
                } catch (...) {
                }
                // Set after a failure too, so that the loop below ends and whatever text has
                // arrived is scored.
                done = true;
            }(speech, finished);
            while (!finished) g_main_context_iteration(nullptr, TRUE);
            decoding += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            // Four bytes a sample at 48000 samples a second: 192000 bytes are one second.
            spokenSeconds += double(bytes.size()) / 4 / 48000;
            wrong += errors(wordsOf(sentences[i]), wordsOf(text));
            said += wordsOf(sentences[i]).size();
        }
    }
    // Errors and words are summed over all sentences first, so longer sentences weigh more. Extra
    // heard words count as errors, so the rate can pass 1.
    state.counters["word_error_rate"] = double(wrong) / double(said);
    // Below 1 is faster than the speech itself: 2 s of decoding for 8 s of sound gives 0.25.
    state.counters["real_time_factor"] = decoding / spokenSeconds;
}
BENCHMARK(dictation)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
